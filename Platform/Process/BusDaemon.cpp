/*
 * Launches dbus-daemon on a socket in a fresh folder and takes the address line it prints as the
 * sign that it listens. start goes from folder to process to address, and a failure at one step
 * undoes the earlier ones. The finished object keeps all three until stop ends the process and
 * removes the folder.
 */
#include "Platform/Process/BusDaemon.h"

#include <poll.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace reelkeep::platform {

namespace {

// Makes a new private folder for the socket; empty on failure.
std::string makePrivateFolder() {
    std::string base = "/tmp";
    if (const char* tmp = std::getenv("TMPDIR"); tmp && tmp[0] == '/') base = tmp;
    // The socket path must fit sockaddr_un; fall back to /tmp when $TMPDIR is too long.
    const std::size_t room = sizeof(sockaddr_un{}.sun_path) - sizeof("/reelkeep-XXXXXX/bus");
    // On Linux sun_path has 108 bytes and the suffix takes 21 with its terminating null, so room
    // is 87: a base of 87 characters just fits, one of 88 falls back.
    if (base.size() > room) base = "/tmp";
    std::string pattern = base + "/reelkeep-XXXXXX";
    if (!::mkdtemp(pattern.data())) return {};
    return pattern;
}

void removeFolder(const std::string& folder) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// Reads the first line that the daemon prints, its address, printed once it listens.
std::string readAddress(int fd, ChildProcess& daemon) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + BusDaemon::kStartTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd polled{fd, POLLIN, 0};
        const int ready = ::poll(&polled, 1, 100);
        if (ready < 0 && errno != EINTR) return {};
        if (ready <= 0) {
            if (daemon.hasEnded()) return {};
            continue;
        }
        char buffer[256];
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        // Zero is end of file: the output closed before a whole line came, and the partial text is
        // dropped.
        if (count <= 0) return {};
        line.append(buffer, static_cast<std::size_t>(count));
        if (const std::size_t end = line.find('\n'); end != std::string::npos) {
            line.resize(end);
            return line;
        }
    }
    return {};
}

}  // namespace

std::unique_ptr<BusDaemon> BusDaemon::start(const std::string& daemonPath, std::string& error) {
    std::string folder = makePrivateFolder();
    if (folder.empty()) {
        error = std::string("cannot make a folder for the private bus: ") + std::strerror(errno);
        return nullptr;
    }
    ChildProcess::Launch launch;
    launch.program = daemonPath;
    // --nofork keeps the daemon in the very process that ChildProcess holds, so stopping that
    // process stops the bus; descriptor 1 is the pipe read below.
    launch.arguments = {"--session", "--nofork", "--address=unix:path=" + folder + "/bus",
                        "--print-address=1"};
    launch.pipeStandardOutput = true;
    std::unique_ptr<ChildProcess> daemon = ChildProcess::start(launch, error);
    if (!daemon) {
        removeFolder(folder);
        return nullptr;
    }
    std::string address = readAddress(daemon->standardOutput(), *daemon);
    if (address.empty()) {
        // Worked out before stop(), which would make a daemon that is merely late look like one
        // ended by a signal.
        const std::string why =
            daemon->hasEnded()
                ? daemon->howItEnded()
                : "it printed no address within " + std::to_string(kStartTimeout.count()) + " s";
        daemon->stop();
        error = "the private bus (" + daemonPath + ") did not start: " + why;
        removeFolder(folder);
        return nullptr;
    }
    return std::unique_ptr<BusDaemon>(
        new BusDaemon(std::move(folder), std::move(daemon), std::move(address)));
}

BusDaemon::~BusDaemon() { stop(); }

void BusDaemon::stop() {
    // The daemon goes first because its socket lies in the folder. The cleared members let a
    // second call, such as the destructor's, do nothing.
    if (daemon_) daemon_->stop();
    daemon_.reset();
    if (!folder_.empty()) removeFolder(folder_);
    folder_.clear();
}

}  // namespace reelkeep::platform
