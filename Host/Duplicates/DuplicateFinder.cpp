/*
 * Finds matching pairs through an index and merges them into groups. find first picks the entries
 * worth comparing, then searches one index per hash quarter in parallel, each search filling its
 * own Found. After the threads have ended, the calling thread alone joins the matches in a
 * union-find, adds the links between equal content hashes, and reads the groups off the roots.
 */
#include "Host/Duplicates/DuplicateFinder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <numeric>
#include <thread>
#include <unordered_map>

namespace reelkeep {

namespace {

constexpr int kSlots = 64;    // times, 0 to 1
constexpr int kQuarters = 4;  // 16-bit parts of a hash
constexpr int kSlotBits = 6;  // log2(kSlots)
constexpr int kQuarterBits = 16;

// A key is quarter number, quarter value, slot, from high to low bits, so that the same quarter
// value in the next slot is the next key up.
std::uint32_t keyOf(int quarter, std::uint64_t hash, int slot) {
    const auto value = static_cast<std::uint32_t>((hash >> (quarter * kQuarterBits)) & 0xFFFF);
    return (static_cast<std::uint32_t>(quarter) << (kQuarterBits + kSlotBits)) |
           (value << kSlotBits) | static_cast<std::uint32_t>(slot);
}

// Disjoint sets of entry indexes, in which the root is the smallest index of its set.
class UnionFind {
  public:
    explicit UnionFind(std::size_t size) : parent_(size) {
        std::iota(parent_.begin(), parent_.end(), std::size_t{0});
    }
    // Shortens the path as it climbs, so even a lookup writes to parent_ and must not run on
    // several threads at once.
    std::size_t root(std::size_t at) {
        while (parent_[at] != at) at = parent_[at] = parent_[parent_[at]];
        return at;
    }
    void join(std::size_t a, std::size_t b) {
        a = root(a);
        b = root(b);
        // The smaller root stays on top; the order of the groups in the result rests on this.
        if (a != b) parent_[std::max(a, b)] = std::min(a, b);
    }

  private:
    std::vector<std::size_t> parent_;
};

}  // namespace

DuplicateFinder::Result DuplicateFinder::find(const std::vector<Entry>& entries,
                                              const VideoFingerprint::Thresholds& thresholds) {
    Result result;
    UnionFind sets(entries.size());
    // Marks the entries linked to another one, since a set of one also has a root.
    std::vector<bool> grouped(entries.size(), false);

    std::vector<std::size_t> comparable;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& fingerprint = entries[i].fingerprint;
        // An entry without a fingerprint is not listed in notCompared, but its content hash can
        // still group it.
        if (!fingerprint) continue;
        if (fingerprint->isComparable(thresholds)) {
            comparable.push_back(i);
        } else {
            result.notCompared.push_back(i);
        }
    }

