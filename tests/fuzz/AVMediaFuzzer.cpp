// Fuzz target: the AV importer's media layer on arbitrary file bytes, as its three operations
// use it: the asset opened (with and without precise timing) and questioned as the properties
// operation does, one frame as the thumbnail takes it, and a storyboard's frames asked of the
// frame generator at once, scaled into cells, on two decoding threads. The handler is called
// exactly once per time, in order; every picture has a supported size, no larger than asked;
// the generator lets go of its handler after the last call.
//
// Input: the first byte chooses the settings (pictures as displayed, the cell's size mode,
// precise timing for the properties); the rest is the file, held in memory (a memfd), so that
// nothing touches the disk.
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ImporterAV/classes/AVAssetImageGenerator.h"
#include "ImporterAV/classes/AVURLAsset.h"
#include "ImporterFF/classes/Image.h"
#include "tests/fuzz/FuzzMemoryFile.h"
#include "tests/fuzz/FuzzTarget.h"

extern "C" {
#include <libavutil/log.h>
}

using namespace reelkeep;

namespace {

// The storyboard's request: four cells of 160 x 90.
constexpr int kFrames = 4;
constexpr int kCellWide = 160;
constexpr int kCellHigh = 90;
// A frame that takes longer counts as failed; far below the fuzzer's time-out for one input.
constexpr std::chrono::milliseconds kFrameTimeLimit{2000};

void checkPicture(const Image& image, int wide, int high) {
    FUZZ_CHECK(!image.empty() && Image::isSupportedSize(image.width(), image.height()));
    if (wide > 0) FUZZ_CHECK(image.width() <= wide && image.height() <= high);
}

// What the properties operation reads.
void properties(const AVURLAsset& asset) {
    const double seconds = asset.duration().seconds();
    FUZZ_CHECK(std::isfinite(seconds) && seconds >= 0);
    for (const auto& track : asset.tracksWithMediaType(MediaType::Video)) {
        FUZZ_CHECK(track.naturalSize().width >= 0 && track.naturalSize().height >= 0);
        FUZZ_CHECK(std::isfinite(track.nominalFrameRate()));
        FUZZ_CHECK(track.pixelAspectRatio().numerator > 0 &&
                   track.pixelAspectRatio().denominator > 0);
        for (const auto& description : track.formatDescriptions()) (void)description.extensions();
    }
    for (const auto& track : asset.tracksWithMediaType(MediaType::Audio))
        for (const auto& description : track.formatDescriptions())
            (void)description.streamBasicDescription();
}

void storyboard(const std::shared_ptr<AVURLAsset>& asset, bool displayed,
                AVAssetImageGenerator::SizeMode mode) {
    auto generator = AVAssetImageGenerator::assetImageGeneratorWithAsset(asset);
    generator->setAppliesPreferredTrackTransform(displayed);
    generator->setMaximumSize(kCellWide, kCellHigh, mode);
    generator->setDecodingThreads(2);
    generator->setFrameTimeLimit(kFrameTimeLimit);
    std::vector<CMTime> times;
    const double seconds = asset->duration().seconds();
    for (int i = 1; i <= kFrames; ++i)
        times.push_back(CMTime::makeWithSeconds(seconds * i / (kFrames + 1), 600));

    struct Progress {
        std::mutex mutex;
        std::condition_variable changed;
        int calls = 0;
        bool inOrder = true;
    };
    auto progress = std::make_shared<Progress>();
    std::weak_ptr<Progress> held = progress;
    std::weak_ptr<AVAssetImageGenerator> weak = generator;
    generator->generateCGImagesAsynchronouslyForTimes(
        times, [progress, times](CMTime requested, const Image* image, CMTime,
                                 AVAssetImageGenerator::Result result, const std::string&) {
            if (result == AVAssetImageGenerator::Result::Succeeded) {
                FUZZ_CHECK(image);
                checkPicture(*image, kCellWide, kCellHigh);
            }
            std::lock_guard lock(progress->mutex);
            if (progress->calls >= kFrames ||
                requested.value != times[static_cast<std::size_t>(progress->calls)].value)
                progress->inOrder = false;
            ++progress->calls;
            progress->changed.notify_all();
        });
    generator.reset();
    {
        std::unique_lock lock(progress->mutex);
        progress->changed.wait(lock, [&] { return progress->calls >= kFrames; });
        FUZZ_CHECK(progress->calls == kFrames && progress->inOrder);
    }
    progress.reset();
    // The handler, and with it the generator's last reference, goes after its last call.
    for (int i = 0; i < 10000 && (!held.expired() || !weak.expired()); ++i) usleep(1000);
    FUZZ_CHECK(held.expired() && weak.expired());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t settings = data[0];
    const fuzz::FuzzMemoryFile file(data + 1, size - 1);
    const bool displayed = settings & 1;
    const auto mode = settings & 2 ? AVAssetImageGenerator::SizeMode::Fill
                                   : AVAssetImageGenerator::SizeMode::FitInside;

    properties(*AVURLAsset::initWithURL(
        file.path(), {.preferPreciseDurationAndTiming = static_cast<bool>(settings & 4)}));

    const auto asset =
        AVURLAsset::initWithURL(file.path(), {.preferPreciseDurationAndTiming = true});
    properties(*asset);
    if (asset->tracksWithMediaType(MediaType::Video).empty()) return 0;

    {
        auto generator = AVAssetImageGenerator::assetImageGeneratorWithAsset(asset);
        generator->setAppliesPreferredTrackTransform(displayed);
        generator->setFrameTimeLimit(kFrameTimeLimit);
        if (const auto image = generator->copyCGImageAtTime(
                CMTime::makeWithSeconds(asset->duration().seconds() / 2, 600)))
            checkPicture(*image, 0, 0);
    }
    storyboard(asset, displayed, mode);
    return 0;
}
