// Peak resident memory per hostile file: the reliability suite's damaged and deceitful files
// (tests/Reliability/HostileMedia.h), each read as the importers read it, in a process of its
// own so that every figure is that file's alone:
//
//   - AV: the AV importer's media layer in a forked child, as its three operations use it (the
//     asset questioned, the thumbnail frame at half the running time at full size, a 4 x 5
//     storyboard's frames at 160 x 90 on two decoding threads); the child's peak (ru_maxrss)
//     less nothing: it includes the program itself, shown by the first row (no file);
//   - FF: the FF importer's ffprobe video run and its ffmpeg thumbnail run, each its own process;
//     the larger peak of the two.
//
// A figure, not a bound: nothing is asserted.
//
//   hostile_media_bench [INPUT...]
//
// Each INPUT, an input of the av_media fuzz target (a settings byte, then the file), is measured
// too.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "ImporterAV/classes/AVAssetImageGenerator.h"
#include "ImporterAV/classes/AVURLAsset.h"
#include "ImporterFF/classes/ImporterFFOperation.h"
#include "tests/Reliability/HostileMedia.h"

extern char** environ;

using namespace reelkeep;

namespace {

// What the AV importer's operations do with one file.
void readAsTheAVImporterDoes(const std::string& path) {
    (void)AVURLAsset::initWithURL(path)->tracksWithMediaType(MediaType::Video);
    const auto asset = AVURLAsset::initWithURL(path, {.preferPreciseDurationAndTiming = true});
    if (asset->tracksWithMediaType(MediaType::Video).empty()) return;
    const double seconds = asset->duration().seconds();
    (void)AVAssetImageGenerator::assetImageGeneratorWithAsset(asset)->copyCGImageAtTime(
        CMTime::makeWithSeconds(seconds / 2, 600));

    auto generator = AVAssetImageGenerator::assetImageGeneratorWithAsset(asset);
    generator->setMaximumSize(160, 90, AVAssetImageGenerator::SizeMode::Fill);
    generator->setDecodingThreads(2);
    std::vector<CMTime> times;
    for (int i = 1; i <= 20; ++i) times.push_back(CMTime::makeWithSeconds(seconds * i / 21, 600));
    std::mutex mutex;
    std::condition_variable done;
    int calls = 0;
    generator->generateCGImagesAsynchronouslyForTimes(
        times,
        [&](CMTime, const Image*, CMTime, AVAssetImageGenerator::Result, const std::string&) {
            std::lock_guard lock(mutex);
            ++calls;
            done.notify_all();
        });
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return calls == 20; });
}

// The peak resident memory of a finished child, in KiB.
long reap(pid_t pid) {
    int status = 0;
    struct rusage usage {};
    if (pid <= 0 || wait4(pid, &status, 0, &usage) != pid) return -1;
    return usage.ru_maxrss;
}

long avPeak(const std::string& path) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (!path.empty()) readAsTheAVImporterDoes(path);
        _exit(0);
    }
    return reap(pid);
}

long toolPeak(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> words = {program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : reap(pid);
}

long ffPeak(const std::string& path) {
    const long probe =
        toolPeak("/usr/bin/ffprobe",
                 {"-v", "quiet", "-print_format", "flat", "-show_format", "-show_streams",
                  "-select_streams", "v", ImporterFFOperation::toolInputForPath(path)});
    const long picture =
        toolPeak("/usr/bin/ffmpeg",
                 ImporterFFOperation::ffmpegArguments(
                     1.0f, path, 64, 36, ImporterFFOperation::Framing::WholeFrame, false));
    return std::max(probe, picture);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string media = REELKEEP_RELIABILITY_MEDIA_DIR;
    if (std::system(
            ("'" + std::string(REELKEEP_MAKE_RELIABILITY_MEDIA) + "' '" + media + "'").c_str()) !=
        0) {
        std::fprintf(stderr, "hostile_media_bench: the media could not be made\n");
        return 1;
    }
    const std::string folder = media + "/hostile";
    std::filesystem::create_directories(folder);
    auto files = test::makeHostileFiles(media, folder);
    for (int i = 1; i < argc; ++i) {
        const std::string name = std::filesystem::path(argv[i]).filename().string();
        auto bytes = test::hostile::read(argv[i]);
        if (!bytes.empty()) bytes.erase(bytes.begin());  // the fuzz input's settings byte
        test::hostile::write(folder + "/" + name, bytes);
        files.push_back({name, folder + "/" + name});
    }

    std::printf("%-34s %10s %10s\n", "file", "AV (MB)", "FF (MB)");
    const auto row = [](const std::string& label, long av, long ff) {
        std::printf("%-34s %10.1f %10.1f\n", label.c_str(), av / 1024.0, ff / 1024.0);
    };
    row("(no file: the program itself)", avPeak(""), toolPeak("/usr/bin/ffprobe", {"-version"}));
    long worstAV = 0, worstFF = 0;
    std::string worstAVFile, worstFFFile;
    for (const auto& file : files) {
        const long av = avPeak(file.path);
        const long ff = ffPeak(file.path);
        row(file.label, av, ff);
        if (av > worstAV) worstAV = av, worstAVFile = file.label;
        if (ff > worstFF) worstFF = ff, worstFFFile = file.label;
    }
    std::printf("largest: AV %.1f MB (%s), FF %.1f MB (%s)\n", worstAV / 1024.0,
                worstAVFile.c_str(), worstFF / 1024.0, worstFFFile.c_str());
    return 0;
}
