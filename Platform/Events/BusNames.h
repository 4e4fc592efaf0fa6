// BusNames: questions to the bus daemon about its names and connections.
//
// Each question is one synchronous call on the given connection; a failed call answers as if
// there were nothing (no owners, no process).
//
// Threads: the thread that owns the connection (for the application's bus, the main thread).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

struct sd_bus;

namespace reelkeep::platform {

class BusNames {
  public:
    // The unique names of the connections that own or queue for name, the primary owner first
    // and the newest last; empty when none does.
    static std::vector<std::string> queuedOwners(sd_bus* bus, const std::string& name);
    // The process id of a connection, or 0.
    static pid_t processIdentifier(sd_bus* bus, const std::string& uniqueName);
    // The user id under which a connection runs, when the bus knows it.
    static std::optional<uid_t> userIdentifier(sd_bus* bus, const std::string& uniqueName);
};

}  // namespace reelkeep::platform
