/*
 * Starts the importer as a child process, adding the bus address and then the caller's entries to
 * its environment, and holds it through one owning pointer. That pointer is null when the start
 * failed and again after terminate(), so the other methods test it before use.
 */
#include "tests/support/ImporterProcess.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "Platform/Process/FileDescriptor.h"

namespace reelkeep::test {

ImporterProcess::ImporterProcess(const std::string& program, const std::string& busAddress,
                                 const std::vector<std::string>& extra,
                                 const std::string& logFile) {
    platform::ChildProcess::Launch launch;
    launch.program = program;
    launch.environment.emplace_back("DBUS_SESSION_BUS_ADDRESS", busAddress);
    for (const std::string& entry : extra) {
        // The split is at the first equals sign: "A=b=c" gives A the value "b=c", while a bare "A"
        // gets an empty value.
        const std::size_t equals = entry.find('=');
        launch.environment.emplace_back(
            entry.substr(0, equals), equals == std::string::npos ? "" : entry.substr(equals + 1));
    }
    launch.standardOutput = STDOUT_FILENO;
    platform::FileDescriptor log;
    if (!logFile.empty())
        log.reset(::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    // A log that cannot be opened falls back to our standard error.
    launch.standardError = log.isOpen() ? log.get() : STDERR_FILENO;
    std::string error;
    process_ = platform::ChildProcess::start(launch, error);
    if (!process_) std::fprintf(stderr, "ImporterProcess: %s\n", error.c_str());
}

ImporterProcess::~ImporterProcess() {
    if (process_) process_->stop(std::chrono::seconds(5));
}

pid_t ImporterProcess::pid() const { return process_ ? process_->processIdentifier() : 0; }

bool ImporterProcess::isRunning() { return process_ && !process_->hasEnded(); }

std::optional<int> ImporterProcess::terminate(std::chrono::milliseconds timeout) {
    if (!process_) return std::nullopt;
    process_->stop(timeout);
    // The status must be read before reset() destroys the process object that holds it.
    const std::optional<int> status = process_->exitStatus();
    process_.reset();
    return status;
}

}  // namespace reelkeep::test
