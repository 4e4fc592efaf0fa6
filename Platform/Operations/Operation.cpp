#include "Platform/Operations/Operation.h"

namespace reelkeep::platform {

Operation::~Operation() = default;

void Operation::cancel() {
    cancelled_.store(true);
    std::function<void()> hook;
    {
        std::lock_guard lock(hooksMutex_);
        hook = onCancel_;
    }
    if (hook) hook();
}

void Operation::start() {
    main();
    finish();
}

void Operation::finish() {
    // The queue may drop its reference inside the hook; stay alive until this call returns.
    std::shared_ptr<Operation> self = weak_from_this().lock();
    std::function<void()> hook;
    {
        std::lock_guard lock(hooksMutex_);
        if (finished_.load()) return;
        executing_.store(false);
        finished_.store(true);
        hook = std::move(onFinish_);
        onFinish_ = nullptr;
        onCancel_ = nullptr;
    }
    if (hook) hook();
}

}  // namespace reelkeep::platform
