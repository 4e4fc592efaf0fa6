#include "ImporterAV/classes/FrameMemoryBudget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

extern "C" {
#include <libavutil/pixfmt.h>
}

using namespace reelkeep;
using namespace std::chrono_literals;

namespace {

TEST(FrameMemoryBudgetTest, FrameBytesFromThePictureSize) {
    const struct {
        int width, height, format;
        std::size_t bytes;
    } cases[] = {
        {1920, 1080, AV_PIX_FMT_YUV420P, 1920 * 1080 * 3 / 2},
        {3840, 2160, AV_PIX_FMT_YUV420P10LE, 3840 * 2160 * 3},
        {8192, 8192, AV_PIX_FMT_YUV420P, 8192 * 8192 * 3 / 2},
        {100, 100, AV_PIX_FMT_NONE, 100 * 100 * 3},  // not stated: 4:2:0 at 16 bits
        {0, 1080, AV_PIX_FMT_YUV420P, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FrameMemoryBudget::frameBytes(c.width, c.height, c.format), c.bytes)
            << c.width << " x " << c.height;
}

// Reservations wait while the bytes do not fit and go on once others give theirs back;
// trying takes only what fits now.
TEST(FrameMemoryBudgetTest, WaitsUntilTheBytesFit) {
    const auto budget = FrameMemoryBudget::make(100);
    auto first = budget->reserve(60);
    EXPECT_EQ(budget->held(), 60u);
    EXPECT_EQ(budget->tryReserve(50).bytes(), 0u) << "does not fit now";
    {
        auto fits = budget->tryReserve(40);
        EXPECT_EQ(fits.bytes(), 40u);
        EXPECT_EQ(budget->held(), 100u);
    }
    EXPECT_EQ(budget->held(), 60u) << "given back when it goes";

    std::atomic<bool> admitted = false;
    std::thread waiter([&] {
        auto second = budget->reserve(50);
        admitted = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(admitted) << "60 + 50 exceed the budget";
    first.release();
    waiter.join();
    EXPECT_TRUE(admitted);
    EXPECT_EQ(budget->held(), 0u);
    EXPECT_EQ(budget->mostHeld(), 100u);
}

// More than the whole budget: it waits until nothing is held, and then holds it all; no other
// reservation gets in meanwhile, not even one that would fit.
TEST(FrameMemoryBudgetTest, APictureTooBigForTheBudgetRunsAlone) {
    const auto budget = FrameMemoryBudget::make(100);
    auto small = budget->reserve(10);
    std::atomic<bool> bigIn = false, bigDone = false, smallIn = false;
    std::thread big([&] {
        auto reservation = budget->reserve(500);
        bigIn = true;
        EXPECT_TRUE(reservation.alone());
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(smallIn) << "nothing beside it";
        bigDone = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(bigIn) << "10 bytes are still held";
    EXPECT_EQ(budget->tryReserve(10).bytes(), 0u) << "the big one waits: nothing new gets in";
    std::thread other([&] {
        auto reservation = budget->reserve(10);
        smallIn = true;
        EXPECT_TRUE(bigDone);
    });
    small.release();
    big.join();
    other.join();
    EXPECT_TRUE(smallIn);
    EXPECT_EQ(budget->held(), 0u);
}

}  // namespace
