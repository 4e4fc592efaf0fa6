// BusDaemon: a D-Bus bus of one's own, for a run of the host or for a test: dbus-daemon with
// the session configuration, listening on a socket in a new private folder (mode 0700) under
// $TMPDIR or /tmp, so that no other run or program meets our events by accident.
//
// Ownership: owns the daemon and the folder; destroying the object stops the daemon and
// removes the folder.
// Threads: one thread at a time; the thread that starts it must outlive it.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "Platform/Process/ChildProcess.h"

namespace reelkeep::platform {

class BusDaemon {
  public:
    // How long the daemon may take to start listening.
    static constexpr std::chrono::seconds kStartTimeout{10};

    // Starts dbus-daemon (the program at daemonPath) and waits until it listens; null, with a
    // message in error, when it does not.
    static std::unique_ptr<BusDaemon> start(const std::string& daemonPath, std::string& error);

    ~BusDaemon();
    BusDaemon(const BusDaemon&) = delete;
    BusDaemon& operator=(const BusDaemon&) = delete;

    // The address clients connect to, as DBUS_SESSION_BUS_ADDRESS takes it.
    const std::string& address() const { return address_; }

    // Stops the daemon and removes its folder; nothing once done.
    void stop();

  private:
    BusDaemon(std::string folder, std::unique_ptr<ChildProcess> daemon, std::string address)
        : folder_(std::move(folder)), daemon_(std::move(daemon)), address_(std::move(address)) {}

    std::string folder_;
    std::unique_ptr<ChildProcess> daemon_;
    std::string address_;
};

}  // namespace reelkeep::platform
