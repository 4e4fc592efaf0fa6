// Times the FF importer's whole chain (properties, thumbnail, storyboard) for a 1080p H.264 file
// against the same ffprobe and ffmpeg command lines run alone, the chain with tools replaced at
// their paths (as a package upgrade leaves them) against fresh ones, and how files per second
// grow with RequestMaxOps 1, 2, 4 and 8. Runs the real daemon on a private bus, as the tests do.
//
//   importer_chain_bench [--repeat N] [--files N]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ImporterFF/classes/ImporterDelivery.h"
#include "ImporterFF/classes/ImporterEvents.h"
#include "ImporterFF/classes/ImporterFFOperation.h"
#include "ImporterFF/classes/ImporterImageMetrics.h"
#include "ImporterFF/classes/ImporterRequest.h"
#include "Platform/Events/Identifiers.h"
#include "Platform/Foundation/Array.h"
#include "Platform/Foundation/BookmarkData.h"
#include "Platform/Process/Task.h"
#include "Shared/classes/MediaElement.h"
#include "bench/Median.h"
#include "bench/ReplacedBookmark.h"
#include "tests/support/ImporterProcess.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TestHost.h"

using namespace reelkeep;
using platform::Dictionary;
using platform::Value;
using Clock = std::chrono::steady_clock;

