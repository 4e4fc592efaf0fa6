/*
 * Starts a program by absolute path, learns how it ended and stops it. start adds an output pipe
 * if asked and hands over to spawn, which prepares arguments, environment and standard
 * descriptors, then picks fork and exec (for a program that must end with its parent) or
 * posix_spawn. A process id of 0 means failure all the way up, with the text in error. Afterwards
 * hasEnded and stop collect the exit status once; ended_ then keeps both from touching a process
 * id that the system may have given to another process.
 */
#include "Platform/Process/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

extern char** environ;

namespace reelkeep::platform {

namespace {

// How often stop() looks whether the program has ended.
constexpr std::chrono::milliseconds kStopPoll{20};

// The signals a program gets at their defaults: the application blocks its termination signals
// and may ignore others, and none of that must reach the program.
constexpr int kDefaultSignals[] = {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD};

// The pointers of strings, ending in null, as execve takes them; valid while strings live.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> list;
    list.reserve(strings.size() + 1);
    for (std::string& text : strings) list.push_back(text.data());
    list.push_back(nullptr);
    return list;
}

// This process's environment with the given variables set.
std::vector<std::string> environmentWith(
    const std::vector<std::pair<std::string, std::string>>& variables) {
    // The map keeps the first of two pairs with the same name: A=1 then A=2 gives A=1.
    std::map<std::string, std::string> replaced(variables.begin(), variables.end());
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text(*entry);
        // An inherited entry is dropped when its name is being set, so no name appears twice: with
        // PATH set to /opt, PATH=/bin goes and PATH=/opt is appended. An entry without '=' is
        // compared whole.
        if (!replaced.count(text.substr(0, text.find('=')))) entries.push_back(text);
    }
    for (const auto& [name, value] : replaced) entries.push_back(name + "=" + value);
    return entries;
}

// In the child, between fork and exec: async-signal-safe calls only. The three descriptors
// are final (no -1).
[[noreturn]] void becomeProgram(const char* program, char* const* argv, char* const* envp,
                                const int (&standard)[3], int report, pid_t parent) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);  // the parent died before the line above
    // Dispositions are reset before the mask is emptied, so that a signal let in by the new mask
    // cannot run one of the parent's handlers in the child. Ignored signals would otherwise stay
    // ignored across exec.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (const int signal : kDefaultSignals) ::sigaction(signal, &defaults, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int target = 0; target < 3; ++target) {
        // The copy made by dup2 has no close-on-exec flag, which is how a pipe end opened with
        // O_CLOEXEC still reaches the program as, say, descriptor 1.
        if (standard[target] != target && ::dup2(standard[target], target) < 0) {
            const int code = errno;
            [[maybe_unused]] ssize_t written = ::write(report, &code, sizeof code);
            ::_exit(127);
        }
    }
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);  // no descriptor of ours reaches the program
    ::execve(program, argv, envp);
    // execve returns only on failure. Its errno is saved before write can change it, and travels
    // to forkProgram through the report pipe.
    const int code = errno;
    [[maybe_unused]] ssize_t written = ::write(report, &code, sizeof code);
    ::_exit(127);
}

// Forks and execs, with the parent-death signal; the process id, or 0 with errno in code.
pid_t forkProgram(const char* program, char* const* argv, char* const* envp,
                  const int (&standard)[3], int& code, const char*& step) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        code = errno;
        step = "pipe";
        return 0;
    }
    FileDescriptor reportRead(ends[0]);
    FileDescriptor reportWrite(ends[1]);
    // Taken before the fork, so the child has the true parent to compare with even if that parent
    // dies at once.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        code = errno;
        step = "fork";
        return 0;
    }
    if (pid == 0) becomeProgram(program, argv, envp, standard, reportWrite.get(), parent);
    // The parent must give up its own write end, or the read below would never see end of file
    // after a successful exec.
    reportWrite.reset();
    // The report pipe closes at exec; anything read from it is the errno of a failed start.
    ssize_t count = 0;
    int reported = 0;
    do {
        count = ::read(reportRead.get(), &reported, sizeof reported);
    } while (count < 0 && errno == EINTR);
    // End of file gives count 0, so the program runs. A missing program gives a whole int holding
    // ENOENT, and the start has failed.
    if (count != static_cast<ssize_t>(sizeof reported)) return pid;
    // The failed child has to be reaped here, since its process id is not passed on and nobody
    // else could; its status adds nothing to the reported errno.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    code = reported;
    step = "exec";
    return 0;
}

