// ChildProcess: the one way this code starts another program: the tools a Task runs, the
// importers and the private dbus-daemon the host starts, and the daemons the tests start.
//
// The program is started directly (no shell, no search path) in a process group of its own (a
// Ctrl-C at the terminal reaches only us, and we end our children ourselves), with the standard
// descriptors given (/dev/null for those not given), an empty signal mask, the termination,
// pipe and child signals at their defaults, no other descriptor of ours, and this process's
// environment with the given variables set. A long-running program (endsWithParent) gets
// SIGTERM should the thread that started it end, in practice this process dying without
// stopping it, so that it never outlives us; that takes a fork and a prctl before the exec.
// Others, such as the many short tool runs of worker threads, are started by posix_spawn,
// which does not copy this process's address space.
//
// Ownership: a ChildProcess owns its process: destroying it stops it (see stop()). spawn()
// hands the process to the caller, who must reap it.
// Threads: spawn() from any thread. A ChildProcess is used by one thread at a time; with
// endsWithParent the thread that starts it must outlive it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Process/FileDescriptor.h"

namespace reelkeep::platform {

class ChildProcess {
  public:
    // How long a program may take to end after SIGTERM before it is killed.
    static constexpr std::chrono::milliseconds kStopGrace{3000};
    // A standard descriptor that the program gets as /dev/null.
    static constexpr int kNull = -1;

    struct Launch {
        std::string program;                 // absolute path
        std::vector<std::string> arguments;  // after argv[0], which is the program
        std::vector<std::pair<std::string, std::string>> environment;  // set or replaced
        // Descriptors of ours that become the program's 0, 1 and 2 (the same one may serve
        // twice); kNull for /dev/null.
        int standardInput = kNull;
        int standardOutput = kNull;
        int standardError = kNull;
        // Standard output into a pipe, whose read end standardOutput() gives (start() only).
        bool pipeStandardOutput = false;
        bool endsWithParent = true;
    };

    // Starts the program and hands it to the caller, who must reap it; its process id, or 0
    // with a message in error when it cannot be started.
    static pid_t spawn(const Launch& launch, std::string& error);

    // Starts the program as a ChildProcess; null, with a message in error, when it cannot be
    // run.
    static std::unique_ptr<ChildProcess> start(const Launch& launch, std::string& error);

    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t processIdentifier() const { return pid_; }
    // The read end of the program's standard output, when it was asked for; -1 otherwise.
    int standardOutput() const { return output_.get(); }

    // True once the program has ended (reaping it); does not wait.
    bool hasEnded();
    // "exit status N" or "signal N" once it has ended.
    std::string howItEnded() const;
    // Its exit status once it has exited by itself; nothing while it runs or when a signal
    // ended it.
    std::optional<int> exitStatus() const;

    // Sends SIGTERM, waits up to grace, then kills it, and reaps it. Nothing when it has ended.
    void stop(std::chrono::milliseconds grace = kStopGrace);

  private:
    ChildProcess(pid_t pid, FileDescriptor output) : pid_(pid), output_(std::move(output)) {}

    const pid_t pid_;
    FileDescriptor output_;
    bool ended_ = false;
    int status_ = 0;  // waitpid's status once ended_
};

}  // namespace reelkeep::platform
