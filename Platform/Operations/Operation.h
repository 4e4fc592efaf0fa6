// Operation: one unit of work that an OperationQueue runs on one of its worker threads.
//
// A synchronous operation overrides main(): the queue calls it on a worker thread, and the
// operation has finished when main returns. An asynchronous operation overrides start()
// instead: start begins the work on a worker thread and may return before the work is done; the
// operation keeps its place among the queue's running operations until it calls finish(), which
// it may do from any thread. An operation does not look at its cancellation by itself: main or
// start tests isCancelled() where the work wants to.
//
// Ownership: the queue holds every operation it was given (std::shared_ptr) until the operation
// has finished or, while waiting, was cancelled. An asynchronous operation that uses itself after
// finish() keeps its own reference (shared_from_this()).
//
// Threads: set the priority before queueing; every other method is safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace reelkeep::platform {

// Queue priorities, numbered as the platform numbers them; any int is a priority.
inline constexpr int OperationQueuePriorityVeryLow = -8;
inline constexpr int OperationQueuePriorityLow = -4;
inline constexpr int OperationQueuePriorityNormal = 0;
inline constexpr int OperationQueuePriorityHigh = 4;
inline constexpr int OperationQueuePriorityVeryHigh = 8;

class Operation : public std::enable_shared_from_this<Operation> {
  public:
    virtual ~Operation();
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    // Read by the queue when the operation is added; a later change does not reorder it.
    int queuePriority() const { return priority_.load(); }
    void setQueuePriority(int priority) { priority_.store(priority); }

    // Marks the operation cancelled. A waiting operation leaves its queue at once and is
    // finished without ever starting; a running one goes on (its work decides).
    void cancel();
    bool isCancelled() const { return cancelled_.load(); }
    // True from the moment a worker begins the operation until it finishes.
    bool isExecuting() const { return executing_.load(); }
    bool isFinished() const { return finished_.load(); }

  protected:
    Operation() = default;

    // The work of a synchronous operation, on a worker thread. Does nothing by default.
    virtual void main() {}
    // The entry of an asynchronous operation, on a worker thread. By default runs main() and
    // then finishes; an override must call finish() once, now or later.
    virtual void start();
    // Ends the operation and frees its place in the queue. Later calls do nothing.
    void finish();

  private:
    friend class OperationQueue;

    // Any thread.
    std::atomic<int> priority_{OperationQueuePriorityNormal};
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> executing_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> queued_{false};

    // Set by the queue when it takes the operation; constant afterwards.
    std::uint64_t sequence_ = 0;

    // The queue's callbacks for a cancel while waiting and for the end. Guarded by hooksMutex_.
    std::mutex hooksMutex_;
    std::function<void()> onCancel_;
    std::function<void()> onFinish_;
};

}  // namespace reelkeep::platform
