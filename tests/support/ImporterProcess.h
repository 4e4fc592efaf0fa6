// ImporterProcess: one importer daemon started for a test on a given bus (a ChildProcess),
// stopped (SIGTERM, then SIGKILL after a grace period) when the object goes. It may get more
// environment variables
// ("NAME=value") and a file for its standard error (its log); by default it writes to ours.
//
// Threads: one thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Process/ChildProcess.h"

namespace reelkeep::test {

class ImporterProcess {
  public:
    ImporterProcess(const std::string& program, const std::string& busAddress,
                    const std::vector<std::string>& environment = {},
                    const std::string& logFile = {});
    ~ImporterProcess();
    ImporterProcess(const ImporterProcess&) = delete;
    ImporterProcess& operator=(const ImporterProcess&) = delete;

    // Its process id; 0 when it did not start or once terminate() has reaped it.
    pid_t pid() const;
    // Sends SIGTERM and waits up to timeout; the exit status, or nothing when it did not exit
    // normally in time (it is then killed).
    std::optional<int> terminate(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // True while the process has not ended.
    bool isRunning();

  private:
    std::unique_ptr<platform::ChildProcess> process_;
};

}  // namespace reelkeep::test
