// EqualityMemo: what one equality comparison of nested values has found for each pair of
// collections it met, so that collections shared many times over (an array of the same array
// twice, forty levels deep) are compared once per pair, not once per path to them.
//
// A pair still being compared counts as unequal: only a cycle can meet it again, and a
// collection that contains itself equals nothing but itself (the platform's comparison of such
// a pair would never end). Collections are known by address; they stay alive while the
// comparison that holds the memo runs.
//
// Threads: one comparison, on one thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>

namespace reelkeep::platform {

class EqualityMemo {
  public:
    // What was found for the pair, or nothing when it was not met before.
    std::optional<bool> find(const void* a, const void* b) const {
        const auto found = results_.find({a, b});
        if (found == results_.end()) return std::nullopt;
        return found->second;
    }
    void record(const void* a, const void* b, bool equal) { results_[{a, b}] = equal; }

  private:
    using Pair = std::pair<const void*, const void*>;
    struct PairHash {
        std::size_t operator()(const Pair& pair) const {
            const std::size_t first = std::hash<const void*>{}(pair.first);
            return first ^ (std::hash<const void*>{}(pair.second) + 0x9e3779b97f4a7c15ULL +
                            (first << 6) + (first >> 2));
        }
    };

    std::unordered_map<Pair, bool, PairHash> results_;
};

}  // namespace reelkeep::platform
