// RunningApplication: one running program under a bundle identifier, that is one connection
// that owns or queues for the identifier's bus name on the session bus.
//
// The lookups ask the bus afresh every time, through the shared Application's connection; with
// no Application running they find nothing.
//
// Threads: a RunningApplication is a plain value. The lookups are safe from any thread: off the
// main thread they are handed to the main thread and the caller waits.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace reelkeep::platform {

class RunningApplication {
  public:
    RunningApplication(std::string uniqueName, pid_t processIdentifier)
        : uniqueName_(std::move(uniqueName)), processIdentifier_(processIdentifier) {}

    // The connection's unique bus name (":1.42").
    const std::string& uniqueName() const { return uniqueName_; }
    // 0 when the bus did not tell.
    pid_t processIdentifier() const { return processIdentifier_; }

    // The programs running under bundleIdentifier in launch order: the primary owner of the
    // name first, the newest queued owner last. Empty when none runs.
    static std::vector<RunningApplication> runningApplicationsWithBundleIdentifier(
        const std::string& bundleIdentifier);
    // The process id of the last one listed, the program that events for bundleIdentifier go
    // to; 0 when none runs.
    static pid_t processIdentifierForBundleIdentifier(const std::string& bundleIdentifier);
    // True when a connection other than this application's owns or queues for the name; a
    // program that must run alone asks this once it has started.
    static bool isRunningElsewhere(const std::string& bundleIdentifier);

  private:
    std::string uniqueName_;
    pid_t processIdentifier_;
};

}  // namespace reelkeep::platform
