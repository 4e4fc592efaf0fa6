// What showing HDR as an SDR display shows it costs the AV importer's media layer, against the
// figures it must meet, on generated 10-bit HEVC clips: HDR10 (PQ, BT.2020, mastering metadata)
// and HLG, beside their SDR twin (the HDR10 stream itself, its colour description rewritten as
// BT.709, so that decoding costs the same and the difference is the tone mapping alone):
//
//   - a 4 x 5 storyboard of 160 x 90 cells (20 s of 1080p, a key frame every 25 frames), as
//     displayed: HDR at most 1.15 x its twin's;
//   - a thumbnail of 4K (3840 x 2160), full size, JPEG included: HDR at most 1.5 x its twin's;
//   - beside them, for the record, ffmpeg's reference chain for the same thumbnail frame
//     (zscale, tonemap=hable, zscale; a whole process) and the plain conversion of the same
//     frame by ffmpeg.
//
//   tone_mapping_bench [--repeat N]
//
// The media are made once into the build folder.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "ImporterAV/classes/AVAssetImageGenerator.h"
#include "ImporterAV/classes/AVURLAsset.h"
#include "ImporterFF/classes/JPEGEncoder.h"
#include "bench/Median.h"

using namespace reelkeep;
using Clock = std::chrono::steady_clock;

namespace {

using reelkeep::bench::median;
using reelkeep::bench::medianOf;

constexpr int kCells = 20;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// The SDR twin of an HDR clip: the same stream, its colour description rewritten as BT.709.
std::string twin(const std::string& path, const std::string& hdr) {
    if (std::filesystem::exists(path)) return path;
    const std::string tmp = path + ".tmp.mp4";
    if (!run("ffmpeg -nostdin -v error -y -i '" + hdr +
             "' -c copy -bsf:v hevc_metadata=colour_primaries=1:transfer_characteristics=1:"
             "matrix_coefficients=1 '" +
             tmp + "'"))
        std::exit(1);
    std::filesystem::rename(tmp, path);
    return path;
}

// The clip at path, made by ffmpeg from testsrc2 of size and length, in 10-bit HEVC with the
// HDR transfer given, unless it is there already.
std::string clip(const std::string& path, const std::string& size, int length,
                 const std::string& transfer) {
    if (std::filesystem::exists(path)) return path;
    const bool hdr = transfer != "bt709";
    const std::string tmp = path + ".tmp.mp4";
    std::string graph = "testsrc2=size=" + size + ":rate=25:duration=" + std::to_string(length);
    if (hdr)
        graph +=
            ",zscale=tin=bt709:min=bt709:pin=bt709:rin=tv:npl=100:m=bt2020nc:p=bt2020:"
            "r=tv:t=" +
            transfer;
    graph += ",format=yuv420p10le";
    std::string params =
        "log-level=error:keyint=25:colorprim=" + std::string(hdr ? "bt2020" : "bt709") +
        ":transfer=" + transfer + ":colormatrix=" + (hdr ? "bt2020nc" : "bt709");
    if (transfer == "smpte2084")
        params +=
            ":master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)"
            "L(10000000,1):max-cll=1000,400";
    std::printf("making %s\n", path.c_str());
    if (!run("ffmpeg -nostdin -v error -y -f lavfi -i '" + graph +
             "' -c:v libx265 -preset ultrafast -x265-params '" + params + "' '" + tmp + "'"))
        std::exit(1);
    std::filesystem::rename(tmp, path);
    return path;
}

std::shared_ptr<AVAssetImageGenerator> displayedGenerator(const std::string& path) {
    auto generator = AVAssetImageGenerator::assetImageGeneratorWithAsset(
        AVURLAsset::initWithURL(path, {.preferPreciseDurationAndTiming = true}));
    generator->setAppliesPreferredTrackTransform(true);
    generator->setApertureMode(AVAssetImageGenerator::ApertureMode::ProductionAperture);
    generator->setRendersAsDisplayed(true);
    return generator;
}

// One storyboard's frames, as the storyboard operation asks for them, in one decoding thread.
double storyboard(const std::string& path) {
    const auto start = Clock::now();
    auto generator = displayedGenerator(path);
    generator->setMaximumSize(160, 90);
    const double duration = generator->asset()->duration().seconds();
    std::vector<CMTime> times;
    for (int i = 1; i <= kCells; ++i)
        times.push_back(CMTime::makeWithSeconds(duration * i / (kCells + 1), 600));
    int good = 0;
    std::mutex mutex;
    std::condition_variable done;
    int answered = 0;
    generator->generateCGImagesAsynchronouslyForTimes(
        times,
        [&](CMTime, const Image* image, CMTime, AVAssetImageGenerator::Result, const std::string&) {
            std::lock_guard lock(mutex);
            good += image != nullptr;
            ++answered;
            done.notify_all();
        });
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return answered == kCells; });
    if (good != kCells) std::printf("  %s: only %d frames\n", path.c_str(), good);
    return seconds(Clock::now() - start);
}

