#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Host/Duplicates/DuplicateFinder.h"

namespace reelkeep {
namespace {

using Entry = DuplicateFinder::Entry;

// count cells of random hashes from seed; the first `intro` cells from introSeed instead.
VideoFingerprint randomFingerprint(double duration, unsigned seed, int count = 20, int intro = 0,
                                   unsigned introSeed = 0) {
    std::mt19937_64 random(seed), introRandom(introSeed);
    std::vector<VideoFingerprint::Cell> cells;
    for (int i = 0; i < count; ++i) {
        VideoFingerprint::Cell cell;
        cell.time = (i + 1.0) / (count + 1);
        cell.hash = i < intro ? introRandom() : random();
        cell.sure = ~std::uint64_t{0};
        cell.flat = false;
        cells.push_back(cell);
    }
    return VideoFingerprint(duration, std::move(cells));
}

// The same with bits flipped at random in each cell (a re-encode).
VideoFingerprint reencoded(const VideoFingerprint& original, int bits, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<VideoFingerprint::Cell> cells = original.cells();
    for (auto& cell : cells)
        for (int i = 0; i < bits; ++i) cell.hash ^= std::uint64_t{1} << (random() % 64);
    return VideoFingerprint(original.duration() * 1.005, std::move(cells));
}

TEST(DuplicateFinderTest, GroupsMatchesAndExactCopiesAndNothingElse) {
    std::vector<Entry> entries;
    const VideoFingerprint a = randomFingerprint(100, 1);
    entries.push_back({a, "hash-a"});                          // 0
    entries.push_back({randomFingerprint(100, 2), "hash-b"});  // 1: unrelated, same length
    entries.push_back({reencoded(a, 6, 9), "hash-c"});         // 2: a re-encode of 0
    entries.push_back({std::nullopt, "hash-a"});               // 3: a copy of 0, no storyboard
    // 4 and 5: share a 5-cell intro, otherwise unrelated.
    entries.push_back({randomFingerprint(100, 4, 20, 5, 77), "hash-d"});
    entries.push_back({randomFingerprint(100, 5, 20, 5, 77), "hash-e"});
    // 6: too few cells to compare; 7: a copy of 6 by content.
    entries.push_back({randomFingerprint(100, 6, 6), "hash-f"});
    entries.push_back({randomFingerprint(100, 6, 6), "hash-f"});
    // 8: the re-encode of 1 at another grid, but 20 % longer: another cut.
    entries.push_back({VideoFingerprint(120, randomFingerprint(100, 2).cells()), "hash-g"});
    entries.push_back({std::nullopt, ""});  // 9: nothing known
    entries.push_back({std::nullopt, ""});  // 10: nothing known either: no exact copy of 9

    const auto result = DuplicateFinder::find(entries);
    const std::vector<std::vector<std::size_t>> groups = {{0, 2, 3}, {6, 7}};
    EXPECT_EQ(result.groups, groups);
    EXPECT_EQ(result.notCompared, (std::vector<std::size_t>{6, 7}));
}

TEST(DuplicateFinderTest, FindsEveryPlantedPairAmongManyWithoutComparingAll) {
    constexpr std::size_t kElements = 20000;
    constexpr std::size_t kPairs = 200;
    std::vector<Entry> entries;
    std::mt19937 random(5);
    std::uniform_real_distribution<double> length(20, 40);  // crowded: many alike lengths
    for (std::size_t i = 0; i < kElements; ++i)
        entries.push_back({randomFingerprint(length(random), static_cast<unsigned>(i + 1000)), ""});
    for (std::size_t i = 0; i < kPairs; ++i)
        entries.push_back(
            {reencoded(*entries[i * 7].fingerprint, 8, static_cast<unsigned>(i)), ""});
    const auto result = DuplicateFinder::find(entries);
    ASSERT_EQ(result.groups.size(), kPairs);
    for (std::size_t i = 0; i < kPairs; ++i)
        EXPECT_EQ(result.groups[i], (std::vector<std::size_t>{i * 7, kElements + i}));
    // An index, not every pair: far fewer candidates than the 2 x 10^8 pairs.
    EXPECT_LT(result.candidates, 100 * kElements);
}

}  // namespace
}  // namespace reelkeep
