// The AV importer's speed and memory against the figures it must meet, on two generated 1080p
// H.264 files of ten minutes (a key frame every 250 frames and every 25), with one running
// daemon on a private bus and a warm cache:
//
//   - the floor, measured here: the 20 key frames nearest a storyboard's 20 times, decoded by
//     libavcodec in one thread and scaled to 160 x 90 by libswscale, no importer around it;
//   - the AV storyboard (4 x 5, size 2) against that floor (at most 1.0 x) and against the FF
//     importer's storyboard of the same file (at least 30 x faster), the queue's maximum at 1;
//   - the AV thumbnail against the FF importer's (at least 5 x faster) and against one
//     `ffmpegthumbnailer -s 0` run (at least 2.5 x faster);
//   - the AV properties against one ffprobe run of the FF importer's video command line (at
//     least 5 x faster);
//   - the AV daemon's peak resident memory making 1080p storyboards, maximum 1 and maximum 8
//     (at most 200 MB and 600 MB).
//
// And on heavy codecs and long key-frame intervals, the whole chain (facts, thumbnail,
// storyboard) at the default maximum of 8, A against B alternating in one run:
//
//   - a 30-second 4K HEVC 10-bit clip, a key frame every 8.3 s: against ffmpegthumbnailer's 21
//     runs for a thumbnail and 20 cells (at most 0.5 x) and against ffmpeg decoding every frame
//     on all cores (at most 1.0 x);
//   - 16 20-second 1080p H.264 clips, a key frame every 10 s, in one request: against ffmpeg
//     decoding every frame of all 16, 8 at once with 2 threads each (at most 0.7 x);
//   - the daemon's peak resident memory at maximum 8 on 8 one-frame 8192 x 8192 H.264 files (at
//     most 1 GB), on 8 copies of the 4K HEVC clip (at most 800 MB) and on the 16 1080p clips (at
//     most 600 MB).
//
//   av_importer_bench [--repeat N] [--heavy]     (--heavy: the heavy codecs only)
//
// The media are made once into the build folder (several minutes the first time).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "ImporterFF/classes/ImporterEvents.h"
#include "ImporterFF/classes/ImporterImageMetrics.h"
#include "ImporterFF/classes/ImporterRequest.h"
#include "Platform/Events/Identifiers.h"
#include "Platform/Foundation/Array.h"
#include "Platform/Foundation/BookmarkData.h"
#include "Platform/Foundation/ProcessInfo.h"
#include "Platform/Process/Task.h"
#include "Shared/classes/MediaElement.h"
#include "bench/Median.h"
#include "tests/support/ImporterProcess.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/TestHost.h"

using namespace reelkeep;
using platform::Dictionary;
using platform::Value;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

using reelkeep::bench::median;
using reelkeep::bench::medianOf;

const std::string kFFmpeg = "/usr/bin/ffmpeg";
const std::string kFFprobe = "/usr/bin/ffprobe";
const std::string kThumbnailer = "/usr/bin/ffmpegthumbnailer";
constexpr int kRows = 4, kColumns = 5, kSize = 2, kCellWide = 160, kCellHigh = 90;
constexpr int kSeconds = 600;

