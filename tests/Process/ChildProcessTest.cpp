// The one launcher of programs: what a started program gets (by either way of starting it),
// how it ends, and that a long-running one never outlives the thread that started it.
#include "Platform/Process/ChildProcess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "Platform/Process/FileDescriptor.h"

namespace reelkeep::platform {
namespace {

using namespace std::chrono_literals;

// Standard output of a started program, read to its end.
std::string outputOf(ChildProcess::Launch launch) {
    launch.pipeStandardOutput = true;
    std::string error;
    const auto child = ChildProcess::start(launch, error);
    if (!child) return "cannot start: " + error;
    std::string text;
    char buffer[4096];
    ssize_t count = 0;
    while ((count = ::read(child->standardOutput(), buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(count));
    return text;
}

TEST(ChildProcessTest, AProgramGetsNullInputAClearMaskItsVariablesAndNoStrayDescriptors) {
    // The importers block SIGTERM in every thread and hold bus sockets and pipes.
    sigset_t terminate, previous;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &terminate, &previous);
    const int stray = ::dup(1);  // no close-on-exec
    for (const bool endsWithParent : {true, false}) {
        SCOPED_TRACE(endsWithParent ? "fork" : "posix_spawn");
        ChildProcess::Launch launch;
        launch.program = "/bin/sh";
        launch.arguments = {"-c",
                            "read line; echo \"in=$? $REELKEEP_CHILD_TEST\"; "
                            "grep SigBlk /proc/self/status; ls /proc/self/fd | wc -l; "
                            "ps -o pgid= -p $$ | tr -d ' '; echo $$"};
        launch.environment = {{"REELKEEP_CHILD_TEST", "given"}};
        launch.endsWithParent = endsWithParent;
        const std::string text = outputOf(launch);
        // read fails at the end of /dev/null; ls sees 0, 1, 2 and its own listing.
        EXPECT_EQ(text.substr(0, text.find("SigBlk")), "in=1 given\n");
        EXPECT_NE(text.find("SigBlk:\t0000000000000000\n4\n"), std::string::npos) << text;
        // The last two lines: its process group and its process id, the same.
        const std::size_t last = text.rfind('\n', text.size() - 2);
        const std::size_t before = text.rfind('\n', last - 1);
        EXPECT_EQ(text.substr(before + 1, last - before - 1),
                  text.substr(last + 1, text.size() - last - 2))
            << text;
    }
    ::close(stray);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

TEST(ChildProcessTest, HowItEndsAndWhatCannotStart) {
    for (const bool endsWithParent : {true, false}) {
        SCOPED_TRACE(endsWithParent ? "fork" : "posix_spawn");
        std::string error;
        ChildProcess::Launch launch;
        launch.program = "/bin/sh";
        launch.arguments = {"-c", "exit 3"};
        launch.endsWithParent = endsWithParent;
        auto exits = ChildProcess::start(launch, error);
        ASSERT_TRUE(exits) << error;
        while (!exits->hasEnded()) std::this_thread::sleep_for(5ms);
        EXPECT_EQ(exits->howItEnded(), "exit status 3");
        EXPECT_EQ(exits->exitStatus(), 3);

        // One that ignores SIGTERM is killed once the grace is over.
        launch.arguments = {"-c", "trap '' TERM; echo ready; while :; do sleep 1; done"};
        launch.pipeStandardOutput = true;
        auto stubborn = ChildProcess::start(launch, error);
        ASSERT_TRUE(stubborn) << error;
        char ready[6] = {};
        ASSERT_EQ(::read(stubborn->standardOutput(), ready, sizeof ready), 6);
        stubborn->stop(100ms);
        EXPECT_EQ(stubborn->howItEnded(), "signal 9");
        EXPECT_FALSE(stubborn->exitStatus());

        launch.program = "/nonexistent/program";
        EXPECT_FALSE(ChildProcess::start(launch, error));
        EXPECT_NE(error.find("/nonexistent/program"), std::string::npos) << error;
        EXPECT_NE(error.find("No such file"), std::string::npos) << error;
        launch.program = "relative/program";
        EXPECT_EQ(ChildProcess::spawn(launch, error), 0);
    }
}

TEST(ChildProcessTest, ALongRunningProgramEndsWithTheThreadThatStartedIt) {
    std::unique_ptr<ChildProcess> child;
    std::string error;
    std::thread starter([&] {
        ChildProcess::Launch launch;
        launch.program = "/bin/sleep";
        launch.arguments = {"30"};
        child = ChildProcess::start(launch, error);
    });
    starter.join();
    ASSERT_TRUE(child) << error;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!child->hasEnded() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(child->howItEnded(), "signal 15");
}

}  // namespace
}  // namespace reelkeep::platform
