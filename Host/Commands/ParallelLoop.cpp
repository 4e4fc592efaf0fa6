/*
 * Hands out the indexes below count in batches from one shared counter, so a thread that meets
 * quick items simply takes more batches.
 */
#include "Host/Commands/ParallelLoop.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "Platform/Foundation/ProcessInfo.h"

namespace reelkeep {

void ParallelLoop::run(std::size_t count, std::size_t perThread,
                       const std::function<void(std::size_t)>& body) {
    constexpr std::size_t kMostThreads = 8, kBatch = 256;
    // With count 1000 and perThread 400 the upper bound is 1000 / 400 + 1 = 3 threads; the + 1
    // keeps that bound from falling below the lower one.
    const std::size_t threads = std::clamp<std::size_t>(
        std::min<std::size_t>(platform::ProcessInfo::activeProcessorCount(), kMostThreads), 1,
        count / std::max<std::size_t>(perThread, 1) + 1);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t begin; (begin = next.fetch_add(kBatch)) < count;)
            for (std::size_t i = begin; i < std::min(begin + kBatch, count); ++i) body(i);
    };
    std::vector<std::thread> workers;
    for (std::size_t t = 1; t < threads; ++t) workers.emplace_back(work);
    work();
    for (auto& worker : workers) worker.join();
}

}  // namespace reelkeep
