#include "Platform/Operations/OperationQueue.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "Platform/Foundation/ProcessInfo.h"
#include "Platform/Operations/Operation.h"

namespace reelkeep::platform {

// The queue's state, shared with its workers and reachable from its operations' hooks, so that
// it outlives the queue while operations still run.
struct OperationQueue::Core : std::enable_shared_from_this<Core> {
    // Waiting operations in the order they start: highest priority first, then queue order.
    using WaitingKey = std::pair<int, std::uint64_t>;  // (-priority, sequence)

    struct Running {
        std::shared_ptr<Operation> operation;
        std::thread::id worker;
        bool inStart = true;  // the worker has not yet returned from start()
    };

    mutable std::mutex mutex;
    mutable std::condition_variable idle;  // notified whenever nothing runs or waits
    // Guarded by mutex.
    int maxConcurrent = OperationQueueDefaultMaxConcurrentOperationCount;
    std::map<WaitingKey, std::shared_ptr<Operation>> waiting;
    std::map<std::uint64_t, Running> running;
    std::uint64_t nextSequence = 0;
    bool closed = false;

    std::size_t limit() const {
        if (maxConcurrent >= 0) return static_cast<std::size_t>(maxConcurrent);
        return static_cast<std::size_t>(ProcessInfo::activeProcessorCount());
    }

    void notifyIfIdle() {
        if (waiting.empty() && running.empty()) idle.notify_all();
    }

    // Moves waiting operations into free slots. With keepOne, the first is returned for the
    // calling worker to run; the others get workers of their own.
    std::shared_ptr<Operation> startWaiting(bool keepOne) {
        std::shared_ptr<Operation> kept;
        while (!closed && !waiting.empty() && running.size() < limit()) {
            auto node = waiting.extract(waiting.begin());
            std::shared_ptr<Operation> operation = node.mapped();
            Running& entry = running[operation->sequence_];
            entry.operation = operation;
            if (keepOne && !kept) {
                entry.worker = std::this_thread::get_id();
                kept = std::move(operation);
                continue;
            }
            try {
                std::thread worker(&Core::work, shared_from_this(), operation);
                entry.worker = worker.get_id();
                worker.detach();
            } catch (const std::system_error&) {
                // No thread to be had now: the operation waits for the next chance.
                running.erase(operation->sequence_);
                waiting.insert(std::move(node));
                break;
            }
        }
        return kept;
    }

    // A worker's life: run operations while there are any for it.
    static void work(std::shared_ptr<Core> core, std::shared_ptr<Operation> operation) {
        while (operation) {
            operation->executing_.store(true);
            if (operation->isCancelled()) {
                // Cancelled between being taken and being begun: it ends without starting.
                operation->finish();
            } else {
                operation->start();
            }
            std::unique_lock lock(core->mutex);
            auto entry = core->running.find(operation->sequence_);
            if (entry != core->running.end()) entry->second.inStart = false;
            operation = core->startWaiting(true);
        }
    }

    void operationDidFinish(std::uint64_t sequence) {
        std::shared_ptr<Operation> finished;
        std::unique_lock lock(mutex);
        auto entry = running.find(sequence);
        if (entry == running.end()) return;
        // On its own worker, within start(), the worker itself takes the next operation.
        bool onItsWorker =
            entry->second.inStart && entry->second.worker == std::this_thread::get_id();
        finished = std::move(entry->second.operation);
        running.erase(entry);
        if (!onItsWorker) startWaiting(false);
        notifyIfIdle();
        lock.unlock();
    }

    void operationWasCancelled(WaitingKey key) {
        std::shared_ptr<Operation> cancelled;
        std::unique_lock lock(mutex);
        auto entry = waiting.find(key);
        if (entry == waiting.end()) return;
        cancelled = std::move(entry->second);
        waiting.erase(entry);
        {
            std::lock_guard hooks(cancelled->hooksMutex_);
            cancelled->onCancel_ = nullptr;
            cancelled->onFinish_ = nullptr;
            cancelled->finished_.store(true);
        }
        notifyIfIdle();
        lock.unlock();
    }
};

OperationQueue::OperationQueue() : core_(std::make_shared<Core>()) {}

OperationQueue::~OperationQueue() {
    std::map<Core::WaitingKey, std::shared_ptr<Operation>> abandoned;
    std::lock_guard lock(core_->mutex);
    core_->closed = true;
    abandoned.swap(core_->waiting);
    core_->notifyIfIdle();
    // abandoned is released after the lock: an operation's destructor may do anything.
}

void OperationQueue::addOperation(std::shared_ptr<Operation> operation) {
    if (!operation || operation->queued_.exchange(true)) return;
    std::unique_lock lock(core_->mutex);
    if (core_->closed) return;
    std::uint64_t sequence = core_->nextSequence++;
    Core::WaitingKey key{-operation->queuePriority(), sequence};
    operation->sequence_ = sequence;
    std::weak_ptr<Core> weakCore = core_;
    {
        std::lock_guard hooks(operation->hooksMutex_);
        operation->onCancel_ = [weakCore, key] {
            if (auto core = weakCore.lock()) core->operationWasCancelled(key);
        };
        operation->onFinish_ = [weakCore, sequence] {
            if (auto core = weakCore.lock()) core->operationDidFinish(sequence);
        };
    }
    core_->waiting.emplace(key, operation);
    lock.unlock();
    // A cancel that came before the hook was set would have found no hook: look again.
    if (operation->isCancelled()) operation->cancel();
    lock.lock();
    core_->startWaiting(false);
}

int OperationQueue::maxConcurrentOperationCount() const {
    std::lock_guard lock(core_->mutex);
    return core_->maxConcurrent;
}

void OperationQueue::setMaxConcurrentOperationCount(int count) {
    std::lock_guard lock(core_->mutex);
    core_->maxConcurrent = count < 0 ? OperationQueueDefaultMaxConcurrentOperationCount : count;
    core_->startWaiting(false);
}

std::vector<std::shared_ptr<Operation>> OperationQueue::operations() const {
    std::vector<std::pair<std::uint64_t, std::shared_ptr<Operation>>> all;
    {
        std::lock_guard lock(core_->mutex);
        for (const auto& [sequence, entry] : core_->running)
            all.emplace_back(sequence, entry.operation);
        for (const auto& [key, operation] : core_->waiting) all.emplace_back(key.second, operation);
    }
    std::sort(all.begin(), all.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::shared_ptr<Operation>> result;
    result.reserve(all.size());
    for (auto& [sequence, operation] : all) result.push_back(std::move(operation));
    return result;
}

std::size_t OperationQueue::operationCount() const {
    std::lock_guard lock(core_->mutex);
    return core_->running.size() + core_->waiting.size();
}

void OperationQueue::waitUntilAllOperationsAreFinished() const {
    std::unique_lock lock(core_->mutex);
    core_->idle.wait(lock, [this] { return core_->waiting.empty() && core_->running.empty(); });
}

}  // namespace reelkeep::platform
