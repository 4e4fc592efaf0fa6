// OperationQueue: runs Operations on worker threads of its own, at most a maximum number at once,
// the waiting operation of highest priority first and, among equal priorities, the one queued
// first.
//
// Workers are started when there is work and end when there is none; an operation never runs
// on the thread that queued it. The maximum can change at any time: raising it starts waiting
// operations at once, lowering it lets running ones end. Destroying the queue abandons its
// waiting operations (they never start) and does not wait for running ones, which end on their
// workers.
//
// Ownership: the queue shares each operation with whoever else holds it, and lets go of it when
// it has finished (or was cancelled while waiting).
//
// Threads: every method is safe from any thread, also from within an operation.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace reelkeep::platform {

class Operation;

// The maximum that means "as many as the machine has processors".
inline constexpr int OperationQueueDefaultMaxConcurrentOperationCount = -1;

class OperationQueue {
  public:
    OperationQueue();
    ~OperationQueue();
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    // Queues the operation under its current priority. An operation already cancelled is
    // finished without starting; one already given to a queue, or null, is ignored.
    void addOperation(std::shared_ptr<Operation> operation);

    // 0 lets nothing start; a negative value means the default.
    int maxConcurrentOperationCount() const;
    void setMaxConcurrentOperationCount(int count);

    // The running and waiting operations, in the order in which they were queued.
    std::vector<std::shared_ptr<Operation>> operations() const;
    std::size_t operationCount() const;

    // Blocks until no operation runs or waits. Never call it from one of this queue's operations.
    void waitUntilAllOperationsAreFinished() const;

  private:
    struct Core;
    std::shared_ptr<Core> core_;
};

}  // namespace reelkeep::platform