    // One index per quarter, each on a thread of its own: (key, entry) in one sorted array.
    // The pairs each finds are compared at once (a pair met again is compared again: cheaper
    // than gathering them all to drop the repeats); the matches are joined afterwards.
    struct Found {
        std::vector<std::pair<std::size_t, std::size_t>> matches;
        std::size_t candidates = 0;
    };
    std::vector<Found> found(kQuarters);
    // Runs on several threads at once without a lock: it reads shared data and writes only to its
    // own quarter's Found.
    auto search = [&](int quarter) {
        Found& out = found[quarter];
        std::vector<std::uint64_t> index;
        for (const std::size_t i : comparable) {
            for (const auto& cell : entries[i].fingerprint->cells()) {
                if (cell.flat) continue;
                // Time 0.5 falls in slot 32; time 1 would give 64 and is held to slot 63.
                const int slot = std::clamp(static_cast<int>(cell.time * kSlots), 0, kSlots - 1);
                // The key is in the high 32 bits and the entry in the low 32, so sorting brings
                // equal keys together. Entry indexes must fit in 32 bits.
                index.push_back(std::uint64_t{keyOf(quarter, cell.hash, slot)} << 32 | i);
            }
        }
        std::sort(index.begin(), index.end());
        // An entry whose cells give the same key twice counts once, both for the pairs and for the
        // size of the bucket.
        index.erase(std::unique(index.begin(), index.end()), index.end());
        auto meet = [&](std::uint64_t a, std::uint64_t b) {
            const std::size_t x = static_cast<std::uint32_t>(a), y = static_cast<std::uint32_t>(b);
            // One entry can be filed in two neighbouring slots and would meet itself.
            if (x == y) return;
            // Counted before the test of the durations, so candidates includes pairs that are
            // never compared in full.
            ++out.candidates;
            const auto& first = *entries[x].fingerprint;
            const auto& second = *entries[y].fingerprint;
            if (!VideoFingerprint::durationsAgree(first.duration(), second.duration(), thresholds))
                return;
            if (VideoFingerprint::compare(first, second, thresholds).matches)
                out.matches.emplace_back(std::min(x, y), std::max(x, y));
        };
        // Within a run of one key, and between a run and the next slot's.
        for (std::size_t start = 0; start < index.size();) {
            const auto key = static_cast<std::uint32_t>(index[start] >> 32);
            std::size_t end = start;
            while (end < index.size() && (index[end] >> 32) == key) ++end;
            if (end - start <= kCrowdedBucket) {
                for (std::size_t a = start; a < end; ++a)
                    for (std::size_t b = a + 1; b < end; ++b) meet(index[a], index[b]);
                // From slot 63, key + 1 would carry into the quarter value and reach slot 0 of a
                // different value, so the last slot has no next one.
                const bool lastSlot = (key & (kSlots - 1)) == kSlots - 1;
                // Only the next slot is looked at; the slot before has already met this run when
                // its own turn came.
                std::size_t next = end;
                while (!lastSlot && next < index.size() && (index[next] >> 32) == key + 1) ++next;
                if (next - end <= kCrowdedBucket)
                    for (std::size_t a = start; a < end; ++a)
                        for (std::size_t b = end; b < next; ++b) meet(index[a], index[b]);
            }
            // Goes on at end, not next, because the neighbouring run still has to be paired within
            // itself.
            start = end;
        }
    };
    {
        std::vector<std::thread> threads;
        for (int quarter = 1; quarter < kQuarters; ++quarter) threads.emplace_back(search, quarter);
        // The calling thread takes quarter 0. The joins below must come before found is read.
        search(0);
        for (auto& thread : threads) thread.join();
    }
    std::vector<std::pair<std::size_t, std::size_t>> matches;
    for (const Found& part : found) {
        result.candidates += part.candidates;
        matches.insert(matches.end(), part.matches.begin(), part.matches.end());
    }
    // The same pair may come from several quarters or slots; with the smaller index first, its
    // repeats are equal and unique drops them.
    std::sort(matches.begin(), matches.end());
    matches.erase(std::unique(matches.begin(), matches.end()), matches.end());
    result.matches = matches.size();
    for (const auto& [a, b] : matches) {
        sets.join(a, b);
        grouped[a] = grouped[b] = true;
    }

    // Exact copies.
    std::unordered_map<std::string, std::size_t> firstWithHash;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].contentHash.empty()) continue;
        // emplace keeps the first entry with a hash, and each later one is joined to it. These
        // links do not count in result.matches.
        const auto [at, isNew] = firstWithHash.emplace(entries[i].contentHash, i);
        if (isNew) continue;
        sets.join(at->second, i);
        grouped[at->second] = grouped[i] = true;
    }

    // The map runs in ascending order of root, the smallest index in each group, and i rises too,
    // so groups and members come out sorted.
    std::map<std::size_t, std::vector<std::size_t>> byRoot;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (grouped[i]) byRoot[sets.root(i)].push_back(i);
    for (auto& [root, members] : byRoot) result.groups.push_back(std::move(members));
    return result;
}

}  // namespace reelkeep
