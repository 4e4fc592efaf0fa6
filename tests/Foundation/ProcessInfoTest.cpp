/*
 * Checks how many processors a run may use, from two sources: the quota in cgroup `cpu.max` files
 * and the affinity mask of the calling thread. The quota tests feed text, then a tree built in a
 * temporary folder, so they need no real cgroup. The mask test works on the machine it runs on, so
 * it compares the counts with one another and not with fixed numbers.
 */
#include "Platform/Foundation/ProcessInfo.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <fstream>
#include <thread>
#include <vector>

#include "tests/support/TemporaryDirectory.h"

namespace reelkeep::platform {
namespace {

// The result is the first number over the second: 150000 / 100000 gives 1.5. A lone number, a
// third one, or a zero or negative value gives no quota.
TEST(ProcessInfo, ParsesCPUMax) {
    const struct {
        const char* text;
        std::optional<double> processors;
    } cases[] = {
        {"max 100000\n", std::nullopt},  // no limit
        {"200000 100000\n", 2.0},       {"150000 100000", 1.5},
        {"50000 100000\n", 0.5},        {"", std::nullopt},
        {"100000", std::nullopt},       {"0 100000", std::nullopt},
        {"-5 100000", std::nullopt},    {"abc 100000", std::nullopt},
        {"100000 0", std::nullopt},     {"100000 100000 7", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ProcessInfo::parseCPUMax(c.text), c.processors) << c.text;
}

// A cgroup tree as the kernel shows it: the tightest quota on the way to the root holds.
TEST(ProcessInfo, TakesTheTightestQuotaUpToTheRoot) {
    test::TemporaryDirectory root;
    std::filesystem::create_directories(root.path() / "a" / "b");
    const auto write = [&](const std::filesystem::path& folder, const char* text) {
        std::ofstream(root.path() / folder / "cpu.max") << text;
    };
    // Folders without a `cpu.max` file set no limit.
    EXPECT_EQ(ProcessInfo::cgroupProcessorQuota(root.path(), "/a/b"), std::nullopt);
    write("a/b", "max 100000\n");
    write("a", "300000 100000\n");
    EXPECT_EQ(ProcessInfo::cgroupProcessorQuota(root.path(), "/a/b"), 3.0);
    write(".", "150000 100000\n");
    EXPECT_EQ(ProcessInfo::cgroupProcessorQuota(root.path(), "/a/b"), 1.5);
    EXPECT_EQ(ProcessInfo::cgroupProcessorQuota(root.path(), "/"), 1.5);
    write("a/b", "50000 100000\n");
    EXPECT_EQ(ProcessInfo::cgroupProcessorQuota(root.path(), "/a/b"), 0.5);
}

// What `taskset` does: a thread's affinity mask, inherited by the threads it makes, bounds
// the count whatever the machine has.
TEST(ProcessInfo, FollowsTheAffinityMask) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
    ASSERT_FALSE(cpus.empty());
    EXPECT_EQ(ProcessInfo::affinityProcessorCount(), static_cast<int>(cpus.size()));
    const int all = ProcessInfo::activeProcessorCount();  // lower still under a cgroup quota
    EXPECT_LE(all, static_cast<int>(cpus.size()));

    for (const std::size_t wanted : {std::size_t{1}, std::size_t{2}}) {
        if (wanted > cpus.size()) continue;
        int seen = 0, inherited = 0;
        // The mask is set in a thread of its own, so the test's thread keeps its full mask for the
        // next round.
        std::thread([&] {
            cpu_set_t some;
            CPU_ZERO(&some);
            for (std::size_t i = 0; i < wanted; ++i) CPU_SET(cpus[i], &some);
            ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
            seen = ProcessInfo::activeProcessorCount();
            std::thread([&] { inherited = ProcessInfo::activeProcessorCount(); }).join();
        }).join();
        // With a quota that leaves `all` at 1, two allowed processors still count as 1.
        EXPECT_EQ(seen, std::min(all, static_cast<int>(wanted)));
        EXPECT_EQ(inherited, seen);
    }
}

}  // namespace
}  // namespace reelkeep::platform
