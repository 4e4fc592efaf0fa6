// The catalogue file at scale: open (read every record and resolve every bookmark), save after
// one change (only the changed row is written), the save of an import's delivery (a new file
// from the queue into "All Videos", with its pictures), `list` as the command runs it,
// `keyword add` to one element, and a whole `reelkeep list` run with its peak memory, for
// catalogues of 2,000, 20,000 and 100,000 elements of real (tiny) files with a thumbnail and a
// storyboard each; then `list` of 2,000 elements of which 100 files are gone, in process and as
// a whole `reelkeep list` run, and the bookmark searches of those 100 gone files one by one
// against together (BookmarkData::resolve against resolveAll); and `gallery` of those 2,000,
// each with a thumbnail of its own (frames of a test video made by ffmpeg), into a new folder
// and again into the same one. Medians of a few runs.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Host/Catalogue/Catalogue.h"
#include "Host/Commands/CatalogueCommand.h"
#include "Platform/Foundation/BookmarkData.h"
#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/FileAttributes.h"
#include "Shared/classes/MediaElement.h"
#include "Shared/classes/MediaLibrary.h"
#include "bench/Median.h"

namespace {

using reelkeep::bench::median;

namespace fs = std::filesystem;
using reelkeep::Catalogue;
using reelkeep::CatalogueCommand;
using reelkeep::CommandLine;
using reelkeep::MediaElement;
using reelkeep::Status;
using reelkeep::platform::Bytes;
using reelkeep::platform::Value;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kSizes[] = {2000, 20000, 100000};
constexpr int kSizeCount = 3;
constexpr std::size_t kGone = 100;
constexpr int kRuns = 5;

// Runs the work kRuns times and keeps the median, so one slow run does not shift the figure. The
// work has to be repeatable, as whatever it changes stays changed for the next run.
double seconds(const std::function<void()>& work) {
    std::vector<double> times;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    return median(times);
}

// Ends the whole benchmark on a failed step, since a time measured around a failure would mean
// nothing.
void check(const Status& status, const char* what) {
    if (status) return;
    std::fprintf(stderr, "catalogue_bench: %s: %s\n", what, status.message().c_str());
    std::exit(1);
}

// One generated catalogue with its video files. The videos stand in creation order, so videos[i]
// is clip i. Nothing deletes the folder on destruction; main removes it when done.
struct Fixture {
    fs::path folder;
    fs::path file;
    std::vector<std::string> videos;
};

// Distinct JPEG thumbnails, the frames of a test video, or none without ffmpeg.
std::vector<Bytes> frames(const fs::path& folder, std::size_t count) {
    const fs::path dir = folder / "frames";
    fs::create_directories(dir);
    const std::string command =
        "ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=640x360:rate=25 "
        "-frames:v " +
        std::to_string(count) + " '" + dir.string() + "/%05d.jpg'";
    std::vector<Bytes> pictures;
    // An empty list is a valid result: make() then falls back to its one uniform thumbnail.
    if (std::system(command.c_str()) != 0) return pictures;
    for (std::size_t i = 1; i <= count; ++i) {
        char name[16];
        // The names must match the %05d pattern given to ffmpeg, which numbers from 1: the first
        // picture is 00001.jpg, the 2,000th 02000.jpg.
        std::snprintf(name, sizeof name, "%05zu.jpg", i);
        std::ifstream in(dir / name, std::ios::binary);
        pictures.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    fs::remove_all(dir);
    return pictures;
}

Fixture make(std::size_t count, bool realPictures = false) {
    Fixture fixture;
    char pattern[] = "/tmp/reelkeep-catalogue-bench-XXXXXX";
    if (!::mkdtemp(pattern)) std::exit(1);
    fixture.folder = pattern;
    fixture.file = fixture.folder / "library.reelkeep";
    const fs::path videos = fixture.folder / "videos";
    for (std::size_t i = 0; i < count; ++i) {
        const fs::path sub = videos / ("folder " + std::to_string(i / 100));
        fs::create_directories(sub);
        fixture.videos.push_back((sub / ("clip " + std::to_string(i) + ".mp4")).string());
        std::ofstream(fixture.videos.back()) << i;
    }
    std::shared_ptr<Catalogue> catalogue;
    Catalogue::Options options;
    options.access = Catalogue::Access::Write;
    check(Catalogue::open(fixture.file.string(), options, &catalogue), "make");
    const auto library = catalogue->library();
    const Bytes thumbnail(8000, 0xAB), storyboard(40000, 0xCD);
    const std::vector<Bytes> pictures =
        realPictures ? frames(fixture.folder, count) : std::vector<Bytes>();
    std::vector<std::shared_ptr<MediaElement>> elements;
    for (const auto& path : fixture.videos)
        elements.push_back(MediaElement::initWithLibrary(library, path));
    (void)library->queueElements(elements);
    for (std::size_t index = 0; index < elements.size(); ++index) {
        const auto& element = elements[index];
        auto delivered = MediaElement::initWithDictionary(element->dictionaryRepresentation());
        delivered->setAssets(Value::integer(7));
        delivered->setPixelsWide(Value::integer(1920));
        delivered->setPixelsHigh(Value::integer(1080));
        delivered->setDuration(Value::real(93.5));
        delivered->setVideoCodec(Value("h264"));
        delivered->setAudioCodec(Value("aac"));
        // The file as it was read, so that a listing finds it unchanged ("complete").
        const auto file = reelkeep::platform::FileAttributes::ofItemAtPath(fixture.videos[index]);
        delivered->setSize(Value::unsignedInteger(file ? file->size() : 0));
        delivered->setModifiedDate(Value::date(file ? file->modificationDate() : 0));
        library->dequeueElementWithUpdatedElement(*delivered);
        element->setThumbnailData(
            Value::data(index < pictures.size() ? pictures[index] : thumbnail));
        element->setStoryboardData(Value::data(storyboard));
        // Saved as it goes, so that the pictures are not all held at once (5 GB at 100,000).
        if ((index + 1) % 5000 == 0) check(catalogue->save(), "save");
    }
    check(catalogue->save(), "save");
    return fixture;
}

// Runs the command in process and collects its output in a string that is then dropped, so no
// terminal speed enters the time.
Status runCommand(const Fixture& fixture, CommandLine::Action action,
                  const std::string& folder = {}) {
    CommandLine::Options options;
    options.library = fixture.file.string();
    options.outputFolder = folder;
    std::ostringstream out;
    return CatalogueCommand::run(action, options, "bench", out);
}

Status list(const Fixture& fixture) { return runCommand(fixture, CommandLine::Action::List); }

// A whole run of the command, its seconds and peak resident memory (KB). The peak is the one
// GNU time reports (/usr/bin/time -f %M): a child of this process would count this process's
// own memory at the fork too.
struct Run {
    double seconds = 0;
    long peakKB = 0;
};
Run runProcess(const std::vector<std::string>& arguments) {
    const std::string peakFile =
        fs::temp_directory_path() / ("catalogue-bench-peak-" + std::to_string(::getpid()));
    std::vector<std::string> timed = {"/usr/bin/time", "-f", "%M", "-o", peakFile};
    timed.insert(timed.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (const auto& argument : timed) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const auto start = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "catalogue_bench: %s failed (is GNU time installed?)\n",
                     arguments.back().c_str());
        std::exit(1);
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    long peak = 0;
    std::ifstream(peakFile) >> peak;
    fs::remove(peakFile);
    return {elapsed, peak};
}

Run medianRun(const std::vector<std::string>& arguments) {
    std::vector<double> times;
    long peak = 0;
    for (int run = 0; run < kRuns; ++run) {
        const Run one = runProcess(arguments);
        times.push_back(one.seconds);
        peak = std::max(peak, one.peakKB);
    }
    return {median(times), peak};
}

// A new file's element, queued as an import queues it (without looking at every file).
std::shared_ptr<MediaElement> queueNew(Catalogue& catalogue, const fs::path& folder, int index) {
    fs::create_directories(folder);
    const std::string path =
        (folder / ("new " + std::to_string(::getpid()) + " " + std::to_string(index) + ".mp4"))
            .string();
    std::ofstream(path) << index;
    const auto added = MediaElement::initWithLibrary(catalogue.library(), path);
    (void)catalogue.library()->requeueElements({added});
    return added;
}

// An import's delivery of it taken in (queue to "All Videos", its pictures) and saved.
void takeIn(Catalogue& catalogue, const std::shared_ptr<MediaElement>& added) {
    auto delivered = MediaElement::initWithDictionary(added->dictionaryRepresentation());
    delivered->setAssets(Value::integer(7));
    catalogue.library()->dequeueElementWithUpdatedElement(*delivered);
    added->setThumbnailData(Value::data(Bytes(8000, 0xAB)));
    added->setStoryboardData(Value::data(Bytes(40000, 0xCD)));
    check(catalogue.saveElements({added->identifier().stringValue()}), "save an import's delivery");
}

}  // namespace

int main(int argc, char** argv) {
    // `catalogue_bench --make N`: only makes a catalogue of N elements and keeps it, for a
    // profiler; prints its path.
    if (argc == 3 && std::string(argv[1]) == "--make") {
        const Fixture fixture = make(std::strtoul(argv[2], nullptr, 10));
        std::printf("%s\n", fixture.file.c_str());
        return 0;
    }
    // `catalogue_bench --saves FILE N`: N saves after one change each of the catalogue in FILE,
    // and N saves as an import makes them (one new file taken in, queue to "All Videos"), for
    // a profiler; prints their medians. The second kind adds N elements to the file.
    if (argc == 4 && std::string(argv[1]) == "--saves") {
        const std::string file = argv[2];
        const int count = std::max(1, std::atoi(argv[3]));
        std::shared_ptr<Catalogue> writer;
        Catalogue::Options options;
        options.access = Catalogue::Access::Write;
        check(Catalogue::open(file, options, &writer), "open for writing");
        const auto library = writer->library();
        const auto element = library->elements()->begin()->second.objectAs<MediaElement>();
        const fs::path videos = fs::path(file).parent_path() / "videos" / "saves";
        std::vector<double> one, imported;
        for (int i = 0; i < count; ++i) {
            const auto start = Clock::now();
            element->setRating(Value::integer(i % 5));
            check(writer->save(), "save");
            one.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        }
        for (int i = 0; i < count; ++i) {
            const auto added = queueNew(*writer, videos, i);
            const auto start = Clock::now();
            takeIn(*writer, added);
            imported.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        }
        std::printf("save after one change %.4f s, an import's save %.4f s (medians of %d)\n",
                    median(one), median(imported), count);
        return 0;
    }
    double open[kSizeCount], openWrite[kSizeCount], save[kSizeCount], saveImport[kSizeCount],
        listed[kSizeCount], keyword[kSizeCount];
    Run whole[kSizeCount], keywordProcess[kSizeCount];
    long fileKB[kSizeCount];
    for (int size = 0; size < kSizeCount; ++size) {
        const Fixture fixture = make(kSizes[size]);
        fileKB[size] = static_cast<long>(fs::file_size(fixture.file) / 1024);
        open[size] = seconds([&] {
            std::shared_ptr<Catalogue> catalogue;
            check(Catalogue::open(fixture.file.string(), {}, &catalogue), "open");
        });
        std::shared_ptr<Catalogue> writer;
        Catalogue::Options options;
        options.access = Catalogue::Access::Write;
        openWrite[size] = seconds([&] {
            writer.reset();
            check(Catalogue::open(fixture.file.string(), options, &writer), "open for writing");
        });
        const auto element =
            writer->library()->elements()->begin()->second.objectAs<MediaElement>();
        int rating = 0;
        save[size] = seconds([&] {
            element->setRating(Value::integer(++rating));
            check(writer->save(), "save");
        });
        std::vector<double> takenIn;
        for (int run = 0; run < kRuns; ++run) {
            const auto added = queueNew(*writer, fixture.folder / "videos" / "new", run);
            const auto start = Clock::now();
            takeIn(*writer, added);
            takenIn.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        }
        saveImport[size] = median(takenIn);
        writer.reset();
        listed[size] = seconds([&] { check(list(fixture), "list"); });
        // The element by its file name, as a user names it.
        const std::string path = "clip " + std::to_string(kSizes[size] / 2) + ".mp4";
        int word = 0;
        keyword[size] = seconds([&] {
            CommandLine::Options command;
            command.library = fixture.file.string();
            command.elements = {path};
            command.name = "word " + std::to_string(++word);
            std::ostringstream out;
            check(CatalogueCommand::run(CommandLine::Action::KeywordAdd, command, "bench", out),
                  "keyword add");
        });
        whole[size] = medianRun({REELKEEP_BINARY, "--library", fixture.file.string(), "list"});
        keywordProcess[size] = medianRun({REELKEEP_BINARY, "--library", fixture.file.string(),
                                          "keyword", "add", path, "process word"});
        fs::remove_all(fixture.folder);
    }
    std::printf("%-34s %12s %12s %12s\n", "step (median seconds)", "2,000", "20,000", "100,000");
    auto row = [](const char* name, const double* values) {
        std::printf("%-34s %12.3f %12.3f %12.3f\n", name, values[0], values[1], values[2]);
    };
    row("open for reading", open);
    row("open for writing", openWrite);
    row("save after one change", save);
    row("save of an import's delivery", saveImport);
    row("list (open and list)", listed);
    row("keyword add (open, add, save)", keyword);
    double processSeconds[kSizeCount], keywordSeconds[kSizeCount];
    for (int size = 0; size < kSizeCount; ++size) {
        processSeconds[size] = whole[size].seconds;
        keywordSeconds[size] = keywordProcess[size].seconds;
    }
    row("reelkeep list", processSeconds);
    row("reelkeep keyword add", keywordSeconds);
    std::printf("%-34s %12ld %12ld %12ld\n", "reelkeep list, peak memory (MB)",
                whole[0].peakKB / 1024, whole[1].peakKB / 1024, whole[2].peakKB / 1024);
    std::printf("%-34s %12ld %12ld %12ld\n", "catalogue file (KB per element)",
                fileKB[0] / static_cast<long>(kSizes[0]), fileKB[1] / static_cast<long>(kSizes[1]),
                fileKB[2] / static_cast<long>(kSizes[2]));

    // 100 of 2,000 files gone.
    const Fixture fixture = make(kSizes[0], true);
    std::vector<Bytes> gone;
    for (std::size_t i = 0; i < kGone; ++i) {
        const std::string& path = fixture.videos[i * (kSizes[0] / kGone)];
        gone.push_back(*reelkeep::platform::BookmarkData::create(path));
        fs::remove(path);
    }
    const double listGone = seconds([&] { check(list(fixture), "list"); });
    std::printf("%-34s %12.3f\n", "list, 100 files gone", listGone);
    const std::string command = std::string("'") + REELKEEP_BINARY + "' --library '" +
                                fixture.file.string() + "' list >/dev/null";
    const double process = seconds([&] {
        const int status = std::system(command.c_str());
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::exit(1);
    });
    std::printf("%-34s %12.3f\n", "reelkeep list, 100 files gone", process);

    int galleries = 0;
    std::vector<double> fresh;
    for (int run = 0; run < kRuns; ++run) {
        const fs::path folder = fixture.folder / ("gallery " + std::to_string(++galleries));
        const auto start = Clock::now();
        check(runCommand(fixture, CommandLine::Action::Gallery, folder.string()), "gallery");
        fresh.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::printf("%-34s %12.3f\n", "gallery into a new folder", median(fresh));
    const double again = seconds([&] {
        check(runCommand(fixture, CommandLine::Action::Gallery,
                         (fixture.folder / "gallery 1").string()),
              "gallery");
    });
    std::printf("%-34s %12.3f\n", "gallery again into the same", again);

    std::vector<const Bytes*> pointers;
    for (const auto& data : gone) pointers.push_back(&data);
    const double oneByOne = seconds([&] {
        for (const auto& data : gone) (void)reelkeep::platform::BookmarkData::resolve(data);
    });
    const double together =
        seconds([&] { (void)reelkeep::platform::BookmarkData::resolveAll(pointers); });
    std::printf("%-34s %12.3f\n", "100 gone bookmarks one by one", oneByOne);
    std::printf("%-34s %12.3f   (%.0f times faster)\n", "100 gone bookmarks together", together,
                oneByOne / together);
    fs::remove_all(fixture.folder);
    return 0;
}
