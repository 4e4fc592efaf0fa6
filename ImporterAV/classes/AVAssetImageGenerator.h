// AVAssetImageGenerator: pictures of an asset's first video track at times asked for, one at a
// time (copyCGImageAtTime, blocking) or many at once (generateCGImagesAsynchronouslyForTimes,
// answered on the generator's own thread).
//
// Which frame answers a time: the key frame at or before it when that lies within the
// tolerance, else the frame reached by decoding on from that key frame (see FrameDecoder). The
// tolerance is 5 % of the asset's running time, at most 2 seconds, for a single time (so a
// short clip's middle is decoded, not answered by its first key frame); for a list of times it is
// half the smallest step between neighbouring times (half a storyboard step), and a time of the
// list whose key frame lies within it, but whose next time is decoded on from that key frame, is
// answered on the way (the frame at the time; the key frame is not decoded twice). A time at or
// past the last frame answers the last frame. With a key frame tolerance set, a single time is
// answered instead by the key frame nearest it, before or after, within that tolerance (decoded
// alone), else by the frame decoded on to the time.
//
// Pictures: by default the stored frame at its stored size, not turned. The settings below ask
// for the frame as a player shows it (display matrix, sample aspect, colours for an SDR display,
// fields deinterlaced; see FrameConverter) and for a maximum size,
// fitted inside or filled; the frame is then scaled into that size straight from the decoder.
//
// Speed: the times of a request are spread over decoders, each with its own demuxer and a
// contiguous share of the times (whole groups of pictures, so that one forward pass serves every
// time in a group); the results are handed over strictly in the order of the times. How many
// decoders, and how many frame threads each, is chosen together within decodingThreads and the
// budget (see DecoderPlan): heavy pictures get fewer decoders with more frame threads; a share
// that decodes single key frames gets one thread.
//
// Memory: with a FrameMemoryBudget, each decoder waits for the bytes its pictures take at one
// thread and gets the frame threads planned only while the budget lasts; a picture too large for
// the budget is decoded alone, by one decoder with one thread.
//
// Settings are read when a call begins; set them before the first call, from one thread.
//
// Ownership: the generator shares its asset. An asynchronous request keeps the generator and
// its handler alive until the handler's last call, then releases the handler. Threads:
// copyCGImageAtTime from any one thread at a time; the handler runs on a thread of the
// generator's own, once per time, one call at a time, in the order of the times.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ImporterAV/classes/AVAssetTrack.h"
#include "ImporterAV/classes/AVURLAsset.h"
#include "ImporterAV/classes/CMTime.h"
#include "ImporterFF/classes/Image.h"

namespace reelkeep {

class FrameDecoder;
class FrameMemoryBudget;

class AVAssetImageGenerator : public std::enable_shared_from_this<AVAssetImageGenerator> {
  public:
    // Which pixels make the picture: the stored ones, or the stored ones at the sample aspect
    // ratio (the shape a player shows).
    enum class ApertureMode { EncodedPixels, ProductionAperture };
    // How a picture meets the maximum size.
    enum class SizeMode { FitInside, Fill };
    // The result codes of the handler, numbered as the platform numbers them.
    enum class Result { Succeeded = 0, Failed = 1, Cancelled = 2 };

    // Called once per requested time with that time, the picture (null on failure; valid for
    // the call only), the time of the frame that answered, the result, and on failure why.
    using CompletionHandler =
        std::function<void(CMTime requestedTime, const Image* image, CMTime actualTime,
                           Result result, const std::string& error)>;

    // How long one frame may take before it is answered as failed.
    static constexpr std::chrono::milliseconds kDefaultFrameTimeLimit{10000};

    static std::shared_ptr<AVAssetImageGenerator> assetImageGeneratorWithAsset(
        std::shared_ptr<AVURLAsset> asset);

    AVAssetImageGenerator(const AVAssetImageGenerator&) = delete;
    AVAssetImageGenerator& operator=(const AVAssetImageGenerator&) = delete;
    ~AVAssetImageGenerator();

    const std::shared_ptr<AVURLAsset>& asset() const { return asset_; }

    // Turn and flip pictures by the track's display matrix (false by default).
    void setAppliesPreferredTrackTransform(bool applies) { appliesTransform_ = applies; }
    bool appliesPreferredTrackTransform() const { return appliesTransform_; }
    void setApertureMode(ApertureMode mode) { aperture_ = mode; }
    ApertureMode apertureMode() const { return aperture_; }
    // Show colours as an SDR display shows them (HDR tone-mapped, BT.2020 primaries mapped to
    // BT.709) and interlaced frames deinterlaced (false by default: the stored frames' plain
    // conversion).
    void setRendersAsDisplayed(bool renders) { rendersAsDisplayed_ = renders; }
    bool rendersAsDisplayed() const { return rendersAsDisplayed_; }
    // The size pictures are scaled to (0 x 0, the default: their own size).
    void setMaximumSize(int width, int height, SizeMode mode = SizeMode::FitInside);
    // The most threads decoding for one call (1 by default).
    void setDecodingThreads(int threads) { decodingThreads_ = std::max(1, threads); }
    int decodingThreads() const { return decodingThreads_; }
    // The process's budget for frames, which admits this generator's decoders and their frame
    // threads (none by default: no bound).
    void setFrameMemoryBudget(std::shared_ptr<FrameMemoryBudget> budget) {
        budget_ = std::move(budget);
    }
    void setFrameTimeLimit(std::chrono::milliseconds limit) { frameTimeLimit_ = limit; }
    // For a single time, the nearest key frame within this many seconds either side answers
    // (negative, the default: the tolerance described above).
    void setKeyFrameTolerance(double seconds) { keyFrameTolerance_ = seconds; }

    // The picture for one time; none when the asset has no video track, the time is invalid,
    // or no frame could be had (then error says why, when given). actualTime, when given,
    // receives the time of the frame that answered.
    std::optional<Image> copyCGImageAtTime(CMTime requestedTime, CMTime* actualTime = nullptr,
                                           std::string* error = nullptr);

    // Returns at once; the handler is called once for each time, as described above.
    void generateCGImagesAsynchronouslyForTimes(std::vector<CMTime> requestedTimes,
                                                CompletionHandler handler);

  private:
    struct Settings;
    struct Plan;
    struct Outcome;

    explicit AVAssetImageGenerator(std::shared_ptr<AVURLAsset> asset);

    Settings settings() const;
    // Answers each time, in order, with its picture (moved out to the receiver) or none.
    using Receiver = std::function<void(std::size_t index, std::optional<Image>& image,
                                        CMTime actualTime, const std::string& error)>;
    void generate(const Settings& settings, const std::vector<CMTime>& times,
                  const Receiver& receive);

    // Constant after construction.
    const std::shared_ptr<AVURLAsset> asset_;
    const std::optional<AVAssetTrack> track_;  // the first video track

    // Set before calls, read when a call begins.
    bool appliesTransform_ = false;
    ApertureMode aperture_ = ApertureMode::EncodedPixels;
    bool rendersAsDisplayed_ = false;
    int maximumWidth_ = 0;
    int maximumHeight_ = 0;
    SizeMode sizeMode_ = SizeMode::FitInside;
    int decodingThreads_ = 1;
    std::shared_ptr<FrameMemoryBudget> budget_;
    std::chrono::milliseconds frameTimeLimit_ = kDefaultFrameTimeLimit;
    double keyFrameTolerance_ = -1.0;
};

}  // namespace reelkeep
