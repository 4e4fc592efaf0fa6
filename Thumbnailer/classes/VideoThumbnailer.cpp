/*
 * Opens the file, checks its video track, sets up a frame generator and hands FrameChooser a
 * function that takes one picture at a fraction of the running time. The chooser decides which
 * fractions are asked for and how long each may take. The function shares state across its calls:
 * whether pictures are scaled, the first full size seen and the last error. After the choice,
 * these give the recorded frame size or the reason for failing.
 */
#include "Thumbnailer/classes/VideoThumbnailer.h"

#include <algorithm>
#include <cmath>

#include "ImporterAV/classes/AVAssetImageGenerator.h"
#include "ImporterAV/classes/AVURLAsset.h"
#include "ImporterAV/classes/FrameConverter.h"
#include "Thumbnailer/classes/FrameChooser.h"

namespace reelkeep {

namespace {

// CMTime's timescale for the times asked: microseconds.
constexpr std::int32_t kTimescale = 1000000;

}  // namespace

std::optional<VideoThumbnailer::Thumbnail> VideoThumbnailer::thumbnail(const std::string& path,
                                                                       Clock::time_point deadline,
                                                                       std::string* why) const {
    const auto fail = [&](std::string reason) -> std::optional<Thumbnail> {
        if (why) *why = std::move(reason);
        return std::nullopt;
    };
    const auto asset = AVURLAsset::initWithURL(path, {.preferPreciseDurationAndTiming = true});
    const auto tracks = asset->tracksWithMediaType(MediaType::Video);
    if (tracks.empty()) {
        // An audio track shows that the file was read and merely lacks video, which deserves a
        // different message.
        if (!asset->tracksWithMediaType(MediaType::Audio).empty())
            return fail("the file has no video track");
        return fail("not a video file that can be read");
    }
    const AVAssetTrack& track = tracks.front();
    const double storedWidth = track.naturalSize().width;
    const double storedHeight = track.naturalSize().height;
    // The product is bounded, not each side: 8192 x 4320 passes and 8192 x 4321 is refused.
    if (storedWidth * storedHeight > static_cast<double>(kMaxFramePixels))
        return fail("the frame is too large (" + std::to_string(std::llround(storedWidth)) + " x " +
                    std::to_string(std::llround(storedHeight)) + ")");

    FrameConverter::Geometry shown;
    shown.transform = track.preferredTransform();
    shown.aspect = track.pixelAspectRatio();
    const auto frame = FrameConverter::pictureSize(static_cast<int>(storedWidth),
                                                   static_cast<int>(storedHeight), shown);

    const auto generator = AVAssetImageGenerator::assetImageGeneratorWithAsset(asset);
    generator->setAppliesPreferredTrackTransform(true);
    generator->setApertureMode(AVAssetImageGenerator::ApertureMode::ProductionAperture);
    generator->setRendersAsDisplayed(true);
    // Scaled down to the size asked for, never up; a frame whose size the container does not
    // state is fitted inside it.
    bool scaled = size_ > 0 && (frame.width == 0 || std::max(frame.width, frame.height) > size_);
    // With size 256, a 1920 x 1080 frame gets the limit. A 200 x 100 one does not, and scaled
    // stays false so that the source checks the decoded picture.
    if (scaled) generator->setMaximumSize(size_, size_);
    generator->setDecodingThreads(1);

    const double seconds = asset->duration().seconds();
    // An unknown, infinite or negative duration becomes 0; each fraction then asks for time 0,
    // with no key frame tolerance.
    const double running = std::isfinite(seconds) && seconds > 0 ? seconds : 0.0;
    generator->setKeyFrameTolerance(kKeyFrameShare * running);

    std::string lastError;
    // The frame's size as shown, from the first picture taken at its own size: a stream's frames
    // may be larger than its container states.
    std::optional<FrameConverter::Size> seen;
    // Loops at most twice for a fraction, since scaled is set before the second pass and ends it.
    // It stays set, so later candidates are fitted at once.
    const auto source = [&](double fraction,
                            FrameChooser::Clock::time_point until) -> std::optional<Image> {
        const CMTime time = CMTime::makeWithSeconds(fraction * running, kTimescale);
        for (;;) {
            // Measured anew on each pass, so that a second take gets only what is left. The cast
            // truncates, so less than 1 ms counts as none.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - FrameChooser::Clock::now());
            if (left.count() <= 0) return std::nullopt;
            generator->setFrameTimeLimit(left);
            auto picture = generator->copyCGImageAtTime(time, nullptr, &lastError);
            if (!picture || scaled) return picture;
            // Only pictures taken without a limit get here, so this is a true frame size; later
            // ones do not replace it.
            if (!seen) seen = FrameConverter::Size{picture->width(), picture->height()};
            if (size_ == 0 || std::max(picture->width(), picture->height()) <= size_)
                return picture;
            // Larger than the container said: taken again, fitted inside the size.
            scaled = true;
            generator->setMaximumSize(size_, size_);
        }
    };
    auto choice = FrameChooser(position_).choose(source, deadline);
    if (!choice) {
        // Asked first, because a source call that finds no time left returns without setting
        // lastError, which may be empty or stem from an earlier candidate.
        if (Clock::now() >= deadline) return fail("no frame decodes in time");
        return fail(lastError.empty() ? "no frame decodes" : lastError);
    }
    // A size seen in a decoded picture goes before the one the track states, and the chosen
    // picture's own size serves when neither is known. Both are read before the picture is moved
    // out below.
    const int width = seen ? seen->width : frame.width > 0 ? frame.width : choice->picture.width();
    const int height = seen               ? seen->height
                       : frame.height > 0 ? frame.height
                                          : choice->picture.height();
    return Thumbnail{std::move(choice->picture), running, width, height, choice->fraction};
}

}  // namespace reelkeep
