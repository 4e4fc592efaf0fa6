/*
 * Asks a source for pictures at one fraction after another and takes the first that is neither
 * dark nor flat, else the one with the highest mean luma.
 */
#include "Thumbnailer/classes/FrameChooser.h"

#include <algorithm>
#include <cmath>

#include "Thumbnailer/classes/PictureBrightness.h"

namespace reelkeep {

FrameChooser::FrameChooser(std::optional<double> position) {
    // NaN or an infinity leaves the position unset, so the built-in fractions apply; 1.7 becomes
    // 1.0.
    if (position && std::isfinite(*position)) position_ = std::clamp(*position, 0.0, 1.0);
}

std::vector<double> FrameChooser::candidates() const {
    if (position_) return {*position_};
    std::vector<double> fractions{kFirstChoice};
    fractions.insert(fractions.end(), std::begin(kRetries), std::end(kRetries));
    return fractions;
}

std::optional<FrameChooser::Choice> FrameChooser::choose(const Source& source,
                                                         Clock::time_point deadline) const {
    const std::vector<double> fractions = candidates();
    std::optional<Choice> brightest;
    double brightestMean = -1.0;
    Clock::time_point retryDeadline = deadline;
    for (std::size_t i = 0; i < fractions.size(); ++i) {
        // The retry allowance starts once the first attempt has returned, and is cut short by the
        // caller's deadline.
        if (i == 1) retryDeadline = std::min(deadline, Clock::now() + kRetryTime);
        const Clock::time_point until = i == 0 ? deadline : retryDeadline;
        if (i > 0 && Clock::now() >= until) break;
        std::optional<Image> picture = source(fractions[i], until);
        if (!picture || picture->empty()) continue;
        const PictureBrightness measure = PictureBrightness::of(*picture);
        // A requested position is the sole candidate, so its picture is accepted however dark.
        if (!measure.isDarkOrFlat() || position_) return Choice{std::move(*picture), fractions[i]};
        // On equal means the earlier picture stays; a mean of 0 still beats the initial -1.0.
        if (measure.meanLuma() > brightestMean) {
            brightestMean = measure.meanLuma();
            brightest = Choice{std::move(*picture), fractions[i]};
        }
    }
    // Empty when no attempt gave a usable picture.
    return brightest;
}

}  // namespace reelkeep
