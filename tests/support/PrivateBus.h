// PrivateBus: a D-Bus session bus of a test's own: a dbus-daemon listening in a temporary
// directory, ready when the constructor returns, killed when the object goes.
//
// Threads: make and destroy it on one thread; address() may be read from any.
#pragma once

#include <sys/types.h>

#include <string>

#include "tests/support/TemporaryDirectory.h"

namespace reelkeep::test {

class PrivateBus {
  public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool isRunning() const { return !address_.empty(); }
    // The address that clients connect to (as the daemon printed it); empty when it failed.
    const std::string& address() const { return address_; }
    // Points this process's DBUS_SESSION_BUS_ADDRESS (and so every program it starts) at this
    // bus. Call it before other threads run.
    void exportAddress() const;

  private:
    TemporaryDirectory directory_;
    pid_t pid_ = 0;
    std::string address_;
};

}  // namespace reelkeep::test