// One thumbnail at half the running time, full size, encoded as JPEG.
double thumbnail(const std::string& path) {
    const auto start = Clock::now();
    auto generator = displayedGenerator(path);
    const auto image = generator->copyCGImageAtTime(
        CMTime::makeWithSeconds(generator->asset()->duration().seconds() / 2, 600));
    if (!image || JPEGEncoder().encode(*image).empty())
        std::printf("  %s: no thumbnail\n", path.c_str());
    return seconds(Clock::now() - start);
}

// ffmpeg's picture of the frame at half the running time, through the filters given.
double ffmpegFrame(const std::string& path, double at, const std::string& filters) {
    const auto start = Clock::now();
    run("ffmpeg -nostdin -v error -y -ss " + std::to_string(at) + " -i '" + path +
        "' -frames:v 1 -vf '" + filters + "' -f image2 -vcodec mjpeg /dev/null");
    return seconds(Clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) {
    int repeat = 5;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--repeat") == 0) repeat = std::max(1, std::atoi(argv[i + 1]));
    const std::string folder = REELKEEP_BENCH_FOLDER;
    const std::string pq = clip(folder + "/tone-pq-1080p.mp4", "1920x1080", 20, "smpte2084");
    const std::string hlg = clip(folder + "/tone-hlg-1080p.mp4", "1920x1080", 20, "arib-std-b67");
    const std::string sdr = twin(folder + "/tone-twin-1080p.mp4", pq);
    const std::string sdrHLG = twin(folder + "/tone-twin-hlg-1080p.mp4", hlg);
    const std::string pq4k = clip(folder + "/tone-pq-4k.mp4", "3840x2160", 2, "smpte2084");
    const std::string hlg4k = clip(folder + "/tone-hlg-4k.mp4", "3840x2160", 2, "arib-std-b67");
    const std::string sdr4k = twin(folder + "/tone-twin-4k.mp4", pq4k);
    const std::string sdrHLG4k = twin(folder + "/tone-twin-hlg-4k.mp4", hlg4k);

    // Interleaved, so that the machine's load falls on both sides of each ratio alike.
    std::vector<double> sdrBoard, pqBoard, hlgBoard, sdrThumb, pqThumb, hlgThumb, twinHLGBoard,
        twinHLGThumb;
    for (int i = 0; i < repeat; ++i) {
        sdrBoard.push_back(storyboard(sdr));
        pqBoard.push_back(storyboard(pq));
        twinHLGBoard.push_back(storyboard(sdrHLG));
        hlgBoard.push_back(storyboard(hlg));
        sdrThumb.push_back(thumbnail(sdr4k));
        pqThumb.push_back(thumbnail(pq4k));
        twinHLGThumb.push_back(thumbnail(sdrHLG4k));
        hlgThumb.push_back(thumbnail(hlg4k));
    }
    const double board = median(sdrBoard), thumb = median(sdrThumb);
    const double boardHLG = median(twinHLGBoard), thumbHLG = median(twinHLGThumb);
    std::printf(
        "storyboard 4 x 5, 1080p: SDR twin %.3f s, HDR10 %.3f s (%.2f x, goal <= 1.15), "
        "HLG %.3f s (%.2f x its own twin)\n",
        board, median(pqBoard), median(pqBoard) / board, median(hlgBoard),
        median(hlgBoard) / boardHLG);
    std::printf(
        "thumbnail 4K: SDR twin %.3f s, HDR10 %.3f s (%.2f x, goal <= 1.5), HLG %.3f s "
        "(%.2f x its own twin)\n",
        thumb, median(pqThumb), median(pqThumb) / thumb, median(hlgThumb),
        median(hlgThumb) / thumbHLG);
    const std::string reference =
        "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=hable:desat=0,"
        "zscale=t=bt709:m=bt709:r=tv,format=yuv420p";
    const double referenceTime =
        medianOf(repeat, [&] { return ffmpegFrame(pq4k, 1.0, reference); });
    const double plainTime = medianOf(repeat, [&] { return ffmpegFrame(pq4k, 1.0, "null"); });
    std::printf(
        "ffmpeg, the same 4K HDR10 frame (whole process): reference chain %.3f s, plain "
        "%.3f s (%.2f x); our HDR thumbnail is %.2f x the reference chain\n",
        referenceTime, plainTime, referenceTime / plainTime, median(pqThumb) / referenceTime);
    return 0;
}
