/*
 * Starts the first executable dbus-daemon it finds; when there is none or it fails to start,
 * daemon_ stays null and address() is empty.
 */
#include "tests/support/PrivateBus.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

namespace reelkeep::test {

namespace {

const char* daemonPath() {
    for (const char* path : {"/usr/bin/dbus-daemon", "/bin/dbus-daemon"}) {
        if (::access(path, X_OK) == 0) return path;
    }
    return nullptr;
}

}  // namespace

PrivateBus::PrivateBus() {
    const char* daemon = daemonPath();
    if (!daemon) return;
    std::string error;
    daemon_ = platform::BusDaemon::start(daemon, error);
    if (!daemon_) std::fprintf(stderr, "PrivateBus: %s\n", error.c_str());
}

const std::string& PrivateBus::address() const {
    // Static, because a reference to it is returned.
    static const std::string none;
    return daemon_ ? daemon_->address() : none;
}

// Replaces an inherited address, with an empty one when no daemon runs.
void PrivateBus::exportAddress() const {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address().c_str(), 1);
}

}  // namespace reelkeep::test
