// The AV importer's speed and memory against the figures it must meet, on two generated 1080p
// H.264 files of ten minutes (a key frame every 250 frames and every 25), with one running
// daemon on a private bus and a warm cache:
//
//   - the floor, measured here: the 20 key frames nearest a storyboard's 20 times, decoded by
//     libavcodec in one thread and scaled to 160 x 90 by libswscale, no importer around it;
//   - the AV storyboard (4 x 5, size 2) against that floor (at most 1.2 x) and against the FF
//     importer's storyboard of the same file (at least 30 x faster), the queue's maximum at 1;
//   - the AV thumbnail against the FF importer's (at least 5 x faster) and against one
//     `ffmpegthumbnailer -s 0` run (at least 2.5 x faster);
//   - the AV properties against one ffprobe run of the FF importer's video command line (at
//     least 5 x faster);
//   - the AV daemon's peak resident memory making 1080p storyboards, maximum 1 and maximum 8
//     (at most 200 MB and 600 MB).
//
//   av_importer_bench [--repeat N]
//
// The media are made once into the build folder (several minutes the first time).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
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
#include "Platform/Process/Task.h"
#include "Shared/classes/MediaElement.h"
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

const std::string kFFmpeg = "/usr/bin/ffmpeg";
const std::string kFFprobe = "/usr/bin/ffprobe";
const std::string kThumbnailer = "/usr/bin/ffmpegthumbnailer";
constexpr int kRows = 4, kColumns = 5, kSize = 2, kCellWide = 160, kCellHigh = 90;
constexpr int kSeconds = 600;

// Ends the run through main, so that the daemons and the bus are stopped on the way out.
[[noreturn]] void fail(const std::string& why) { throw std::runtime_error(why); }

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <typename Work>
double medianOf(int repeat, const Work& work) {
    std::vector<double> times;
    for (int i = 0; i < repeat; ++i) times.push_back(work());
    return median(times);
}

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
                                      const std::string& tool) {
    auto e = MediaElement::make();
    e->setIdentifier(Value(MediaElement::generateUUID()));
    e->setOwner(Value("BENCH"));
    e->setAssets(Value::integer(assets));
    e->setTool(Value(tool));
    e->setPath(Value(path));
    e->setDuration(Value::integer(kSeconds));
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

    // Sends the elements in one request and waits for all their storyboards.
    void storyboards(const std::vector<std::shared_ptr<MediaElement>>& elements) {
        host_.send(identifier_, ImporterEvents::kRequestAssets, request(elements));
        for (std::size_t done = 0; done < elements.size();) {
            const auto event = host_.nextEvent(300s);
            if (!event) fail("the importer stopped answering");
            if (event->request &&
                event->request->contains(std::string(ImporterEvents::kMediaElementStoryboardData)))
                ++done;
        }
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

}  // namespace

int run(int argc, char** argv) {
    int repeat = 5;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--repeat") repeat = std::max(1, std::atoi(argv[i + 1]));
    const std::vector<std::string> files = {makeMedia(250), makeMedia(25)};
    test::TemporaryDirectory scratch;
    const std::string av = platform::avImporterIdentifier();
    const std::string ff = platform::ffImporterIdentifier();
    std::printf(
        "AV importer, 1080p H.264 of %d s, 4 x 5 storyboard at size 2; %ld cores; median of "
        "%d runs (FF storyboards: of %d)\n",
        kSeconds, sysconf(_SC_NPROCESSORS_ONLN), repeat, std::min(repeat, 3));

    test::PrivateBus bus;
    test::TestHost host(bus.address(), platform::hostApplicationIdentifier());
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
            row("AV storyboard / floor", board, board / floor, "<= 1.2");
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
