// CMTime: a point or span on a media timeline as a rational number of seconds, value /
// timescale, with flags that mark it valid, rounded, infinite or indefinite, and an epoch.
//
// A plain value; any thread.
#pragma once

#include <cstdint>

namespace reelkeep {

struct CMTime {
    enum Flags : std::uint32_t {
        kValid = 1,
        kHasBeenRounded = 2,
        kPositiveInfinity = 4,
        kNegativeInfinity = 8,
        kIndefinite = 16,
    };

    std::int64_t value = 0;
    std::int32_t timescale = 0;
    std::uint32_t flags = 0;
    std::int64_t epoch = 0;

    // value / timescale seconds, valid; invalid when the timescale is not positive.
    static CMTime make(std::int64_t value, std::int32_t timescale);
    // The time nearest seconds in the preferred timescale, marked rounded when it is not exact.
    // Times beyond what the value can hold are infinities; NaN, or a timescale that is not
    // positive, gives an invalid time.
    static CMTime makeWithSeconds(double seconds, std::int32_t preferredTimescale);
    // A valid time of unknown length (an asset whose duration nobody can tell).
    static CMTime indefinite();

    bool isValid() const { return (flags & kValid) != 0; }
    // A valid time that is neither infinite nor indefinite.
    bool isNumeric() const {
        return isValid() && (flags & (kPositiveInfinity | kNegativeInfinity | kIndefinite)) == 0;
    }
    // value / timescale in double precision. A timescale of 0 (an invalid or indefinite time)
    // gives 0 seconds, as does any time that is not numeric.
    double seconds() const;
};

}  // namespace reelkeep
