// TaskGroup: the tools that one owner runs, under one watchdog time, ended together when the
// owner goes (the FF importer ends its ffprobe and ffmpeg runs this way when it terminates).
//
// A Task run in the group is registered from the moment it has been started until just before
// it is reaped, so that the process group that end() kills is always one of ours and never a
// reused process id. After end(), runs in the group are refused or ended at once.
//
// Ownership: the owner holds the group (a std::shared_ptr, so that it can hand it to the
// operations that run tools); a Task borrows it for the length of its run.
// Threads: any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "Platform/Process/Task.h"

namespace reelkeep::platform {

class TaskGroup {
  public:
    explicit TaskGroup(std::chrono::milliseconds watchdog = Task::DefaultWatchdog)
        : watchdog_(watchdog) {}
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // How long each tool of the group may run.
    std::chrono::milliseconds watchdog() const { return watchdog_; }

    // Task::run in this group, with its watchdog; options.group and options.watchdog are set.
    Task::Result run(const std::string& program, const std::vector<std::string>& arguments,
                     Task::Options options);
    Task::Result run(const std::string& program, const std::vector<std::string>& arguments) {
        return run(program, arguments, Task::Options{});
    }

    // Kills the process group of every running tool (SIGKILL) and refuses runs from now on.
    // Does not wait for them: their runs end as their tools die.
    void end();
    bool hasEnded() const;

    // For Task: a started tool joins the group; false (and nothing is kept) once the group has
    // ended, and the caller then ends the tool. leave() comes before the tool is reaped and
    // says whether the group was ended meanwhile.
    bool join(pid_t tool);
    bool leave(pid_t tool);

  private:
    const std::chrono::milliseconds watchdog_;

    // Guarded by mutex_.
    mutable std::mutex mutex_;
    std::unordered_set<pid_t> running_;
    bool ended_ = false;
};

}  // namespace reelkeep::platform
