#include "Platform/Process/TaskGroup.h"

#include <signal.h>

namespace reelkeep::platform {

Task::Result TaskGroup::run(const std::string& program, const std::vector<std::string>& arguments,
                            Task::Options options) {
    options.group = this;
    options.watchdog = watchdog_;
    return Task::run(program, arguments, options);
}

void TaskGroup::end() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    // Every member is unreaped (it leaves before it is reaped), so each process group id is
    // still ours.
    for (const pid_t tool : running_) ::kill(-tool, SIGKILL);
}

bool TaskGroup::hasEnded() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

bool TaskGroup::join(pid_t tool) {
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    running_.insert(tool);
    return true;
}

bool TaskGroup::leave(pid_t tool) {
    std::lock_guard lock(mutex_);
    running_.erase(tool);
    return ended_;
}

}  // namespace reelkeep::platform
