// Task: runs an external program to its end and collects what it writes to standard output
// (and, where asked, to standard error).
//
// The program is started by ChildProcess::spawn (posix_spawn, no shell, no search path) in a
// process group of its own, with standard input from /dev/null, the default signal dispositions
// and an empty signal mask, and no file descriptor of ours beyond standard input, output and
// error. Its
// whole output is read before it is reaped. A program that has not ended when the watchdog
// expires, or that writes more standard output than the caller's limit, is killed with its
// process group, and the run counts as one without output. A run in a TaskGroup is known to
// the group while it runs, so that the group can end it (see TaskGroup).
//
// Threads: any thread; runs may go on in many threads at once. Blocks the caller until the
// program has ended (or has been ended).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace reelkeep::platform {

class TaskGroup;

class Task {
  public:
    enum class StandardError {
        Inherit,          // the program writes to our standard error
        MergeWithOutput,  // into the same pipe as its standard output
        Discard,          // to /dev/null
        Capture,          // into a pipe of its own: Result::errorOutput
    };

    // How long a tool may run. Generous: ffprobe and ffmpeg reading one picture from a long or
    // remote file may take many seconds, and a hung one must still not hold its worker forever.
    static constexpr std::chrono::milliseconds DefaultWatchdog{std::chrono::seconds(60)};
    // How much captured standard error is kept; the program may write more, which is read and
    // dropped (a chatty tool is not a failed one).
    static constexpr std::size_t kErrorOutputKept = 64 * 1024;

    struct Options {
        StandardError standardError = StandardError::Inherit;
        std::chrono::milliseconds watchdog = DefaultWatchdog;
        // Most bytes of standard output taken; a program that writes more is ended.
        std::size_t outputLimit = std::numeric_limits<std::size_t>::max();
        // Borrowed; must outlive the run. Null: the run belongs to no group.
        TaskGroup* group = nullptr;
    };

    struct Result {
        std::vector<std::uint8_t> output;  // everything the program wrote; empty when it was ended
        std::vector<std::uint8_t> errorOutput;  // with Capture: the first kErrorOutputKept bytes
        int exitStatus = -1;    // the exit code; -1 when it did not exit normally or never ran
        int signal = 0;         // the signal that ended it, when one did
        bool launched = false;  // the program was started
        bool timedOut = false;  // the watchdog killed it
        bool outputExceeded = false;  // it wrote more than outputLimit and was killed
        bool groupEnded = false;      // its group was ended (before or while it ran)
    };

    // Runs program (an absolute path) with the given arguments (not counting the program name,
    // which becomes argv[0]). A program that cannot be started, or whose group has ended, gives
    // a result with launched false and no output.
    static Result run(const std::string& program, const std::vector<std::string>& arguments,
                      const Options& options);
    static Result run(const std::string& program, const std::vector<std::string>& arguments) {
        return run(program, arguments, Options{});
    }
};

}  // namespace reelkeep::platform
