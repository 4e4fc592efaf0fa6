/*
 * Runs small system tools through Task::run and TaskGroup::run and checks the Result handed back:
 * the bytes, the exit status and the flags for launch, timeout, exceeded limit and ended group.
 * Where a test changes the process's own state, such as descriptor 2 or the signal mask, it puts
 * it back before it checks the results. Timings are loose bounds against tools that would sleep or
 * write far longer. The checks that read /proc need Linux.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Process/Task.h"
#include "Platform/Process/TaskGroup.h"
#include "tests/support/TemporaryDirectory.h"

namespace reelkeep::platform {
namespace {

using namespace std::chrono_literals;

// Built from the iterator range, so a zero byte in the output is kept and does not end the string.
std::string text(const Task::Result& result) {
    return {result.output.begin(), result.output.end()};
}

// Sets the standard error mode alone; the watchdog and the output limit keep their defaults.
Task::Result shell(const std::string& script,
                   Task::StandardError standardError = Task::StandardError::Inherit) {
    return Task::run("/bin/sh", {"-c", script}, {.standardError = standardError});
}

TEST(TaskTest, CapturesOutputLargerThanAPipeBufferWhole) {
    // The numbers with their newlines come to 1,288,895 bytes, far above the 64 KiB a Linux pipe
    // holds by default. A run that waited for the exit before reading would hang, as seq blocks on
    // the full pipe.
    Task::Result result = Task::run("/usr/bin/seq", {"1", "200000"});
    std::ostringstream expected;
    for (int i = 1; i <= 200000; ++i) expected << i << '\n';
    ASSERT_TRUE(result.launched);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(text(result), expected.str());
}

TEST(TaskTest, PassesArgumentsAsTheyAreAndReportsTheExitStatus) {
    // The "sh" after the script becomes $0, so "$@" holds the four strings after it. printf
    // repeats its format for each, which makes the empty one visible as "||". Had another shell
    // seen the arguments, $HOME and * would have been expanded.
    Task::Result result =
        Task::run("/bin/sh", {"-c", "printf '%s|' \"$@\"; exit 3", "sh", "a b", "$HOME", "", "*"});
    EXPECT_EQ(text(result), "a b|$HOME||*|");
    EXPECT_EQ(result.exitStatus, 3);
}

TEST(TaskTest, StandardErrorGoesWhereAsked) {
    struct Case {
        const char* label;
        Task::StandardError mode;
        std::string output;    // what the pipe carries
        std::string ourError;  // what reaches our standard error
        std::string captured;  // Result::errorOutput
    };
    // In the merge case both streams share one pipe and the two echo commands run in turn, so the
    // order "out", "err" is fixed.
    const Case cases[] = {
        {"inherit", Task::StandardError::Inherit, "out\n", "err\n", ""},
        {"merge", Task::StandardError::MergeWithOutput, "out\nerr\n", "", ""},
        {"discard", Task::StandardError::Discard, "out\n", "", ""},
        {"capture", Task::StandardError::Capture, "out\n", "", "err\n"},
    };
    test::TemporaryDirectory directory;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Our standard error goes to a file for the run.
        std::string errorPath = (directory.path() / c.label).string();
        // Flushed before descriptor 2 is switched, so that earlier text cannot land in the case's
        // file.
        std::fflush(stderr);
        // Keeps the real standard error open under another number, from which it is restored after
        // the run.
        int saved = ::dup(2);
        FILE* file = std::fopen(errorPath.c_str(), "w");
        ASSERT_TRUE(file);
        ::dup2(::fileno(file), 2);
        Task::Result result = shell("echo out; echo err >&2", c.mode);
        ::dup2(saved, 2);
        ::close(saved);
        std::fclose(file);

        std::ifstream written(errorPath);
        std::string ourError((std::istreambuf_iterator<char>(written)), {});
        EXPECT_EQ(text(result), c.output);
        EXPECT_EQ(ourError, c.ourError);
        EXPECT_EQ(std::string(result.errorOutput.begin(), result.errorOutput.end()), c.captured);
    }
}

TEST(TaskTest, ProgramThatCannotStartGivesAnEmptyResult) {
    test::TemporaryDirectory directory;
    std::string notExecutable = (directory.path() / "plain").string();
    // The temporary stream closes at the end of the statement, so the script is on disk before the
    // run. A file created this way has no execute permission, and that is what must stop it from
    // starting.
    std::ofstream(notExecutable) << "#!/bin/sh\necho never\n";
    struct Case {
        const char* label;
        std::string program;
    };
    // "sh" could be found through PATH, so the relative case shows that no such search is made.
    const Case cases[] = {
        {"missing", "/nonexistent/ffprobe"},
        {"relative", "sh"},
        {"empty", ""},
        {"not executable", notExecutable},
        {"a directory", directory.path().string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Task::Result result = Task::run(c.program, {"-c", "echo never"});
        EXPECT_FALSE(result.launched);
        EXPECT_TRUE(result.output.empty());
        EXPECT_EQ(result.exitStatus, -1);
    }
}

TEST(TaskTest, WatchdogKillsAHungToolAndItsOutputCountsAsNone) {
    struct Case {
        const char* label;
        std::string script;
    };
    // With exec the sleep takes the shell's place and is the tool itself. In the last case the
    // shell stays as the parent, and killing it alone would leave the sleep holding the pipe's
    // write end.
    const Case cases[] = {
        {"silent", "exec /bin/sleep 30"},
        {"wrote, then hung", "echo partial; exec /bin/sleep 30"},
        // The tool's own child holds the pipe: the whole process group goes.
        {"child holds the output", "/bin/sleep 30 & echo partial; wait"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto began = std::chrono::steady_clock::now();
        Task::Result result = Task::run("/bin/sh", {"-c", c.script}, {.watchdog = 1s});
        EXPECT_TRUE(result.launched);
        EXPECT_TRUE(result.timedOut);
        // Holds for the scripts that wrote "partial" too: what came before the timeout is dropped.
        EXPECT_TRUE(result.output.empty());
        EXPECT_EQ(result.exitStatus, -1);
        // Not a timing goal: only proof that the run did not wait for the sleep to end.
        EXPECT_LT(std::chrono::steady_clock::now() - began, 20s);
    }
}

TEST(TaskTest, ToolGetsNullInputDefaultSignalsAndNoStrayDescriptors) {
    // The importers block SIGTERM in every thread and hold bus sockets and pipes.
    sigset_t terminate, previous;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    // A blocked signal stays blocked across fork and exec. Without a reset in the child, SIGTERM,
    // number 15, would show as bit 14, and SigBlk would end in 4000.
    pthread_sigmask(SIG_BLOCK, &terminate, &previous);
    int stray = ::dup(1);  // no close-on-exec

    // With no arguments cat copies its standard input until the end, so it exits at once with
    // nothing written only if that input is empty.
    Task::Result input = Task::run("/bin/cat", {});
    Task::Result mask = Task::run("/bin/grep", {"SigBlk", "/proc/self/status"});
    Task::Result descriptors = Task::run("/bin/ls", {"/proc/self/fd"});

    ::close(stray);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    EXPECT_FALSE(input.timedOut);
    EXPECT_EQ(input.exitStatus, 0);
    EXPECT_TRUE(input.output.empty());
    EXPECT_EQ(text(mask), "SigBlk:\t0000000000000000\n");
    EXPECT_EQ(text(descriptors), "0\n1\n2\n3\n") << "3 is ls's own listing of the folder";
}

TEST(TaskTest, ManyRunsAtOnceEachGetTheirOwnOutput) {
    constexpr int Threads = 12;
    constexpr int Runs = 15;
    std::vector<std::thread> threads;
    // Sized before the threads start and indexed by thread, so each counter has one writer and
    // needs no lock.
    std::vector<int> wrong(Threads, 0);
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([t, &wrong] {
            for (int run = 0; run < Runs; ++run) {
                // Unique to the thread and the run, such as "3-7", so output that went to the
                // wrong caller cannot match.
                std::string mark = std::to_string(t) + "-" + std::to_string(run);
                Task::Result result = Task::run("/bin/echo", {mark});
                // A descriptor leaked from another thread's run shows up here.
                Task::Result descriptors = Task::run("/bin/ls", {"/proc/self/fd"});
                if (text(result) != mark + "\n" || result.exitStatus != 0 ||
                    text(descriptors) != "0\n1\n2\n3\n") {
                    ++wrong[t];
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < Threads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

TEST(TaskTest, OutputBeyondTheLimitEndsTheToolAndCountsAsNone) {
    struct Case {
        const char* label;
        std::string script;
        bool exceeded;
    };
    const Case cases[] = {
        // Would write forever; without the limit the run would never end.
        {"endless", "exec /usr/bin/yes", true},
        {"one byte too many", "/usr/bin/head -c 1048577 /dev/zero", true},
        {"exactly the limit", "/usr/bin/head -c 1048576 /dev/zero", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The limit is 1 << 20, or 1048576 bytes, and is itself allowed; one byte more exceeds it.
        // The 30 s watchdog is a backstop, and timedOut staying false shows that the limit ended
        // the tool.
        const Task::Result result =
            Task::run("/bin/sh", {"-c", c.script}, {.watchdog = 30s, .outputLimit = 1 << 20});
        EXPECT_TRUE(result.launched);
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.outputExceeded, c.exceeded);
        EXPECT_EQ(result.output.size(), c.exceeded ? 0u : std::size_t{1} << 20);
    }
    // Standard error is kept up to a bound and never ends a tool.
    const Task::Result chatty =
        shell("/usr/bin/head -c 3000000 /dev/zero >&2; echo done", Task::StandardError::Capture);
    // "done" is written after the 3,000,000 error bytes, so it arrives only if standard error is
    // still drained once the kept part is full. Otherwise head would block on the pipe.
    EXPECT_EQ(text(chatty), "done\n");
    EXPECT_EQ(chatty.errorOutput.size(), Task::kErrorOutputKept);
}

TEST(TaskTest, EndingAGroupKillsItsRunningToolsAndRefusesNewOnes) {
    test::TemporaryDirectory directory;
    const std::string pids = (directory.path() / "pids").string();
    TaskGroup group(60s);
    constexpr int Runs = 3;
    // Given its full size first, so that each thread can write its own slot without moving the
    // others.
    std::vector<Task::Result> results(Runs);
    std::vector<std::thread> threads;
    for (int i = 0; i < Runs; ++i) {
        threads.emplace_back([&, i] {
            // The tool and a child of its own, both noted, both waiting far beyond the test.
            results[i] = group.run("/bin/sh", {"-c", "/bin/sleep 300 & echo $! >> '" + pids +
                                                         "'; echo $$ >> '" + pids + "'; wait"});
        });
    }
    // Reads the file afresh on each call. Every shell appends two pids, its child's and its own,
    // so three runs give six.
    auto noted = [&] {
        std::ifstream in(pids);
        std::vector<pid_t> all;
        for (pid_t pid = 0; in >> pid;) all.push_back(pid);
        return all;
    };
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (noted().size() < 2 * Runs && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(noted().size(), 2u * Runs);

    // Must come before the joins: each thread sits in a run whose shell waits for a 300 s sleep.
    group.end();
    for (std::thread& thread : threads) thread.join();
    for (const Task::Result& result : results) {
        EXPECT_TRUE(result.groupEnded);
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.signal, SIGKILL);
        EXPECT_TRUE(result.output.empty());
    }
    // The tools' children were in their process groups: gone too (or waiting for init to reap
    // them, which is the same for us).
    for (const pid_t pid : noted()) {
        // The first three fields are the pid, the command name in brackets and the state. A stream
        // that fails to open means that the process is gone.
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string ignored, state;
        const bool running = stat >> ignored >> ignored >> state && state != "Z";
        if (running) {
            // Arguments in cmdline end with a zero byte, so reading up to the first gives the
            // program's name. The name is compared because the pid may since have passed to an
            // unrelated process.
            std::ifstream command("/proc/" + std::to_string(pid) + "/cmdline");
            std::string name;
            std::getline(command, name, '\0');
            EXPECT_NE(name, "/bin/sleep") << pid << " still runs";
        }
    }
    // The end is lasting: a later run comes back marked groupEnded without having started
    // anything.
    const Task::Result after = group.run("/bin/echo", {"never"});
    EXPECT_FALSE(after.launched);
    EXPECT_TRUE(after.groupEnded);
    EXPECT_TRUE(after.output.empty());
}

}  // namespace
}  // namespace reelkeep::platform