// Ends the run through main, so that the daemons and the bus are stopped on the way out.
[[noreturn]] void fail(const std::string& why) { throw std::runtime_error(why); }

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The floor: per time, seek to the key frame at or before it, decode that one packet in one
// thread, and scale the frame to a cell; the file opened once, as the importer opens it.
double floorOf(const std::string& path) {
    const auto start = Clock::now();
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        fail("cannot open " + path);
    AVStream* stream = format->streams[0];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, stream->codecpar);
    decoder->thread_count = 1;
    avcodec_open2(decoder, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* scaler = nullptr;
    std::vector<std::uint8_t> cell(kCellWide * kCellHigh * 3);
    const int count = kRows * kColumns;
    for (int i = 1; i <= count; ++i) {
        const double at = kSeconds * static_cast<double>(i) / (count + 1);
        av_seek_frame(format, 0, static_cast<std::int64_t>(at / av_q2d(stream->time_base)),
                      AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(decoder);
        while (av_read_frame(format, packet) >= 0) {
            const bool key = packet->stream_index == 0 && (packet->flags & AV_PKT_FLAG_KEY);
            if (key) avcodec_send_packet(decoder, packet);
            av_packet_unref(packet);
            if (key) break;
        }
        avcodec_send_packet(decoder, nullptr);
        if (avcodec_receive_frame(decoder, frame) < 0) fail("no key frame decodes");
        scaler = sws_getCachedContext(
            scaler, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
            kCellWide, kCellHigh, AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
        std::uint8_t* planes[4] = {cell.data(), nullptr, nullptr, nullptr};
        const int strides[4] = {kCellWide * 3, 0, 0, 0};
        sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
        av_frame_unref(frame);
    }
    sws_freeContext(scaler);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    return seconds(Clock::now() - start);
}

Value bookmark(const std::string& path) {
    return Value::data(*platform::BookmarkData::create(path));
}

std::shared_ptr<Dictionary> request(const std::vector<std::shared_ptr<MediaElement>>& elements) {
    ImporterImageMetrics metrics;
    metrics.thumbnailPosition = 0.5f;
    metrics.storyboardRows = kRows;
    metrics.storyboardColumns = kColumns;
    metrics.storyboardSize = kSize;
    return ImporterRequest::make(elements, metrics, bookmark(kFFmpeg), bookmark(kFFprobe))
        .dictionary();
}

// An element of the file as an importer left it: `assets` present, its facts filled in.
std::shared_ptr<MediaElement> element(const std::string& path, std::int64_t assets,
                                      const std::string& tool, int duration = kSeconds) {
    auto e = MediaElement::make();
    e->setIdentifier(Value(MediaElement::generateUUID()));
    e->setOwner(Value("BENCH"));
    e->setAssets(Value::integer(assets));
    e->setTool(Value(tool));
    e->setPath(Value(path));
    e->setDuration(Value::integer(duration));
    e->setPixelsWide(Value::integer(1920));
    e->setPixelsHigh(Value::integer(1080));
    return e;
}

// One importer daemon, driven by the one host of the bus (events go to the newest host).
class Daemon {
  public:
    Daemon(test::TestHost& host, const test::PrivateBus& bus, const char* program,
           std::string identifier)
        : host_(host), process_(program, bus.address()), identifier_(std::move(identifier)) {
        if (!host_.nextEvent(30s)) fail(std::string(program) + " did not start");
    }

    void maximum(int operations) {
        host_.sendBytes(identifier_, ImporterEvents::kRequestMaxOps,
                        ImporterEvents::maximumOperationsPayload(operations));
    }

    // Seconds from sending the element until the delivery that carries `key` (or the first
    // delivery, for an empty key); then waits until the element's chain has ended.
    double time(const std::shared_ptr<MediaElement>& e, const std::string& key) {
        const auto start = Clock::now();
        host_.send(identifier_, ImporterEvents::kRequestAssets, request({e}));
        double took = -1;
        for (;;) {
            const auto event = host_.nextEvent(300s);
            if (!event) fail("the importer stopped answering");
            if (!event->request) continue;
            if (took < 0 && (key.empty() || event->request->contains(key)))
                took = seconds(Clock::now() - start);
            if (event->request->contains(std::string(ImporterEvents::kMediaElementStoryboardData)))
                return took;
        }
    }

    // Sends the elements in one request and waits for all their storyboards; the seconds that
    // took.
    double storyboards(const std::vector<std::shared_ptr<MediaElement>>& elements) {
        const auto start = Clock::now();
        host_.send(identifier_, ImporterEvents::kRequestAssets, request(elements));
        for (std::size_t done = 0; done < elements.size();) {
            const auto event = host_.nextEvent(300s);
            if (!event) fail("the importer stopped answering");
            if (event->request &&
                event->request->contains(std::string(ImporterEvents::kMediaElementStoryboardData)))
                ++done;
        }
        return seconds(Clock::now() - start);
    }

    // The daemon's peak resident memory so far, in MB.
    double peakMegabytes() const {
        std::ifstream status("/proc/" + std::to_string(process_.pid()) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
        return 0;
    }

  private:
    test::TestHost& host_;
    test::ImporterProcess process_;
    std::string identifier_;
};

double runOnce(const std::string& program, const std::vector<std::string>& arguments) {
    const auto start = Clock::now();
    platform::Task::run(program, arguments,
                        {.standardError = platform::Task::StandardError::Discard});
    return seconds(Clock::now() - start);
}

void row(const char* figure, double value, double reference, const char* target) {
    std::printf("  %-58s %8.3f s   x%-7.2f (target %s)\n", figure, value, reference, target);
}

// A 1080p H.264 file of ten minutes with a key frame every `interval` frames.
std::string makeMedia(int interval) {
    const std::string path = std::string(REELKEEP_BENCH_FOLDER) + "/bench-1080p-10min-g" +
                             std::to_string(interval) + ".mp4";
    if (access(path.c_str(), R_OK) == 0) return path;
    std::fprintf(stderr, "bench: making %s (once; several minutes)\n", path.c_str());
    const std::string g = std::to_string(interval);
    const std::string command =
        kFFmpeg +
        " -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=" +
        std::to_string(kSeconds) + " -c:v libx264 -preset veryfast -pix_fmt yuv420p -g " + g +
        " -keyint_min " + g + " -sc_threshold 0 -f mp4 '" + path + ".part' && mv '" + path +
        ".part' '" + path + "'";
    if (std::system(command.c_str()) != 0) fail("cannot make " + path);
    return path;
}

// The load averages of the machine, as /proc/loadavg gives them.
std::string loadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// A media file made once into the build folder by the ffmpeg arguments given.
std::string makeOnce(const std::string& name, const std::string& arguments) {
    const std::string path = std::string(REELKEEP_BENCH_FOLDER) + "/" + name;
    if (access(path.c_str(), R_OK) == 0) return path;
    std::fprintf(stderr, "bench: making %s (once; minutes)\n", path.c_str());
    const std::string extension = path.substr(path.rfind('.'));
    const std::string part = path + ".part" + extension;
    const std::string command = kFFmpeg + " -nostdin -loglevel error -y " + arguments + " '" +
                                part + "' && mv '" + part + "' '" + path + "'";
    if (std::system(command.c_str()) != 0) fail("cannot make " + path);
    return path;
}

// Medians of a and b, run alternately, so that both see the same load.
template <typename A, typename B>
std::pair<double, double> alternating(int repeat, const A& a, const B& b) {
    std::vector<double> as, bs;
    for (int i = 0; i < repeat; ++i) {
        as.push_back(a());
        bs.push_back(b());
    }
    return {median(as), median(bs)};
}

// Runs the commands, at most `together` at once; the seconds all took.
double runAll(const std::vector<std::vector<std::string>>& commands, std::size_t together) {
    const auto start = Clock::now();
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < together; ++t)
        workers.emplace_back([&] {
            for (std::size_t i; (i = next++) < commands.size();)
                (void)runOnce(commands[i][0], {commands[i].begin() + 1, commands[i].end()});
        });
    for (auto& worker : workers) worker.join();
    return seconds(Clock::now() - start);
}

// ffmpegthumbnailer as a storyboard would use it: the thumbnail at half the running time at its
// own size, then each of the cells at i / 21 of the running time at the cell's width.
std::vector<std::vector<std::string>> thumbnailerRuns(const std::string& file,
                                                      const std::string& out) {
    std::vector<std::vector<std::string>> runs = {
        {kThumbnailer, "-s", "0", "-t", "50%", "-i", file, "-o", out}};
    const int cells = kRows * kColumns;
    for (int i = 1; i <= cells; ++i)
        runs.push_back({kThumbnailer, "-s", std::to_string(kCellWide), "-t",
                        std::to_string(100 * i / (cells + 1)) + "%", "-i", file, "-o", out});
    return runs;
}

std::vector<std::string> fullDecode(const std::string& file, int threads) {
    return {kFFmpeg, "-nostdin", "-loglevel", "error", "-threads", std::to_string(threads),
            "-i",    file,       "-map",      "0:v",   "-f",       "null",
            "-"};
}

// The heavy codecs: 4K HEVC, 16 short clips with long key-frame intervals, and the memory that
// very large pictures and many 4K decoders take.
void heavy(test::TestHost& host, const test::PrivateBus& bus, int repeat,
           const std::string& scratch) {
    const std::string av = platform::avImporterIdentifier();
    const std::string hevc = makeOnce(
        "bench-4k-hevc10-30s.mp4",
        "-f lavfi -i testsrc2=size=3840x2160:rate=30:duration=30 -c:v libx265 -preset ultrafast "
        "-pix_fmt yuv420p10le -x265-params keyint=250:min-keyint=250:scenecut=0:log-level=error");
    const std::string clip = makeOnce(
        "bench-1080p-20s-g250.mp4",
        "-f lavfi -i testsrc2=size=1920x1080:rate=25:duration=20 -c:v libx264 -preset veryfast "
        "-pix_fmt yuv420p -g 250 -keyint_min 250 -sc_threshold 0");
    const std::string huge = makeOnce(
        "bench-8192x8192-1frame.mp4",
        "-f lavfi -i testsrc2=size=8192x8192:rate=1 -frames:v 1 -c:v libx264 -preset ultrafast "
        "-pix_fmt yuv420p");
    const std::string out = scratch + "/thumbnail.jpg";
    for (const auto& f : {hevc, clip, huge}) (void)runOnce("/bin/cat", {f});  // warm the cache

    Daemon avDaemon(host, bus, REELKEEP_IMPORTER_AV, av);
    avDaemon.maximum(8);
    std::printf("%s, the whole chain at maximum 8\n", hevc.c_str());
    const auto chain = [&] { return avDaemon.storyboards({element(hevc, 0, "", 0)}); };
    const auto [board, thumbnailer] =
        alternating(repeat, chain, [&] { return runAll(thumbnailerRuns(hevc, out), 1); });
    const auto [board2, decode] =
        alternating(repeat, chain, [&] { return runAll({fullDecode(hevc, 0)}, 1); });
    row("AV / ffmpegthumbnailer, 21 runs", board, board / thumbnailer, "<= 0.5");
    row("AV / ffmpeg decoding every frame, all cores", board2, board2 / decode, "<= 1.0");
    std::printf("  (ffmpegthumbnailer %.3f s, ffmpeg %.3f s)\n", thumbnailer, decode);

    std::printf("16 x %s in one request, the whole chain at maximum 8\n", clip.c_str());
    const auto [clips, clipsDecode] = alternating(
        repeat,
        [&] {
            std::vector<std::shared_ptr<MediaElement>> elements;
            for (int i = 0; i < 16; ++i) elements.push_back(element(clip, 0, "", 0));
            return avDaemon.storyboards(elements);
        },
        [&] { return runAll(std::vector(16, fullDecode(clip, 2)), 8); });
    row("AV / ffmpeg decoding all 16, 8 at once, 2 threads each", clips, clips / clipsDecode,
        "<= 0.7");

    std::printf("peak resident memory of the AV daemon at maximum 8, the whole chain\n");
    const struct {
        std::string file;
        int count;
        const char* target;
    } loads[] = {{huge, 8, "<= 1024 MB"}, {hevc, 8, "<= 800 MB"}, {clip, 16, "<= 600 MB"}};
    for (const auto& load : loads) {
        Daemon fresh(host, bus, REELKEEP_IMPORTER_AV, av);
        fresh.maximum(8);
        std::vector<std::shared_ptr<MediaElement>> elements;
        for (int i = 0; i < load.count; ++i) elements.push_back(element(load.file, 0, "", 0));
        const double took = fresh.storyboards(elements);
        std::printf("  %d x %s: %7.1f MB (target %s), %.3f s\n", load.count,
                    load.file.substr(load.file.rfind('/') + 1).c_str(), fresh.peakMegabytes(),
                    load.target, took);
    }
}

}  // namespace

int run(int argc, char** argv) {
    int repeat = 5;
    bool heavyOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--repeat" && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        else if (std::string(argv[i]) == "--heavy")
            heavyOnly = true;
    }
    test::TemporaryDirectory scratch;
    const std::string av = platform::avImporterIdentifier();
    const std::string ff = platform::ffImporterIdentifier();
    test::PrivateBus bus;
    test::TestHost host(bus.address(), platform::hostApplicationIdentifier());
    std::printf(
        "AV importer on heavy codecs; %d processors for the process, %ld online; load "
        "%s; median of %d runs\n",
        platform::ProcessInfo::activeProcessorCount(), sysconf(_SC_NPROCESSORS_ONLN),
        loadAverage().c_str(), repeat);
    heavy(host, bus, repeat, scratch.path().string());
    if (heavyOnly) return 0;

    const std::vector<std::string> files = {makeMedia(250), makeMedia(25)};
    std::printf(
        "AV importer, 1080p H.264 of %d s, 4 x 5 storyboard at size 2; median of "
        "%d runs (FF storyboards: of %d)\n",
        kSeconds, repeat, std::min(repeat, 3));
    {
        Daemon avDaemon(host, bus, REELKEEP_IMPORTER_AV, av);
        Daemon ffDaemon(host, bus, REELKEEP_IMPORTER_FF, ff);
        for (const auto& file : files) {
            for (const auto& f : files) (void)runOnce("/bin/cat", {f});  // warm the cache
            std::printf("%s\n", file.c_str());
            const double floor = medianOf(repeat, [&] { return floorOf(file); });
            const double board = medianOf(repeat, [&] {
                return avDaemon.time(element(file, MediaAssetProperties | MediaAssetThumbnail, av),
                                     std::string(ImporterEvents::kMediaElementStoryboardData));
            });
            const double ffBoard = medianOf(std::min(repeat, 3), [&] {
                return ffDaemon.time(element(file, MediaAssetProperties | MediaAssetThumbnail, ff),
                                     std::string(ImporterEvents::kMediaElementStoryboardData));
            });
            const double thumbnail = medianOf(repeat, [&] {
                return avDaemon.time(element(file, MediaAssetProperties, av),
                                     std::string(ImporterEvents::kMediaElementThumbnailData));
            });
            const double ffThumbnail = medianOf(repeat, [&] {
                return ffDaemon.time(element(file, MediaAssetProperties, ff),
                                     std::string(ImporterEvents::kMediaElementThumbnailData));
            });
            const std::string out = (scratch.path() / "thumbnail.jpg").string();
            const double thumbnailer = medianOf(repeat, [&] {
                return runOnce(kThumbnailer, {"-s", "0", "-t", "50%", "-i", file, "-o", out});
            });
            const double properties =
                medianOf(repeat, [&] { return avDaemon.time(element(file, 0, av), ""); });
            const double probe = medianOf(repeat, [&] {
                return runOnce(kFFprobe, {"-v", "quiet", "-print_format", "flat", "-show_format",
                                          "-show_streams", "-select_streams", "v", "file:" + file});
            });
            std::printf("  floor: 20 key frames decoded and scaled, one thread    %8.3f s\n",
                        floor);
            row("AV storyboard / floor", board, board / floor, "<= 1.0");
            row("FF storyboard / AV storyboard", ffBoard, ffBoard / board, ">= 30");
            row("FF thumbnail / AV thumbnail", ffThumbnail, ffThumbnail / thumbnail, ">= 5");
            row("ffmpegthumbnailer -s 0 / AV thumbnail", thumbnailer, thumbnailer / thumbnail,
                ">= 2.5");
            row("ffprobe / AV properties", probe, probe / properties, ">= 5");
            std::printf("  (AV storyboard %.3f s, AV thumbnail %.3f s, AV properties %.3f s)\n",
                        board, thumbnail, properties);
        }
    }
    std::printf("peak resident memory of the AV daemon making 16 storyboards of 1080p\n");
    for (const auto& [maximum, target] : {std::pair{1, "<= 200 MB"}, std::pair{8, "<= 600 MB"}}) {
        Daemon avDaemon(host, bus, REELKEEP_IMPORTER_AV, av);
        avDaemon.maximum(maximum);
        std::vector<std::shared_ptr<MediaElement>> elements;
        for (int i = 0; i < 16; ++i)
            elements.push_back(element(files[static_cast<std::size_t>(i) % files.size()],
                                       MediaAssetProperties | MediaAssetThumbnail, av));
        avDaemon.storyboards(elements);
        std::printf("  maximum %d: %7.1f MB (target %s)\n", maximum, avDaemon.peakMegabytes(),
                    target);
    }
    return 0;
}

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is measured
    try {
        return run(argc, argv);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "bench: %s\n", failure.what());
        return 1;
    }
}
