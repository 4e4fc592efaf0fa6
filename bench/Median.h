// The benches' medians: of measured values, and of a piece of work timed a number of times.
//
// Header-only; any thread.
#pragma once

#include <algorithm>
#include <vector>

namespace reelkeep::bench {

// The middle value (the upper of the two middle ones for an even count); 0 for none.
inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The median of repeat runs of work, each returning what it measured.
template <typename Work>
double medianOf(int repeat, const Work& work) {
    std::vector<double> times;
    for (int i = 0; i < repeat; ++i) times.push_back(work());
    return median(times);
}

}  // namespace reelkeep::bench
