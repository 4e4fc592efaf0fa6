#include "Platform/Process/Task.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

extern char** environ;

namespace reelkeep::platform {

namespace {

// Owns one file descriptor.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

struct FileActionsDeleter {
    void operator()(posix_spawn_file_actions_t* actions) const {
        posix_spawn_file_actions_destroy(actions);
    }
};
using FileActionsPtr = std::unique_ptr<posix_spawn_file_actions_t, FileActionsDeleter>;

struct SpawnAttributesDeleter {
    void operator()(posix_spawnattr_t* attributes) const { posix_spawnattr_destroy(attributes); }
};
using SpawnAttributesPtr = std::unique_ptr<posix_spawnattr_t, SpawnAttributesDeleter>;

int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000));
}

// Reads the pipe to its end; false when the deadline passed first.
bool readAll(int fd, std::chrono::steady_clock::time_point deadline,
             std::vector<std::uint8_t>& output) {
    std::uint8_t buffer[65536];
    for (;;) {
        int wait = millisecondsUntil(deadline);
        if (wait == 0) return false;
        pollfd polled{fd, POLLIN, 0};
        int ready = ::poll(&polled, 1, wait);
        if (ready < 0 && errno != EINTR) return true;  // nothing more can be read
        if (ready <= 0) continue;
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count > 0) {
            output.insert(output.end(), buffer, buffer + count);
        } else if (count == 0) {
            return true;
        } else if (errno != EINTR && errno != EAGAIN) {
            return true;
        }
    }
}

// Reaps the child; false when the deadline passed first.
bool reap(pid_t pid, std::chrono::steady_clock::time_point deadline, int& status) {
    int pause = 1;
    for (;;) {
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return true;
        if (done < 0 && errno != EINTR) return true;  // not ours to reap any more
        int wait = millisecondsUntil(deadline);
        if (wait == 0) return false;
        ::poll(nullptr, 0, std::min(pause, wait));
        pause = std::min(pause * 2, 50);
    }
}

void killAndReap(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

Task::Result Task::run(const std::string& program, const std::vector<std::string>& arguments,
                       StandardError standardError, std::chrono::milliseconds watchdog) {
    Result result;
    if (program.empty() || program.front() != '/') return result;

    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return result;
    FileDescriptor readEnd(ends[0]);
    FileDescriptor writeEnd(ends[1]);
    ::fcntl(readEnd.get(), F_SETFL, O_NONBLOCK);

    posix_spawn_file_actions_t actionsStorage;
    if (posix_spawn_file_actions_init(&actionsStorage) != 0) return result;
    FileActionsPtr actions(&actionsStorage);
    bool prepared =
        posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0) == 0 &&
        posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), 1) == 0;
    switch (standardError) {
        case StandardError::Inherit:
            break;
        case StandardError::MergeWithOutput:
            prepared =
                prepared && posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), 2) == 0;
            break;
        case StandardError::Discard:
            prepared = prepared && posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null",
                                                                    O_WRONLY, 0) == 0;
            break;
    }
    // Whatever another thread opened without close-on-exec stays out of the tool.
    prepared = prepared && posix_spawn_file_actions_addclosefrom_np(actions.get(), 3) == 0;

    posix_spawnattr_t attributesStorage;
    if (!prepared || posix_spawnattr_init(&attributesStorage) != 0) return result;
    SpawnAttributesPtr attributes(&attributesStorage);
    sigset_t noSignals;
    sigemptyset(&noSignals);
    // The application blocks its termination signals and may ignore others; the tool must not
    // inherit either.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD}) {
        sigaddset(&defaults, signal);
    }
    if (posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                       POSIX_SPAWN_SETSIGDEF) != 0 ||
        posix_spawnattr_setpgroup(attributes.get(), 0) != 0 ||
        posix_spawnattr_setsigmask(attributes.get(), &noSignals) != 0 ||
        posix_spawnattr_setsigdefault(attributes.get(), &defaults) != 0) {
        return result;
    }

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    int spawned =
        posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
    writeEnd.reset();  // only the child writes; its end of the pipe closing is the end of output
    if (spawned != 0) return result;
    result.launched = true;

    auto deadline = std::chrono::steady_clock::now() + watchdog;
    int status = -1;  // stays "not exited" should someone else reap the child
    if (!readAll(readEnd.get(), deadline, result.output) || !reap(pid, deadline, status)) {
        killAndReap(pid);
        result.output.clear();
        result.timedOut = true;
        return result;
    }
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    return result;
}

}  // namespace reelkeep::platform
