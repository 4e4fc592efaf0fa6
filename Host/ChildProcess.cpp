/*
 * Starts a program with fork and exec, and later polls, stops and reaps it. A pipe that closes at
 * exec lets start() wait until the program is running or learn the errno that prevented it.
 * hasEnded() and stop() share ended_ and status_: once the process is reaped, its identifier is
 * neither waited for nor signalled again, since the system may give it to another process.
 */
#include "Host/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

extern char** environ;

namespace reelkeep {

namespace {

// How often stop() looks whether the program has ended.
constexpr std::chrono::milliseconds kStopPoll{20};

// The pointers of strings, ending in null, as execve takes them; valid while strings live.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> list;
    for (std::string& text : strings) list.push_back(text.data());
    list.push_back(nullptr);
    return list;
}

// This process's environment with the given variables set.
std::vector<std::string> environmentWith(
    const std::vector<std::pair<std::string, std::string>>& variables) {
    std::map<std::string, std::string> replaced(variables.begin(), variables.end());
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text(*entry);
        // "PATH=/bin" is looked up as "PATH"; an entry without an equals sign is looked up whole.
        // Entries about to be replaced are left out here, so that the old value does not stand
        // beside the new one.
        if (!replaced.count(text.substr(0, text.find('=')))) entries.push_back(text);
    }
    for (const auto& [name, value] : replaced) entries.push_back(name + "=" + value);
    return entries;
}

// In the child, between fork and exec: async-signal-safe calls only.
[[noreturn]] void becomeProgram(const char* program, char* const* argv, char* const* envp,
                                int input, int output, int error, int report, pid_t parent) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // A parent that died before prctl would never trigger the death signal, so the changed parent
    // identifier is checked once the signal is set.
    if (::getppid() != parent) ::_exit(127);  // the parent died before the line above
    // The signal mask survives exec; an inherited block on SIGTERM would keep the program from
    // seeing stop()'s request.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::dup2(input, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(error, 2) < 0) {
        // Saved first, because write may change errno.
        const int code = errno;
        [[maybe_unused]] ssize_t written = ::write(report, &code, sizeof code);
        ::_exit(127);
    }
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);  // no descriptor of ours reaches the program
    ::execve(program, argv, envp);
    // execve returns only when it fails.
    const int code = errno;
    [[maybe_unused]] ssize_t written = ::write(report, &code, sizeof code);
    ::_exit(127);
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const Launch& launch, std::string& error) {
    std::vector<std::string> argumentStrings{launch.program};
    argumentStrings.insert(argumentStrings.end(), launch.arguments.begin(), launch.arguments.end());
    std::vector<std::string> environmentStrings = environmentWith(launch.environment);
    // Built before the fork, because the child must not allocate memory.
    const std::vector<char*> argv = pointers(argumentStrings);
    const std::vector<char*> envp = pointers(environmentStrings);

    auto fail = [&](const std::string& what, int code) {
        error = "cannot start " + launch.program + ": " + what + ": " + std::strerror(code);
        return nullptr;
    };
    // Opened for both directions: it is standard input, and also the output or error when none is
    // given.
    const FileDescriptor null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null.isOpen()) return fail("/dev/null", errno);
    int ends[2];
    FileDescriptor outputRead;
    FileDescriptor outputWrite;
    if (launch.pipeStandardOutput) {
        if (::pipe2(ends, O_CLOEXEC) != 0) return fail("pipe", errno);
        outputRead.reset(ends[0]);
        outputWrite.reset(ends[1]);
    }
    // Close-on-exec is what turns a successful exec into end of file for the reader.
    if (::pipe2(ends, O_CLOEXEC) != 0) return fail("pipe", errno);
    FileDescriptor reportRead(ends[0]);
    FileDescriptor reportWrite(ends[1]);

    const int output = outputWrite.isOpen() ? outputWrite.get() : null.get();
    const int standardError = launch.standardError >= 0 ? launch.standardError : null.get();
    // Taken before the fork, so that the child can compare it with getppid().
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return fail("fork", errno);
    if (pid == 0) {
        becomeProgram(launch.program.c_str(), argv.data(), envp.data(), null.get(), output,
                      standardError, reportWrite.get(), parent);
    }
    // The parent's own write end must close before the read below, or end of file would never come
    // and start() would hang.
    reportWrite.reset();
    outputWrite.reset();
    // The report pipe closes at exec; anything read from it is the errno of a failed start.
    int code = 0;
    ssize_t count = 0;
    do {
        count = ::read(reportRead.get(), &code, sizeof code);
    } while (count < 0 && errno == EINTR);
    // A whole int means that the setup or execve failed; a missing program, for example, sends
    // ENOENT. End of file gives 0 and means success.
    if (count == static_cast<ssize_t>(sizeof code)) {
        // Reaps the failed child, so that no zombie is left.
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return fail("exec", code);
    }
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid, std::move(outputRead)));
}

ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::hasEnded() {
    if (ended_) return true;
    int status = 0;
    const pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
    // waitpid gives 0 while the program runs. ECHILD means there is nothing left to reap, so it
    // also counts as ended, with status 0.
    if (reaped == pid_ || (reaped < 0 && errno == ECHILD)) {
        ended_ = true;
        status_ = status;
    }
    return ended_;
}

std::string ChildProcess::howItEnded() const {
    if (!ended_) return "still running";
    if (WIFEXITED(status_)) return "exit status " + std::to_string(WEXITSTATUS(status_));
    if (WIFSIGNALED(status_)) return "signal " + std::to_string(WTERMSIG(status_));
    return "unknown end";
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
    // This call also reaps a program that has already ended, so no signal goes to an identifier
    // that is no longer ours.
    if (hasEnded()) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    // With the default 3000 ms and a 20 ms pause, this looks at most about 150 times; a grace of
    // zero goes straight to SIGKILL.
    while (std::chrono::steady_clock::now() < deadline) {
        if (hasEnded()) return;
        std::this_thread::sleep_for(kStopPoll);
    }
    ::kill(pid_, SIGKILL);
    int status = 0;
    // Waiting without a limit is acceptable here because SIGKILL cannot be caught or ignored; an
    // interrupted wait is repeated.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    ended_ = true;
    status_ = status;
}

}  // namespace reelkeep
