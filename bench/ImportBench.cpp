// Files per second of a whole `reelkeep import` run, the way a user runs it, with the AV
// importer (the default) against --importer ff: 16 copies of a generated 20-second 1080p H.264
// clip (25 frames a second, the encoder's key frame interval of 250, so two key frames), a warm
// cache, every run with its own private bus, importers and output folder. Target: the AV run at
// least 10 x the FF run's files per second.
//
//   import_bench [--repeat N] [--files N]
//   import_bench --large N [--repeat N]
//
// With --large, a catalogue of N tiny files instead: the files per second of the whole import of
// N copies of a one-second 64 x 36 clip against those of its first fifth (the first 20,000 of
// 100,000; target at least 0.8), then 16 new copies of the 20-second clip imported into that
// catalogue against into an empty one (target at most 1.2 x the time). It takes long: minutes
// at 100,000, and a few GB of the temporary folder for the catalogue.
//
// The clips are made once into the build folder.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Process/Task.h"
#include "bench/Median.h"
#include "tests/support/TemporaryDirectory.h"

using namespace reelkeep;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

using reelkeep::bench::median;

const std::string kFFmpeg = "/usr/bin/ffmpeg";

[[noreturn]] void fail(const std::string& why) { throw std::runtime_error(why); }

// A clip of ffmpeg's test pattern, made once into the build folder under name.
std::string makeClip(const std::string& name, const std::string& pattern) {
    const std::string path = std::string(REELKEEP_BENCH_FOLDER) + "/" + name;
    if (access(path.c_str(), R_OK) == 0) return path;
    std::fprintf(stderr, "bench: making %s (once)\n", path.c_str());
    const std::string command = kFFmpeg + " -nostdin -loglevel error -y -f lavfi -i " + pattern +
                                " -c:v libx264 -preset veryfast -pix_fmt yuv420p -f mp4 '" + path +
                                ".part' && mv '" + path + ".part' '" + path + "'";
    if (std::system(command.c_str()) != 0) fail("cannot make " + path);
    return path;
}

std::string makeClip() {
    return makeClip("bench-1080p-20s.mp4", "testsrc2=size=1920x1080:rate=25:duration=20");
}

// Seconds of one import of folder into a new output folder and catalogue; the run must succeed.
double importOnce(const fs::path& folder, const fs::path& out,
                  const std::vector<std::string>& options) {
    // A new catalogue each time, so that every run reads every file.
    std::vector<std::string> arguments = {"import",    folder.string(),
                                          "--out",     out.string(),
                                          "--library", (out / "library.reelkeep").string()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    const auto start = Clock::now();
    const auto result = platform::Task::run(
        REELKEEP_BINARY, arguments, {.standardError = platform::Task::StandardError::Discard});
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    if (result.exitStatus != 0) fail("reelkeep import failed into " + out.string());
    return took;
}

std::string makeTinyClip() {
    return makeClip("bench-tiny-64x36.mp4", "testsrc2=size=64x36:rate=5:duration=1");
}

// One `reelkeep import folder --library library`, seconds in all and at the moment the
// progress reported `mark` files done (a line per finished file when it is no terminal).
struct Timed {
    double seconds = 0;
    double atMark = 0;
};
Timed importInto(const fs::path& folder, const fs::path& library, std::size_t mark = 0) {
    const std::string command = std::string("'") + REELKEEP_BINARY + "' import '" +
                                folder.string() + "' --library '" + library.string() +
                                "' 2>&1 >/dev/null";
    const auto start = Clock::now();
    FILE* progress = ::popen(command.c_str(), "r");
    if (!progress) fail("cannot run reelkeep");
    Timed timed;
    char line[4096];
    while (std::fgets(line, sizeof line, progress)) {
        std::size_t done = 0, files = 0;
        if (mark && timed.atMark == 0 &&
            std::sscanf(line, "reelkeep: [%zu/%zu]", &done, &files) == 2 && done >= mark)
            timed.atMark = std::chrono::duration<double>(Clock::now() - start).count();
    }
    const int status = ::pclose(progress);
    timed.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (status != 0) fail("reelkeep import failed into " + library.string());
    return timed;
}

int runLarge(std::size_t count, int repeat) {
    const std::string tiny = makeTinyClip();
    const std::string clip = makeClip();
    test::TemporaryDirectory scratch;
    if (scratch.path().empty()) fail("cannot make a scratch folder");
    const fs::path folder = scratch.path() / "tiny";
    for (std::size_t i = 0; i < count; ++i) {
        const fs::path sub = folder / ("folder " + std::to_string(i / 1000));
        if (i % 1000 == 0) fs::create_directories(sub);
        fs::copy_file(tiny, sub / ("tiny " + std::to_string(i) + ".mp4"));
    }
    const fs::path large = scratch.path() / "large.reelkeep";
    const std::size_t first = count / 5;
    std::printf("reelkeep import of %zu copies of a 1 s 64 x 36 clip into a new catalogue\n",
                count);
    const Timed whole = importInto(folder, large, first);
    const double firstRate = first / whole.atMark;
    const double wholeRate = count / whole.seconds;
    std::printf("  the first %zu: %8.1f s   %7.1f files/s\n", first, whole.atMark, firstRate);
    std::printf("  all %zu:       %8.1f s   %7.1f files/s\n", count, whole.seconds, wholeRate);
    std::printf("  files per second, all against the first fifth: x%.2f (target >= 0.8)\n",
                wholeRate / firstRate);

    // 16 new files each run (copies: new files to the catalogue), alternating with an empty one.
    std::vector<double> intoLarge, intoEmpty;
    for (int run = 0; run < repeat; ++run) {
        for (const bool empty : {false, true}) {
            const fs::path clips =
                scratch.path() / ("clips " + std::to_string(run) + (empty ? " empty" : ""));
            fs::create_directories(clips);
            for (int i = 0; i < 16; ++i)
                fs::copy_file(clip, clips / ("clip " + std::to_string(i) + ".mp4"));
            const fs::path library =
                empty ? scratch.path() / ("empty " + std::to_string(run) + ".reelkeep") : large;
            (empty ? intoEmpty : intoLarge).push_back(importInto(clips, library).seconds);
        }
    }
    std::printf("16 new copies of a 20 s 1080p H.264 clip, median of %d runs\n", repeat);
    std::printf("  into the catalogue of %zu: %8.3f s\n", count, median(intoLarge));
    std::printf("  into an empty catalogue:   %8.3f s\n", median(intoEmpty));
    std::printf("  time into %zu against into an empty one: x%.2f (target <= 1.2)\n", count,
                median(intoLarge) / median(intoEmpty));
    return 0;
}

}  // namespace

