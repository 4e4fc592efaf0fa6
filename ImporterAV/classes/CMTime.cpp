/*
 * Converts between seconds and rational times, reporting what a 64-bit value cannot hold through
 * flags rather than a wrapped number.
 */
#include "ImporterAV/classes/CMTime.h"

#include <cmath>
#include <limits>

namespace reelkeep {

CMTime CMTime::make(std::int64_t value, std::int32_t timescale) {
    if (timescale <= 0) return {};
    return {value, timescale, kValid, 0};
}

CMTime CMTime::makeWithSeconds(double seconds, std::int32_t preferredTimescale) {
    if (std::isnan(seconds) || preferredTimescale <= 0) return {};
    const double scaled = seconds * preferredTimescale;
    // 2^63 is the first double beyond what the value holds.
    constexpr double kLimit = 9223372036854775808.0;
    if (scaled >= kLimit) return {0, preferredTimescale, kValid | kPositiveInfinity, 0};
    // Strictly less, because -2^63 itself still fits the value; both checks must precede the cast
    // below, which is undefined out of range.
    if (scaled < -kLimit) return {0, preferredTimescale, kValid | kNegativeInfinity, 0};
    // Ties go to the even number in the default rounding mode: 0.5 s at timescale 25 scales to
    // 12.5, becomes 12 and is marked rounded.
    const double rounded = std::nearbyint(scaled);
    CMTime time{static_cast<std::int64_t>(rounded), preferredTimescale, kValid, 0};
    if (rounded != scaled) time.flags |= kHasBeenRounded;
    return time;
}

CMTime CMTime::indefinite() { return {0, 0, kValid | kIndefinite, 0}; }

double CMTime::seconds() const {
    if (!isNumeric() || timescale == 0) return 0.0;
    return static_cast<double>(value) / static_cast<double>(timescale);
}

}  // namespace reelkeep