// Destroys what init set up but frees no memory, because the storage is a local variable. The
// pointer is made only after init succeeds, so destroy never meets an uninitialized object.
struct FileActionsDeleter {
    void operator()(posix_spawn_file_actions_t* actions) const {
        posix_spawn_file_actions_destroy(actions);
    }
};
using FileActionsPtr = std::unique_ptr<posix_spawn_file_actions_t, FileActionsDeleter>;

struct SpawnAttributesDeleter {
    void operator()(posix_spawnattr_t* attributes) const { posix_spawnattr_destroy(attributes); }
};
using SpawnAttributesPtr = std::unique_ptr<posix_spawnattr_t, SpawnAttributesDeleter>;

// posix_spawn with the same set-up as becomeProgram, less the parent-death signal; the process
// id, or 0 with the error in code.
pid_t spawnProgram(const char* program, char* const* argv, char* const* envp,
                   const int (&standard)[3], int& code, const char*& step) {
    // One step name serves every failure here. These functions return the error number instead of
    // setting errno, hence the assignments to code.
    step = "spawn";
    posix_spawn_file_actions_t actionsStorage;
    if ((code = posix_spawn_file_actions_init(&actionsStorage)) != 0) return 0;
    FileActionsPtr actions(&actionsStorage);
    // The child performs the actions in the order they were added: the copies must precede the
    // closing of everything from 3 up, which would take their sources away.
    for (int target = 0; target < 3; ++target) {
        if (standard[target] == target) continue;
        if ((code = posix_spawn_file_actions_adddup2(actions.get(), standard[target], target)) != 0)
            return 0;
    }
    // Whatever another thread opened without close-on-exec stays out of the program.
    if ((code = posix_spawn_file_actions_addclosefrom_np(actions.get(), 3)) != 0) return 0;

    posix_spawnattr_t attributesStorage;
    if ((code = posix_spawnattr_init(&attributesStorage)) != 0) return 0;
    SpawnAttributesPtr attributes(&attributesStorage);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal : kDefaultSignals) sigaddset(&defaults, signal);
    // An attribute counts only if its flag is set, so flags and values must be changed together.
    // Process group 0 puts the program in a new group numbered by its own process id. The first
    // error ends the chain and stays in code.
    if ((code = posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETPGROUP |
                                                               POSIX_SPAWN_SETSIGMASK |
                                                               POSIX_SPAWN_SETSIGDEF)) != 0 ||
        (code = posix_spawnattr_setpgroup(attributes.get(), 0)) != 0 ||
        (code = posix_spawnattr_setsigmask(attributes.get(), &none)) != 0 ||
        (code = posix_spawnattr_setsigdefault(attributes.get(), &defaults)) != 0)
        return 0;
    pid_t pid = 0;
    code = posix_spawn(&pid, program, actions.get(), attributes.get(), argv, envp);
    return code == 0 ? pid : 0;
}

}  // namespace

