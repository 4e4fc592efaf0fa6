#include "Platform/Process/Task.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "Platform/Process/ChildProcess.h"
#include "Platform/Process/FileDescriptor.h"
#include "Platform/Process/TaskGroup.h"

namespace reelkeep::platform {

namespace {

int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000));
}

enum class Reading { Done, TimedOut, Exceeded };

// Reads standard output (and the captured standard error, when errorFd is open) to their ends.
// Standard output beyond limit stops the reading; standard error beyond what is kept is read
// and dropped.
Reading readOutputs(int outputFd, int errorFd, std::chrono::steady_clock::time_point deadline,
                    std::size_t limit, Task::Result& result) {
    std::uint8_t buffer[65536];
    pollfd polled[2] = {{outputFd, POLLIN, 0}, {errorFd, POLLIN, 0}};
    for (;;) {
        if (polled[0].fd < 0 && polled[1].fd < 0) return Reading::Done;
        const int wait = millisecondsUntil(deadline);
        if (wait == 0) return Reading::TimedOut;
        const int ready = ::poll(polled, 2, wait);
        if (ready < 0 && errno != EINTR) return Reading::Done;  // nothing more can be read
        if (ready <= 0) continue;
        for (pollfd& each : polled) {
            if (each.fd < 0 || each.revents == 0) continue;
            const ssize_t count = ::read(each.fd, buffer, sizeof buffer);
            if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (count <= 0) {
                each.fd = -1;  // its end; poll skips negative descriptors
                continue;
            }
            const auto size = static_cast<std::size_t>(count);
            if (each.fd == outputFd) {
                if (size > limit - std::min(limit, result.output.size())) return Reading::Exceeded;
                result.output.insert(result.output.end(), buffer, buffer + size);
            } else {
                const std::size_t room =
                    Task::kErrorOutputKept -
                    std::min(Task::kErrorOutputKept, result.errorOutput.size());
                result.errorOutput.insert(result.errorOutput.end(), buffer,
                                          buffer + std::min(room, size));
            }
        }
    }
}

// Waits until the child has exited, without reaping it (its process id stays ours); false when
// the deadline passed first.
bool waitForExit(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    int pause = 1;
    for (;;) {
        siginfo_t info{};
        const int done =
            ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (done == 0 && info.si_pid == pid) return true;
        if (done < 0 && errno != EINTR) return true;  // not ours to wait for any more
        const int wait = millisecondsUntil(deadline);
        if (wait == 0) return false;
        ::poll(nullptr, 0, std::min(pause, wait));
        pause = std::min(pause * 2, 50);
    }
}

void endProcessGroup(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
}

// Takes the child off its group's list, then reaps it; its wait status, or -1 when someone
// else reaped it. Records in result whether the group was ended meanwhile.
int leaveAndReap(pid_t pid, TaskGroup* group, Task::Result& result) {
    if (group && group->leave(pid)) result.groupEnded = true;
    int status = -1;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

}  // namespace

Task::Result Task::run(const std::string& program, const std::vector<std::string>& arguments,
                       const Options& options) {
    Result result;
    if (program.empty() || program.front() != '/') return result;
    if (options.group && options.group->hasEnded()) {
        result.groupEnded = true;
        return result;
    }

    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return result;
    FileDescriptor readEnd(ends[0]);
    FileDescriptor writeEnd(ends[1]);
    ::fcntl(readEnd.get(), F_SETFL, O_NONBLOCK);
    FileDescriptor errorReadEnd;
    FileDescriptor errorWriteEnd;
    if (options.standardError == StandardError::Capture) {
        if (::pipe2(ends, O_CLOEXEC) != 0) return result;
        errorReadEnd.reset(ends[0]);
        errorWriteEnd.reset(ends[1]);
        ::fcntl(errorReadEnd.get(), F_SETFL, O_NONBLOCK);
    }

    ChildProcess::Launch launch;
    launch.program = program;
    launch.arguments = arguments;
    launch.standardOutput = writeEnd.get();
    switch (options.standardError) {
        case StandardError::Inherit:
            launch.standardError = STDERR_FILENO;
            break;
        case StandardError::MergeWithOutput:
            launch.standardError = writeEnd.get();
            break;
        case StandardError::Discard:
            launch.standardError = ChildProcess::kNull;
            break;
        case StandardError::Capture:
            launch.standardError = errorWriteEnd.get();
            break;
    }
    // The watchdog and the group end a tool; it needs no signal at our death, and posix_spawn
    // keeps the many runs of worker threads cheap.
    launch.endsWithParent = false;
    std::string error;
    const pid_t pid = ChildProcess::spawn(launch, error);
    // Only the child writes; its ends of the pipes closing are the ends of its output.
    writeEnd.reset();
    errorWriteEnd.reset();
    if (pid == 0) return result;
    result.launched = true;
    if (options.group && !options.group->join(pid)) {
        // The group ended between the start and the joining: end the tool as the group would.
        endProcessGroup(pid);
        const int status = leaveAndReap(pid, nullptr, result);
        result.groupEnded = true;
        if (status != -1 && WIFSIGNALED(status)) result.signal = WTERMSIG(status);
        return result;
    }

    const auto deadline = std::chrono::steady_clock::now() + options.watchdog;
    const Reading reading =
        readOutputs(readEnd.get(), errorReadEnd.get(), deadline, options.outputLimit, result);
    result.outputExceeded = reading == Reading::Exceeded;
    result.timedOut =
        reading == Reading::TimedOut || (reading == Reading::Done && !waitForExit(pid, deadline));
    if (result.timedOut || result.outputExceeded) endProcessGroup(pid);
    const int status = leaveAndReap(pid, options.group, result);
    if (result.timedOut || result.outputExceeded || result.groupEnded) result.output.clear();
    if (status != -1 && WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    if (status != -1 && WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

}  // namespace reelkeep::platform
