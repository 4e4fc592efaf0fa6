#include "tests/support/PrivateBus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

extern char** environ;

namespace reelkeep::test {

namespace {

// How long the daemon may take to start listening.
constexpr std::chrono::seconds StartTimeout{10};

const char* daemonPath() {
    for (const char* path : {"/usr/bin/dbus-daemon", "/bin/dbus-daemon"}) {
        if (::access(path, X_OK) == 0) return path;
    }
    return nullptr;
}

// Reads the first line the daemon prints: its address, printed once it listens.
std::string readAddress(int fd) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + StartTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd polled{fd, POLLIN, 0};
        if (::poll(&polled, 1, 100) <= 0) continue;
        char c = 0;
        ssize_t count = ::read(fd, &c, 1);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return {};
        if (c == '\n') return line;
        line += c;
    }
    return {};
}

}  // namespace

PrivateBus::PrivateBus() {
    const char* daemon = daemonPath();
    if (directory_.path().empty() || !daemon) return;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;

    std::string listen = "--address=unix:path=" + (directory_.path() / "bus").string();
    std::vector<std::string> arguments = {daemon, "--session", "--nofork", listen,
                                          "--print-address=1"};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Tests block termination signals for their Application; the daemon must not inherit that.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, daemon, &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(ends[1]);
    if (spawned == 0) {
        pid_ = pid;
        address_ = readAddress(ends[0]);
    }
    ::close(ends[0]);
}

PrivateBus::~PrivateBus() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

void PrivateBus::exportAddress() const {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

}  // namespace reelkeep::test