pid_t ChildProcess::spawn(const Launch& launch, std::string& error) {
    // The program path becomes argv[0]. These strings must live until the start is done, as argv
    // and envp point into them, and they are built before any fork because the child may not
    // allocate memory.
    std::vector<std::string> argumentStrings{launch.program};
    argumentStrings.insert(argumentStrings.end(), launch.arguments.begin(), launch.arguments.end());
    const std::vector<char*> argv = pointers(argumentStrings);
    std::vector<std::string> environmentStrings;
    std::vector<char*> envp;
    if (!launch.environment.empty()) {
        environmentStrings = environmentWith(launch.environment);
        envp = pointers(environmentStrings);
    }
    char* const* environment = launch.environment.empty() ? environ : envp.data();

    int code = 0;
    const char* step = "";
    // Captures by reference, so it reports the code and step set last before the call.
    auto fail = [&] {
        error = "cannot start " + launch.program + ": " + step + ": " + std::strerror(code);
        return pid_t{0};
    };
    // Neither way of starting searches PATH. For "dbus-daemon" the message reads "cannot start
    // dbus-daemon: not an absolute path: No such file or directory".
    if (launch.program.empty() || launch.program.front() != '/') {
        code = ENOENT;
        step = "not an absolute path";
        return fail();
    }
    FileDescriptor null;
    int standard[3] = {launch.standardInput, launch.standardOutput, launch.standardError};
    // A negative descriptor means /dev/null, opened at most once and shared: {-1, 9, -1} with null
    // at 10 becomes {10, 9, 10}.
    for (int& fd : standard) {
        if (fd >= 0) continue;
        if (!null.isOpen()) null.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
        if (!null.isOpen()) {
            code = errno;
            step = "/dev/null";
            return fail();
        }
        fd = null.get();
    }
    const pid_t pid =
        launch.endsWithParent
            ? forkProgram(launch.program.c_str(), argv.data(), environment, standard, code, step)
            : spawnProgram(launch.program.c_str(), argv.data(), environment, standard, code, step);
    return pid > 0 ? pid : fail();
}

std::unique_ptr<ChildProcess> ChildProcess::start(const Launch& launch, std::string& error) {
    // A copy, because the pipe's write end replaces whatever standard output the caller's launch
    // names.
    Launch piped = launch;
    FileDescriptor outputRead;
    FileDescriptor outputWrite;
    if (launch.pipeStandardOutput) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            error = "cannot start " + launch.program + ": pipe: " + std::strerror(errno);
            return nullptr;
        }
        outputRead.reset(ends[0]);
        // Held by a local and not by the ChildProcess: a write end kept open here would hold off
        // end of file for whoever reads the output.
        outputWrite.reset(ends[1]);
        piped.standardOutput = outputWrite.get();
    }
    const pid_t pid = spawn(piped, error);
    if (pid == 0) return nullptr;
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid, std::move(outputRead)));
}

ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::hasEnded() {
    if (ended_) return true;
    int status = 0;
    const pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
    // With WNOHANG, 0 means still running. ECHILD means there is no such child left to wait for;
    // it counts as ended, with status left at 0.
    if (reaped == pid_ || (reaped < 0 && errno == ECHILD)) {
        ended_ = true;
        status_ = status;
    }
    return ended_;
}

std::string ChildProcess::howItEnded() const {
    // Does not look for itself: it tells what hasEnded or stop last found. exit(3) gives "exit
    // status 3", a SIGKILL gives "signal 9".
    if (!ended_) return "still running";
    if (WIFEXITED(status_)) return "exit status " + std::to_string(WEXITSTATUS(status_));
    if (WIFSIGNALED(status_)) return "signal " + std::to_string(WTERMSIG(status_));
    return "unknown end";
}

std::optional<int> ChildProcess::exitStatus() const {
    // A program ended by a signal has no exit status, so it gives nullopt just as a running one
    // does.
    if (!ended_ || !WIFEXITED(status_)) return std::nullopt;
    return WEXITSTATUS(status_);
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
    // Also reaps a program that has already ended, so that no signal goes to a stale process id.
    if (hasEnded()) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    // Returns within about one poll interval of the program's end. A grace of zero skips the loop
    // and goes straight to SIGKILL.
    while (std::chrono::steady_clock::now() < deadline) {
        if (hasEnded()) return;
        std::this_thread::sleep_for(kStopPoll);
    }
    ::kill(pid_, SIGKILL);
    int status = 0;
    // This wait may block, but SIGKILL cannot be caught or ignored; only an interrupted wait is
    // repeated.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    ended_ = true;
    status_ = status;
}

}  // namespace reelkeep::platform