int run(int argc, char** argv) {
    int repeat = 3;
    int files = 16;
    std::size_t large = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--repeat") repeat = std::max(1, std::atoi(argv[i + 1]));
        if (std::string(argv[i]) == "--files") files = std::max(1, std::atoi(argv[i + 1]));
        if (std::string(argv[i]) == "--large")
            large = std::max<std::size_t>(16, std::strtoul(argv[i + 1], nullptr, 10));
    }
    if (large) return runLarge(large, repeat);
    const std::string clip = makeClip();
    test::TemporaryDirectory scratch;
    if (scratch.path().empty()) fail("cannot make a scratch folder");
    const fs::path folder = scratch.path() / "videos";
    fs::create_directories(folder);
    for (int i = 0; i < files; ++i)
        fs::copy_file(clip, folder / ("clip " + std::to_string(i) + ".mp4"));
    // Warm the cache.
    for (const auto& entry : fs::directory_iterator(folder))
        (void)platform::Task::run("/bin/cat", {entry.path().string()},
                                  {.standardError = platform::Task::StandardError::Discard});

    std::printf(
        "reelkeep import of %d copies of a 20 s 1080p H.264 clip; %ld cores; median of %d "
        "runs\n",
        files, sysconf(_SC_NPROCESSORS_ONLN), repeat);
    struct Mode {
        const char* label;
        std::vector<std::string> options;
        double seconds = 0;
    };
    std::vector<Mode> modes = {{"--importer av (the default)", {}},
                               {"--importer ff", {"--importer", "ff"}}};
    int runs = 0;
    for (Mode& mode : modes) {
        std::vector<double> times;
        for (int i = 0; i < repeat; ++i)
            times.push_back(importOnce(folder, scratch.path() / ("out" + std::to_string(runs++)),
                                       mode.options));
        mode.seconds = median(times);
        std::printf("  %-30s %8.3f s   %7.2f files/s\n", mode.label, mode.seconds,
                    files / mode.seconds);
    }
    std::printf("  files per second, av against ff: x%.2f (target >= 10)\n",
                modes[1].seconds / modes[0].seconds);
    return 0;
}

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is measured
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench: %s\n", error.what());
        return 1;
    }
}
