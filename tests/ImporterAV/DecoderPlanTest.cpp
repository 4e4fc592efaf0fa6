#include "ImporterAV/classes/DecoderPlan.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <numeric>
#include <vector>

using namespace reelkeep;

namespace {

constexpr std::size_t kMB = std::size_t{1} << 20;

// The storyboard of a 30-second clip with a key frame every 8.3 s: four forward passes, and
// cells that their key frames answer alone.
const std::vector<double> kLongGroups = {214, 1, 222, 1, 186, 1, 108};

// The budget of the importer process, and what decoders of a 4K HEVC 10-bit frame (25 MB) and
// of a 1080p 8-bit one (3 MB) take: 8 pictures and a cell at one thread, 1.5 pictures more for
// each frame thread.
const DecoderPlan::Cost k4K = {640 * kMB, 199 * kMB, 37 * kMB};
const DecoderPlan::Cost k4KFullPicture = {640 * kMB, 282 * kMB, 37 * kMB};
const DecoderPlan::Cost k1080p = {640 * kMB, 25 * kMB, 5 * kMB};

std::size_t held(const DecoderPlan& plan, const DecoderPlan::Cost& cost) {
    std::size_t bytes = 0;
    for (const auto& share : plan.shares)
        bytes += cost.base + static_cast<std::size_t>(share.threads - 1) * cost.perThread;
    return bytes;
}

// Where the budget binds (heavy pictures), fewer decoders with more frame threads; where it
// does not, the groups spread over as many decoders as the threads allow; a share of single key
// frames keeps one thread; and a picture too large for the budget runs alone with one thread.
TEST(DecoderPlanTest, DecodersAndFrameThreadsChosenTogether) {
    const struct {
        const char* what;
        std::vector<double> frames;
        int threads;
        DecoderPlan::Cost cost;
        std::vector<int> threadsOfShares;  // one entry a decoder
    } cases[] = {
        {"4K storyboard, every processor: one decoder, as many frame threads as the budget holds",
         kLongGroups,
         15,
         k4K,
         {12}},
        {"4K storyboard, half the processors: two decoders gain more", kLongGroups, 8, k4K, {4, 4}},
        {"4K thumbnail, a whole-frame picture", {200}, 15, k4KFullPicture, {10}},
        {"1080p storyboard, every processor", {238, 225}, 15, k1080p, {7, 7}},
        {"1080p storyboard, 2 threads", {238, 225}, 2, k1080p, {1, 1}},
        {"1080p storyboard, 1 thread", {238, 225}, 1, k1080p, {1}},
        {"single key frames", std::vector<double>(20, 1.0), 15, k4K, {1, 1, 1}},
        {"single key frames, no bound: 7 end as soon as 8",
         std::vector<double>(20, 1.0),
         15,
         {},
         std::vector(7, 1)},
        {"no bound: the groups spread", kLongGroups, 15, {}, {5, 5, 5}},
        {"too large for the budget: alone", {300}, 15, {100 * kMB, 400 * kMB, 60 * kMB}, {1}},
        {"too large, several groups", kLongGroups, 15, {100 * kMB, 400 * kMB, 60 * kMB}, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto plan = DecoderPlan::make(c.frames, c.threads, c.cost);
        std::vector<int> threads;
        for (const auto& share : plan.shares) threads.push_back(share.threads);
        EXPECT_EQ(threads, c.threadsOfShares);

        // Every group once, in order; the threads and (unless one runs alone) the budget bound
        // the sum.
        std::size_t next = 0;
        int sum = 0;
        for (const auto& share : plan.shares) {
            EXPECT_EQ(share.firstGroup, next);
            EXPECT_GT(share.groups, 0u);
            next += share.groups;
            sum += share.threads;
        }
        EXPECT_EQ(next, c.frames.size());
        EXPECT_LE(sum, std::max(1, c.threads));
        if (c.cost.capacity > 0 && c.cost.base <= c.cost.capacity) {
            EXPECT_LE(held(plan, c.cost), c.cost.capacity);
        }
    }
}

// The groups are split so that the longest share is as short as whole groups allow.
TEST(DecoderPlanTest, SharesAsEvenAsWholeGroupsAllow) {
    const std::vector<double> frames = {100, 1, 1, 1, 50, 50, 1, 100};
    const auto plan = DecoderPlan::make(frames, 3, {});
    ASSERT_EQ(plan.shares.size(), 3u);
    double longest = 0;
    for (const auto& share : plan.shares) longest = std::max(longest, share.frames);
    EXPECT_EQ(longest, 102.0);  // 100 1 1 | 1 50 50 1 | 100
    EXPECT_TRUE(DecoderPlan::make({}, 8, {}).shares.empty());
}

}  // namespace
