// PrivateBus: a D-Bus session bus of a test's own, the host's BusDaemon started from the
// system's dbus-daemon: ready when the constructor returns, stopped when the object goes.
//
// Threads: make and destroy it on one thread, which must outlive it; address() may be read
// from any.
#pragma once

#include <memory>
#include <string>

#include "Platform/Process/BusDaemon.h"

namespace reelkeep::test {

class PrivateBus {
  public:
    PrivateBus();
    ~PrivateBus() = default;
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool isRunning() const { return daemon_ != nullptr; }
    // The address that clients connect to (as the daemon printed it); empty when it failed.
    const std::string& address() const;
    // Points this process's DBUS_SESSION_BUS_ADDRESS (and so every program it starts) at this
    // bus. Call it before other threads run.
    void exportAddress() const;

  private:
    std::unique_ptr<platform::BusDaemon> daemon_;
};

}  // namespace reelkeep::test