namespace {

using reelkeep::bench::median;

const std::string kFFmpeg = "/usr/bin/ffmpeg";
const std::string kFFprobe = "/usr/bin/ffprobe";
// The timing of the tools alone passes the cell's pixels, 160 x 90, straight to ffmpeg, while the
// request to the importer names only size 2. Both must describe the same cells, or the two sides
// do different work and their ratio means nothing.
constexpr int kRows = 4, kColumns = 5, kSize = 2, kCellWide = 160, kCellHigh = 90;
constexpr float kPosition = 0.5f;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

Value bookmark(const std::string& path) {
    return Value::data(*platform::BookmarkData::create(path));
}

// The tools' bookmarks: as made, or as they read once the tools were replaced at their paths.
struct Tools {
    Value ffmpeg, ffprobe;
};

Tools freshTools() { return {bookmark(kFFmpeg), bookmark(kFFprobe)}; }
Tools replacedTools() {
    return {Value::data(bench::replacedBookmark(kFFmpeg)),
            Value::data(bench::replacedBookmark(kFFprobe))};
}

// The tools travel inside the request as bookmarks, not as paths, so fresh and replaced tools can
// be compared without restarting the importer. The metrics are the same for each element.
std::shared_ptr<Dictionary> request(const std::vector<std::shared_ptr<MediaElement>>& elements,
                                    const Tools& tools) {
    ImporterImageMetrics metrics;
    metrics.thumbnailPosition = kPosition;
    metrics.storyboardRows = kRows;
    metrics.storyboardColumns = kColumns;
    metrics.storyboardSize = kSize;
    metrics.picturesAsDisplayed = true;
    return ImporterRequest::make(elements, metrics, tools.ffmpeg, tools.ffprobe).dictionary();
}

// A new UUID on each call lets one request hold the same video many times as separate elements.
std::shared_ptr<MediaElement> element(const std::string& path) {
    auto e = MediaElement::make();
    e->setIdentifier(Value(MediaElement::generateUUID()));
    e->setOwner(Value("BENCH"));
    e->setAssets(Value::integer(0));
    e->setTool(Value(""));
    e->setPath(Value(path));
    return e;
}

// The chain's tool runs, one after the other, exactly as the importer makes them.
double toolsAlone(const std::string& path, float duration, int width, int height) {
    using platform::Task;
    const auto start = Clock::now();
    const std::string input = ImporterFFOperation::toolInputForPath(path);
    const Task::Options merged{.standardError = Task::StandardError::MergeWithOutput};
    Task::run(kFFprobe,
              {"-v", "quiet", "-print_format", "flat", "-show_format", "-show_streams",
               "-select_streams", "v", input},
              merged);
    Task::run(
        kFFprobe,
        {"-v", "quiet", "-print_format", "flat", "-show_streams", "-select_streams", "a", input},
        merged);
    // Captures nothing that changes between calls: the moment, the size and the framing come in as
    // arguments, so the thumbnail and the storyboard cells share one way of running ffmpeg.
    auto picture = [&](float at, int w, int h, ImporterFFOperation::Framing framing) {
        Task::run(kFFmpeg, ImporterFFOperation::ffmpegArguments(at, path, w, h, framing, true),
                  {.standardError = Task::StandardError::Capture});
    };
    // The thumbnail is taken at half the duration, 10 s into a 20 s clip, at the video's full
    // size.
    picture(kPosition * duration, width, height, ImporterFFOperation::Framing::WholeFrame);
    const int frames = kRows * kColumns;
    // Dividing by one more than the number of cells keeps the pictures off both ends of the clip:
    // with 20 cells in 20 s they lie 20/21 s apart, from about 0.95 s to about 19.05 s. With the
    // two ffprobe runs and the thumbnail this makes 23 tool runs in a row.
    for (int i = 0; i < frames; ++i)
        picture(duration / static_cast<float>(frames + 1) * static_cast<float>(i + 1), kCellWide,
                kCellHigh, ImporterFFOperation::Framing::Cell);
    return seconds(Clock::now() - start);
}

// Time from the request until every element's storyboard has come back.
double chain(test::TestHost& host, const std::vector<std::shared_ptr<MediaElement>>& elements,
             const Tools& tools = freshTools()) {
    // The tools' bookmarks are made before this point, even as the default argument, so their cost
    // is not timed. Building and sending the request is.
    const auto start = Clock::now();
    host.send(platform::ffImporterIdentifier(), ImporterEvents::kRequestAssets,
              request(elements, tools));
    std::size_t ended = 0;
    while (ended < elements.size()) {
        // The 300 seconds are allowed for each event, not for the whole batch, so a long batch
        // goes on as long as events keep coming.
        const auto event = host.nextEvent(std::chrono::seconds(300));
        if (!event) {
            std::fprintf(stderr, "bench: the importer stopped answering\n");
            std::exit(1);
        }
        if (!event->request) continue;
        const auto delivered = ImporterDelivery::fromDictionary(*event->request);
        // An element ends with its storyboard or with an error; other deliveries, such as one with
        // neither, are passed over. Without the error case a failed element would keep the loop
        // waiting for a storyboard.
        if (delivered && (delivered->storyboard || delivered->element->error())) ++ended;
    }
    return seconds(Clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) {
    int repeat = 5, files = 16;
    // Options are read in pairs, so a last option without a value is ignored. A value that is no
    // number reads as 0 and is raised to 1, which keeps the medians and rates from having nothing
    // to measure.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--repeat") repeat = std::max(1, std::atoi(argv[i + 1]));
        if (std::string(argv[i]) == "--files") files = std::max(1, std::atoi(argv[i + 1]));
    }
    const std::string media = REELKEEP_BENCH_MEDIA;
    // An existing clip is used again as it is. Its length and size must agree with the 20 s and
    // 1920 x 1080 given to the tools' timing below.
    if (access(media.c_str(), R_OK) != 0) {
        const std::string make = kFFmpeg +
                                 " -nostdin -loglevel error -y -f lavfi -i "
                                 "testsrc2=size=1920x1080:rate=30:duration=20 -c:v libx264 -preset "
                                 "veryfast -pix_fmt yuv420p -g 60 '" +
                                 media + "'";
        if (std::system(make.c_str()) != 0) return 1;
    }

    // The bus comes first because the host and the importer both need its address; being declared
    // first, it is also destroyed last.
    test::PrivateBus bus;
    test::TestHost host(bus.address(), platform::hostApplicationIdentifier());
    test::ImporterProcess importer(REELKEEP_IMPORTER_FF, bus.address());
    // Waiting for a first event keeps the start-up out of the first measurement.
    if (!host.nextEvent(std::chrono::seconds(30))) return 1;

    std::vector<double> alone, whole, replaced;
    // The three kinds of run take turns, so a slow change in the machine's load touches all of
    // them rather than one column.
    for (int i = 0; i < repeat; ++i) {
        alone.push_back(toolsAlone(media, 20.0f, 1920, 1080));
        whole.push_back(chain(host, {element(media)}));
        replaced.push_back(chain(host, {element(media)}, replacedTools()));
    }
    std::printf("1080p H.264, 4 x 5 storyboard at size 2, %d runs each (median seconds)\n", repeat);
    std::printf("  tool command lines alone:      %.3f\n", median(alone));
    std::printf("  importer, whole chain:         %.3f\n", median(whole));
    // The ratio is of two medians, not of paired runs: 1.10 would mean the importer's chain took a
    // tenth longer than the bare command lines.
    std::printf("  ratio importer / tools:        %.3f\n", median(whole) / median(alone));
    std::printf("  chain, tools replaced at path: %.3f\n", median(replaced));
    std::printf("  ratio replaced / fresh tools:  %.3f\n", median(replaced) / median(whole));

    std::printf("files per second, %d files of the same video, %ld cores\n", files,
                sysconf(_SC_NPROCESSORS_ONLN));
    double base = 0;
    for (int maxOps : {1, 2, 4, 8}) {
        // The same importer serves each round and the limit is sent anew before each batch.
        host.sendBytes(platform::ffImporterIdentifier(), ImporterEvents::kRequestMaxOps,
                       ImporterEvents::maximumOperationsPayload(maxOps));
        std::vector<std::shared_ptr<MediaElement>> elements;
        for (int i = 0; i < files; ++i) elements.push_back(element(media));
        const double rate = files / chain(host, elements);
        // The first round must be the one with 1, since the later rounds divide by its rate: 2
        // files/s at 1 and 3 files/s at 2 would print x1.50.
        if (maxOps == 1) base = rate;
        std::printf("  RequestMaxOps %d: %.2f files/s (x%.2f)\n", maxOps, rate, rate / base);
    }
    return 0;
}
