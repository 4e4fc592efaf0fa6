// Task: runs an external program to its end and collects what it writes to standard output.
//
// The program is started directly (posix_spawn, no shell, no search path) in a process group of
// its own, with standard input from /dev/null, the default signal dispositions and an empty
// signal mask, and no file descriptor of ours beyond standard input, output and error. Its
// whole output is read before it is reaped. A program that has not ended when the watchdog
// expires is killed with its process group, and the run counts as one without output.
//
// Threads: any thread; runs may go on in many threads at once. Blocks the caller until the
// program has ended (or the watchdog has ended it).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace reelkeep::platform {

class Task {
  public:
    enum class StandardError {
        Inherit,          // the program writes to our standard error
        MergeWithOutput,  // into the same pipe as its standard output
        Discard,          // to /dev/null
    };

    struct Result {
        std::vector<std::uint8_t> output;  // everything the program wrote; empty on a time-out
        int exitStatus = -1;    // the exit code; -1 when it did not exit normally or never ran
        bool launched = false;  // the program was started
        bool timedOut = false;  // the watchdog killed it
    };

    // How long a tool may run. Generous: ffprobe and ffmpeg reading one picture from a long or
    // remote file may take many seconds, and a hung one must still not hold its worker forever.
    static constexpr std::chrono::milliseconds DefaultWatchdog{std::chrono::seconds(60)};

    // Runs program (an absolute path) with the given arguments (not counting the program name,
    // which becomes argv[0]). A program that cannot be started gives a result with launched
    // false and no output.
    static Result run(const std::string& program, const std::vector<std::string>& arguments,
                      StandardError standardError = StandardError::Inherit,
                      std::chrono::milliseconds watchdog = DefaultWatchdog);
};

}  // namespace reelkeep::platform
