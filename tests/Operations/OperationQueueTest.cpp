/*
 * Tests how the operation queue orders, limits, cancels and abandons its work, using real threads.
 * A test usually parks operations on a Gate, inspects the queue while they are held, then opens
 * the gate and waits for the queue to drain. Occupancy records how many operations overlap and
 * Journal the order they ran in; both lock, since workers and the test thread share them. These
 * helpers are captured by reference, so a test must not return while an operation can still touch
 * them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/Operations/Operation.h"
#include "Platform/Operations/OperationQueue.h"

namespace reelkeep::platform {
namespace {

using namespace std::chrono_literals;

// Long enough that only a fault makes a test wait for it.
constexpr auto Patience = 10s;

// A latch that operations wait on until the test opens it.
class Gate {
  public:
    // The flag changes under the mutex, so a waiter cannot miss the wake-up between checking it
    // and going to sleep. A gate never closes again: later waits return at once.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Returns false if the gate is still shut when Patience runs out, so a fault fails a test
    // instead of hanging it.
    bool wait() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, Patience, [this] { return open_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// Counts running operations and remembers the most seen at once.
class Occupancy {
  public:
    void enter() {
        std::lock_guard lock(mutex_);
        ++running_;
        // Updated under the same lock as the count, so even a very short overlap is recorded.
        most_ = std::max(most_, running_);
        changed_.notify_all();
    }
    void leave() {
        std::lock_guard lock(mutex_);
        --running_;
        changed_.notify_all();
    }
    // Waits for exactly this count. It suits operations held on a gate, where the number stays
    // put; a count that is only passed through could be missed.
    bool waitForRunning(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, Patience, [&] { return running_ == count; });
    }
    int running() {
        std::lock_guard lock(mutex_);
        return running_;
    }
    int most() {
        std::lock_guard lock(mutex_);
        return most_;
    }
    void resetMost() {
        std::lock_guard lock(mutex_);
        // Starts again from those still running, not from 0, because they count towards any later
        // overlap.
        most_ = running_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int running_ = 0;
    int most_ = 0;
};

// A synchronous operation that runs a function.
class BlockOperation : public Operation {
  public:
    // Sets the priority at construction, so it is in place before the operation can be queued.
    explicit BlockOperation(std::function<void()> work, int priority = OperationQueuePriorityNormal)
        : work_(std::move(work)) {
        setQueuePriority(priority);
    }

  private:
    // Only main() is overridden; start() stays with the base class, unlike in the asynchronous
    // operation further down.
    void main() override { work_(); }
    std::function<void()> work_;
};

std::shared_ptr<BlockOperation> makeOperation(std::function<void()> work,
                                              int priority = OperationQueuePriorityNormal) {
    return std::make_shared<BlockOperation>(std::move(work), priority);
}

// Records the order in which operations ran.
class Journal {
  public:
    void add(int label) {
        std::lock_guard lock(mutex_);
        labels_.push_back(label);
    }
    // Returns a copy made under the lock, so the caller can compare it while workers may still
    // add.
    std::vector<int> labels() {
        std::lock_guard lock(mutex_);
        return labels_;
    }

  private:
    std::mutex mutex_;
    std::vector<int> labels_;
};

TEST(OperationQueueTest, StartsHighestPriorityFirstAndQueueOrderAmongEquals) {
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    Gate gate;
    // Takes the only slot until the gate opens. Without it the first operations would start as
    // they were added, before the queue had the rest to choose from.
    queue.addOperation(makeOperation([&] { gate.wait(); }));

    // (label, priority) in the order queued; labels give the expected running order.
    struct Case {
        int label;
        int priority;
    };
    // The three of very high priority were queued third, seventh and tenth and must run first, in
    // that order, as 0, 1 and 2. Label 5, with the bare number 2, must come after the high ones
    // and before the normal ones.
    const std::vector<Case> queued = {
        {6, OperationQueuePriorityNormal},
        {3, OperationQueuePriorityHigh},
        {0, OperationQueuePriorityVeryHigh},
        {7, OperationQueuePriorityNormal},
        {10, OperationQueuePriorityVeryLow},
        {4, OperationQueuePriorityHigh},
        {1, OperationQueuePriorityVeryHigh},
        {9, OperationQueuePriorityLow},
        {5, 2},  // any int is a priority
        {2, OperationQueuePriorityVeryHigh},
        {8, OperationQueuePriorityNormal},
    };
    Journal journal;
    Occupancy occupancy;
    for (const Case& c : queued) {
        queue.addOperation(makeOperation(
            [&, label = c.label] {
                occupancy.enter();
                journal.add(label);
                // Stretches each operation a little, so that two running at once would overlap and
                // be counted.
                std::this_thread::sleep_for(1ms);
                occupancy.leave();
            },
            c.priority));
    }
    gate.open();
    queue.waitUntilAllOperationsAreFinished();

    EXPECT_EQ(journal.labels(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(occupancy.most(), 1) << "a maximum of 1 runs strictly one at a time";
}

TEST(OperationQueueTest, NeverRunsMoreThanTheMaximumAsItChanges) {
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(2);
    Occupancy occupancy;
    Gate gate;
    for (int i = 0; i < 12; ++i) {
        queue.addOperation(makeOperation([&] {
            occupancy.enter();
            gate.wait();
            occupancy.leave();
        }));
    }
    // Both slots must be taken before the peak is read, or the check could pass before anything
    // had started.
    ASSERT_TRUE(occupancy.waitForRunning(2));
    std::this_thread::sleep_for(20ms);  // time for a faulty queue to start a third
    EXPECT_EQ(occupancy.most(), 2);

    // Raising the maximum starts waiting operations at once, from any thread.
    std::thread([&] { queue.setMaxConcurrentOperationCount(5); }).join();
    ASSERT_TRUE(occupancy.waitForRunning(5));
    // The count covers the 5 running and the 7 still waiting.
    EXPECT_EQ(queue.operationCount(), 12u);
    EXPECT_EQ(queue.operations().size(), 12u) << "the snapshot holds running and waiting ones";

    // Lowering it lets the running ones end and starts no more than the new maximum.
    queue.setMaxConcurrentOperationCount(1);
    // Done while the five are still held, so the peak starts at 5 and any operation added on top
    // of them would raise it to 6. The gate stays open afterwards, so the remaining seven pass
    // straight through.
    occupancy.resetMost();
    gate.open();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(occupancy.most(), 5) << "nothing started beyond the five already running";
    EXPECT_EQ(queue.operationCount(), 0u);
}

TEST(OperationQueueTest, LoweredMaximumHoldsForOperationsStartedLater) {
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(4);
    Occupancy occupancy;
    Gate first;
    for (int i = 0; i < 4; ++i) {
        queue.addOperation(makeOperation([&] {
            occupancy.enter();
            first.wait();
            occupancy.leave();
        }));
    }
    ASSERT_TRUE(occupancy.waitForRunning(4));
    // Lowered while four operations still run, two more than the new maximum allows.
    queue.setMaxConcurrentOperationCount(2);
    // The later operations get a counter of their own, so the four early ones do not blur the
    // result.
    Occupancy later;
    for (int i = 0; i < 10; ++i) {
        queue.addOperation(makeOperation([&] {
            later.enter();
            std::this_thread::sleep_for(2ms);
            later.leave();
        }));
    }
    first.open();
    queue.waitUntilAllOperationsAreFinished();
    // At most, not exactly, 2: the scheduler need not make two of these short operations overlap.
    EXPECT_LE(later.most(), 2);
}

TEST(OperationQueueTest, CancelledWaitingOperationsNeverRun) {
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    Gate gate;
    Journal journal;
    // Holds the only slot, so the operations queued after it are still waiting when one is
    // cancelled.
    queue.addOperation(makeOperation([&] { gate.wait(); }));
    auto a = makeOperation([&] { journal.add(1); });
    auto b = makeOperation([&] { journal.add(2); });
    auto c = makeOperation([&] { journal.add(3); });
    auto early = makeOperation([&] { journal.add(4); });
    early->cancel();  // cancelled before it was ever queued
    for (const auto& operation : {a, b, c, early}) queue.addOperation(operation);

    // Cancels from another thread, and the join makes sure the call is over before the checks. The
    // gate is still shut, so the operation must finish without ever getting a slot.
    std::thread([&] { b->cancel(); }).join();
    EXPECT_TRUE(b->isFinished()) << "a cancelled waiting operation ends at once";
    EXPECT_TRUE(early->isFinished());
    EXPECT_FALSE(b->isExecuting());
    auto held = queue.operations();
    EXPECT_EQ(std::count(held.begin(), held.end(), b), 0);
    // Left are the one on the gate, a and c. Both cancelled ones are gone, including the one that
    // was cancelled before it was queued.
    EXPECT_EQ(held.size(), 3u);

    gate.open();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(journal.labels(), (std::vector<int>{1, 3}));
    EXPECT_TRUE(a->isFinished() && c->isFinished());
}

TEST(OperationQueueTest, CancelledRunningOperationRunsOn) {
    OperationQueue queue;
    Gate started, release;
    std::atomic<bool> sawCancel{false};
    // Declared before the block is made because the block refers to the variable itself, which is
    // filled in before the operation is queued.
    std::shared_ptr<BlockOperation> operation;
    operation = makeOperation([&] {
        started.open();
        release.wait();
        // Runs only after release opens, which is after the cancel, so the flag must read true by
        // then.
        sawCancel = operation->isCancelled();
    });
    queue.addOperation(operation);
    ASSERT_TRUE(started.wait());
    // Cancelling sets a flag that the work may look at; it neither interrupts the work nor ends
    // the executing state.
    operation->cancel();
    EXPECT_TRUE(operation->isExecuting());
    release.open();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(sawCancel);
    EXPECT_TRUE(operation->isFinished());
}

// An asynchronous operation: its work goes on in a thread of its own after start() returns,
// and it finishes from there, as the media layer's callbacks do.
class AsynchronousOperation : public Operation {
  public:
    Gate started;
    Gate release;

  private:
    void start() override {
        started.open();
        // The detached thread holds this reference, so the operation lives until finish() has
        // returned even if the queue and the test let go of it. It requires the operation to be
        // owned by a shared pointer.
        auto self = shared_from_this();
        std::thread([this, self] {
            release.wait();
            // Only this call ends the operation; the return of start() does not.
            finish();
        }).detach();
    }
};

TEST(OperationQueueTest, AsynchronousOperationHoldsItsSlotUntilItFinishes) {
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    auto asynchronous = std::make_shared<AsynchronousOperation>();
    Gate nextRan;
    queue.addOperation(asynchronous);
    queue.addOperation(makeOperation([&] { nextRan.open(); }));

    ASSERT_TRUE(asynchronous->started.wait());
    std::this_thread::sleep_for(20ms);  // time for a faulty queue to start the next one
    EXPECT_TRUE(asynchronous->isExecuting());
    EXPECT_FALSE(asynchronous->isFinished());
    // The asynchronous operation still counts although its start() may have returned long ago, and
    // the next one waits behind it.
    EXPECT_EQ(queue.operationCount(), 2u);

    asynchronous->release.open();
    // The next operation can open this gate only once the slot is free, that is, after the finish
    // from the other thread.
    EXPECT_TRUE(nextRan.wait());
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(asynchronous->isFinished());
    EXPECT_FALSE(asynchronous->isExecuting());
}

TEST(OperationQueueTest, RunsOperationsOnWorkerThreads) {
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(3);
    std::mutex mutex;
    std::vector<std::thread::id> threads;
    for (int i = 0; i < 20; ++i) {
        queue.addOperation(makeOperation([&] {
            std::lock_guard lock(mutex);
            threads.push_back(std::this_thread::get_id());
        }));
    }
    queue.waitUntilAllOperationsAreFinished();
    // Read without the lock, because all the operations that write to the list have finished by
    // now.
    ASSERT_EQ(threads.size(), 20u);
    // The thread that waits for the queue must not be used to run operations either.
    EXPECT_EQ(std::count(threads.begin(), threads.end(), std::this_thread::get_id()), 0);
}

TEST(OperationQueueTest, OperationsQueueMoreFromTheirOwnWorkers) {
    // As a completion chain does: each step queues the next from its worker.
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    Journal journal;
    // A named function, so that the block can call it again by reference; it has to outlive the
    // whole chain.
    std::function<void(int)> step = [&](int n) {
        journal.add(n);
        // The number is copied because this call's parameter is gone by the time the next
        // operation runs. The next step is queued before the current one ends, so the queue does
        // not run empty in between.
        if (n < 5) queue.addOperation(makeOperation([&, n] { step(n + 1); }));
    };
    queue.addOperation(makeOperation([&] { step(1); }));
    // The chain is never empty while it runs, so the wait covers all five steps.
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(journal.labels(), (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(OperationQueueTest, DestructionAbandonsWaitingAndDoesNotWaitForRunning) {
    auto queue = std::make_unique<OperationQueue>();
    queue->setMaxConcurrentOperationCount(1);
    Gate started, release, finished;
    std::atomic<bool> waitingRan{false};
    auto running = makeOperation([&] {
        started.open();
        release.wait();
        finished.open();
    });
    auto waiting = makeOperation([&] { waitingRan = true; });
    queue->addOperation(running);
    queue->addOperation(waiting);
    // The first operation must really be running before the queue goes, or it might be abandoned
    // as well.
    ASSERT_TRUE(started.wait());

    // The running operation is released only afterwards, so a destructor that waited for it would
    // be stuck until the gate's patience ran out.
    queue.reset();  // returns although an operation still runs
    release.open();
    // Also keeps the gates alive until the running block has got as far as its last step.
    EXPECT_TRUE(finished.wait());
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(waitingRan);
    // An abandoned operation is left as it was, unlike a cancelled one, which is marked finished.
    EXPECT_FALSE(waiting->isFinished());
}

}  // namespace
}  // namespace reelkeep::platform
