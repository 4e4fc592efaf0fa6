#include "ImporterAV/classes/DecoderPlan.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace reelkeep {

namespace {

// Splits frames into exactly count runs (count <= frames.size()), each of at most cap frames
// where cap allows it, keeping a group for every run that is left. Returns the runs' first
// groups.
std::vector<std::size_t> splitAt(const std::vector<double>& frames, std::size_t count, double cap) {
    std::vector<std::size_t> starts = {0};
    double sum = 0.0;
    for (std::size_t g = 0; g < frames.size(); ++g) {
        const std::size_t groupsLeft = frames.size() - g;
        const std::size_t runsLeft = count - starts.size();
        if (g > starts.back() && runsLeft > 0 &&
            (sum + frames[g] > cap || groupsLeft == runsLeft)) {
            starts.push_back(g);
            sum = 0.0;
        }
        sum += frames[g];
    }
    return starts;
}

// How many runs of at most cap frames the greedy split needs.
std::size_t runsFor(const std::vector<double>& frames, double cap) {
    std::size_t runs = 1;
    double sum = 0.0;
    for (const double f : frames) {
        if (sum > 0.0 && sum + f > cap) {
            ++runs;
            sum = 0.0;
        }
        sum += f;
    }
    return runs;
}

// The first groups of count runs whose largest is as small as whole groups allow: the least
// cap that count runs hold, found by halving (the greedy split is optimal for a given cap).
std::vector<std::size_t> evenSplit(const std::vector<double>& frames, std::size_t count) {
    double low = *std::max_element(frames.begin(), frames.end());
    double high = std::accumulate(frames.begin(), frames.end(), 0.0);
    for (int i = 0; i < 60 && high - low > 1e-6 * high; ++i) {
        const double middle = (low + high) / 2;
        (runsFor(frames, middle) <= count ? high : low) = middle;
    }
    return splitAt(frames, count, high);
}

}  // namespace

DecoderPlan DecoderPlan::make(const std::vector<double>& frames, int threads, const Cost& cost) {
    DecoderPlan best;
    if (frames.empty()) return best;
    std::vector<double> work;
    for (const double f : frames) work.push_back(std::isfinite(f) ? std::max(1.0, f) : 1.0);
    threads = std::max(1, threads);

    // As many decoders as the threads and the groups allow, and as the budget holds at one
    // thread each.
    int most = std::min(
        {threads, static_cast<int>(std::min<std::size_t>(work.size(), 1 << 20)), kMaxDecoders});
    const bool bounded = cost.capacity > 0;
    if (bounded)
        most = std::min<int>(most, static_cast<int>(std::max<std::size_t>(
                                       1, cost.capacity / std::max<std::size_t>(1, cost.base))));
    double bestTime = std::numeric_limits<double>::infinity();
    for (int decoders = 1; decoders <= most; ++decoders) {
        // The frame threads each decoder may have: its part of the threads, as far as the
        // budget holds them beside the other decoders.
        int each = std::min(threads / decoders, kMaxFrameThreads);
        if (bounded) {
            const std::size_t part = cost.capacity / static_cast<std::size_t>(decoders);
            const std::size_t more =
                part > cost.base && cost.perThread > 0 ? (part - cost.base) / cost.perThread : 0;
            each = cost.base > cost.capacity
                       ? 1  // alone, with one thread
                       : std::min<int>(each,
                                       static_cast<int>(std::min<std::size_t>(more + 1, 1 << 10)));
        }
        each = std::max(1, each);

        DecoderPlan plan;
        const auto starts = evenSplit(work, static_cast<std::size_t>(decoders));
        double time = 0.0;
        for (std::size_t s = 0; s < starts.size(); ++s) {
            const std::size_t end = s + 1 < starts.size() ? starts[s + 1] : work.size();
            Share share;
            share.firstGroup = starts[s];
            share.groups = end - starts[s];
            share.frames = std::accumulate(work.begin() + static_cast<std::ptrdiff_t>(starts[s]),
                                           work.begin() + static_cast<std::ptrdiff_t>(end), 0.0);
            share.threads = share.frames > kFrameThreadsFrames ? each : 1;
            time = std::max(time, share.frames / std::pow(share.threads, kFrameThreadGain));
            plan.shares.push_back(share);
        }
        // Fewer decoders unless more end clearly sooner.
        if (time < bestTime * (1 - 1e-9)) {
            bestTime = time;
            best = std::move(plan);
        }
    }
    return best;
}

}  // namespace reelkeep
