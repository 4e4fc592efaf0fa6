// ChildProcess: a long-running program that this process starts and stops: the private
// dbus-daemon and the importer.
//
// The program runs in a process group of its own (a Ctrl-C at the terminal reaches only us,
// and we stop our children in order), with standard input from /dev/null, an empty signal mask,
// and the environment of this process plus the given variables. It gets SIGTERM should this
// process die without stopping it, so it never outlives us.
//
// Ownership: owns the process; destroying the object stops it (see stop()).
// Threads: the thread that starts it must outlive it (the parent-death signal follows that
// thread). One thread at a time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Host/FileDescriptor.h"

namespace reelkeep {

class ChildProcess {
  public:
    // How long a program may take to end after SIGTERM before it is killed.
    static constexpr std::chrono::milliseconds kStopGrace{3000};

    struct Launch {
        std::string program;                 // absolute path
        std::vector<std::string> arguments;  // after argv[0], which is the program
        std::vector<std::pair<std::string, std::string>> environment;  // set or replaced
        bool pipeStandardOutput = false;  // else standard output goes to /dev/null
        int standardError = -1;           // a descriptor to write to; -1 for /dev/null
    };

    // Starts the program; null, with a message in error, when it cannot be run.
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

    // Sends SIGTERM, waits up to grace, then kills it, and reaps it. Nothing when it has ended.
    void stop(std::chrono::milliseconds grace = kStopGrace);

  private:
    ChildProcess(pid_t pid, FileDescriptor output) : pid_(pid), output_(std::move(output)) {}

    const pid_t pid_;
    FileDescriptor output_;
    bool ended_ = false;
    int status_ = 0;  // waitpid's status once ended_
};

}  // namespace reelkeep
