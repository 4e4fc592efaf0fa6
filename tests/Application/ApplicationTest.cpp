/*
 * Drives an Application through whole runs on a private session bus and checks what its delegate,
 * its timers and other threads see. In most tests a RecordingDelegate is set before run(), which
 * blocks while the launch hook starts the work under test; terminate(), from a hook, a timer or
 * another thread, ends the loop and supplies the status run() returns. Results are gathered in
 * locals captured by reference and checked once run() has returned and helper threads are joined.
 * The signal test instead starts a separate program and compares its output.
 */
#include "Platform/Application/Application.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/Application/ApplicationDelegate.h"
#include "Platform/Application/SdHandles.h"
#include "Platform/Application/Timer.h"
#include "Platform/Process/Task.h"
#include "tests/support/PrivateBus.h"

namespace reelkeep::platform {
namespace {

using namespace std::chrono_literals;

// Records the delegate calls; runs a hook of the test's at launch and at termination.
class RecordingDelegate : public ApplicationDelegate {
  public:
    std::vector<std::string> calls;
    // The hooks default to empty lambdas because calling an empty std::function would throw.
    std::function<void()> onLaunch = [] {};
    std::function<void()> onTerminate = [] {};

    void awakeFromNib() override { calls.push_back("awakeFromNib"); }
    void applicationDidFinishLaunching() override {
        // Recorded before the hook runs, so anything the hook sets off comes later in calls.
        calls.push_back("applicationDidFinishLaunching");
        onLaunch();
    }
    void applicationWillTerminate() override {
        calls.push_back("applicationWillTerminate");
        onTerminate();
    }
};

// Compared for equality, so a missing, repeated or misplaced call fails a test.
const std::vector<std::string> WholeLife = {"awakeFromNib", "applicationDidFinishLaunching",
                                            "applicationWillTerminate"};

// Asks the bus daemon which unique names hold or await the name, in the order of its reply. A
// failed call gives an empty list, which the caller's comparison then reports.
std::vector<std::string> queuedOwners(sd_bus* bus, const std::string& name) {
    sd_bus_error error{};
    sd_bus_message* reply = nullptr;
    std::vector<std::string> owners;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "ListQueuedOwners", &error, &reply, "s",
                           name.c_str()) >= 0) {
        SdBusMessagePtr owned(reply);
        char** names = nullptr;
        // The array and its strings are allocated for the caller, so each string is freed after
        // copying and the array last. A null array would crash the loop, hence the second check.
        if (sd_bus_message_read_strv(reply, &names) >= 0 && names) {
            for (char** each = names; *each; ++each) {
                owners.emplace_back(*each);
                free(*each);
            }
            free(names);
        }
    }
    sd_bus_error_free(&error);
    return owners;
}

class ApplicationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running without its bus.
        ASSERT_TRUE(bus_.isRunning());
        bus_.exportAddress();
    }

    test::PrivateBus bus_;
};

TEST_F(ApplicationTest, QueuesBehindAnEarlierOwnerAndRunsItsLifeInOrder) {
    const std::string name = "org.reelkeep.Test.Shell";
    sd_bus* raw = nullptr;
    ASSERT_GE(sd_bus_open_user(&raw), 0);
    SdBusPtr earlier(raw);
    // Flags of 0 neither allow replacement nor ask to queue, so this connection owns the name at
    // once and a later claimant cannot take it.
    ASSERT_GE(sd_bus_request_name(raw, name.c_str(), 0), 0);
    const char* earlierName = nullptr;
    // The string belongs to the bus connection, so earlier must outlive the comparison at the end.
    sd_bus_get_unique_name(raw, &earlierName);

    Application application(name);
    RecordingDelegate delegate;
    std::vector<std::string> owners;
    std::thread terminator;
    delegate.onLaunch = [&] {
        // Asked during the launch hook, while the application's connection is open and its place
        // in the queue can be seen.
        owners = queuedOwners(application.bus(), name);
        terminator = std::thread([&] { application.terminate(7); });
    };
    application.setDelegate(&delegate);

    EXPECT_EQ(application.run(), 7);
    // A std::thread destroyed while still joinable ends the whole process, so the join precedes
    // the checks.
    terminator.join();
    EXPECT_EQ(delegate.calls, WholeLife);
    EXPECT_EQ(owners, (std::vector<std::string>{earlierName, application.uniqueName()}))
        << "the newer instance waits in the queue; the earlier owner keeps the name";
}

TEST_F(ApplicationTest, TimersFireOnTheMainThreadUntilTheyGo) {
    Application application("org.reelkeep.Test.Shell");
    EXPECT_FALSE(Timer::scheduledTimer(application, 1ms, [] {})) << "no loop before run()";
    RecordingDelegate delegate;
    // Held outside the hook, as a local there would destroy the timer on return, and declared
    // after application so that both timers go before it.
    std::unique_ptr<Timer> once;
    std::unique_ptr<Timer> repeating;
    int onceFired = 0;
    int repeatFired = 0;
    int offMainThread = 0;
    delegate.onLaunch = [&] {
        // This one ends itself at its first firing.
        once = Timer::scheduledTimer(application, 1ms, [&] {
            // Counted first, because reset() destroys the timer whose callback is running; nothing
            // captured is used afterwards.
            ++onceFired;
            once.reset();
        });
        repeating = Timer::scheduledTimer(application, 2ms, [&] {
            if (!application.isMainThread()) ++offMainThread;
            // Five firings 2ms apart leave a 1ms timer time to fire again if reset() had not
            // stopped it. The exact count checked below also rules out a firing after terminate().
            if (++repeatFired == 5) application.terminate(4);
        });
        ASSERT_TRUE(once && repeating);
    };
    application.setDelegate(&delegate);
    EXPECT_EQ(application.run(), 4);
    EXPECT_EQ(onceFired, 1);
    EXPECT_EQ(repeatFired, 5);
    EXPECT_EQ(offMainThread, 0);
    EXPECT_FALSE(once);
}

TEST_F(ApplicationTest, HandsWorkToTheMainThreadInOrder) {
    Application application("org.reelkeep.Test.Shell");
    RecordingDelegate delegate;
    constexpr int Senders = 4;
    constexpr int Each = 25;
    std::vector<std::pair<int, int>> ran;  // main thread only
    int offMainThread = 0;
    bool ranAtOnce = false;
    // Starts as the wrong answer, so the test also fails if the hook never sets it.
    bool noWaitRanAtOnce = true;
    std::vector<std::thread> senders;
    std::thread terminator;
    delegate.onLaunch = [&] {
        // The loop is busy running this hook, so queueing the work and waiting for it here would
        // deadlock.
        application.performOnMainThread([&] { ranAtOnce = true; }, Application::Wait::UntilDone);
        bool later = false;
        application.performOnMainThread([&] { later = true; }, Application::Wait::No);
        noWaitRanAtOnce = later;
        for (int s = 0; s < Senders; ++s) {
            senders.emplace_back([&, s] {
                for (int i = 0; i < Each; ++i) {
                    // Odd items wait and even ones do not, which mixes both kinds within one
                    // sender's sequence.
                    auto wait = i % 2 ? Application::Wait::UntilDone : Application::Wait::No;
                    application.performOnMainThread(
                        [&, s, i] {
                            if (!application.isMainThread()) ++offMainThread;
                            ran.emplace_back(s, i);
                        },
                        wait);
                }
                // The last item, i = 24, is even and does not wait. This empty call does, so by
                // the time a sender ends its earlier items have run.
                application.performOnMainThread([] {}, Application::Wait::UntilDone);
            });
        }
        // Joining the senders in the hook itself would block the loop they wait for, so another
        // thread joins them and then terminates.
        terminator = std::thread([&] {
            for (std::thread& sender : senders) sender.join();
            application.terminate();
        });
    };
    application.setDelegate(&delegate);

    EXPECT_EQ(application.run(), 0);
    terminator.join();
    EXPECT_TRUE(ranAtOnce) << "with Wait::UntilDone on the main thread, the work runs at once";
    EXPECT_FALSE(noWaitRanAtOnce) << "without waiting, it runs from the loop";
    EXPECT_EQ(offMainThread, 0);
    ASSERT_EQ(ran.size(), static_cast<std::size_t>(Senders * Each));
    std::vector<int> next(Senders, 0);
    // Order is checked per sender only: (0,0), (2,0), (0,1) passes, while (0,1) before (0,0)
    // fails.
    for (auto [s, i] : ran) EXPECT_EQ(i, next[s]++) << "sender " << s;
}

TEST_F(ApplicationTest, RefusesHandOversOnceTheLoopHasEnded) {
    Application application("org.reelkeep.Test.Shell");
    RecordingDelegate delegate;
    std::atomic<int> handedOver{0};
    bool acceptedWhileTerminating = true;
    delegate.onLaunch = [&] { application.terminate(); };
    delegate.onTerminate = [&] {
        // A worker that sends while the application terminates must not hang.
        std::thread([&] {
            // The main thread is held in join() here, so work queued for it could not run and the
            // wait would not end; the call has to be refused instead.
            acceptedWhileTerminating = application.performOnMainThread(
                [&] { ++handedOver; }, Application::Wait::UntilDone);
        }).join();
    };
    application.setDelegate(&delegate);

    EXPECT_EQ(application.run(), 0);
    EXPECT_FALSE(acceptedWhileTerminating);
    EXPECT_FALSE(application.performOnMainThread([&] { ++handedOver; }, Application::Wait::No));
    EXPECT_EQ(handedOver, 0);
    EXPECT_EQ(delegate.calls, WholeLife);
}

TEST_F(ApplicationTest, TerminateBeforeRunEndsTheLoopAsItBegins) {
    // As a program does that finds at start-up that it must not run.
    Application application("org.reelkeep.Test.Shell");
    RecordingDelegate delegate;
    application.setDelegate(&delegate);
    // The status given before the loop exists must be kept until run() returns it, and the
    // delegate still gets its whole life.
    application.terminate(3);
    EXPECT_EQ(application.run(), 3);
    EXPECT_EQ(delegate.calls, WholeLife);
}

TEST_F(ApplicationTest, StartFailsWithoutASessionBusAndReleasesWaitingSenders) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    Application application("org.reelkeep.Test.Shell");
    RecordingDelegate delegate;
    application.setDelegate(&delegate);
    std::atomic<bool> ran{false};
    bool accepted = true;
    std::thread sender([&] {
        accepted =
            application.performOnMainThread([&] { ran = true; }, Application::Wait::UntilDone);
    });
    std::this_thread::sleep_for(20ms);  // let the sender queue its work first

    EXPECT_EQ(application.run(), 1);
    // Returns only if the failed start released the sender; otherwise the test would hang here.
    sender.join();
    EXPECT_FALSE(accepted);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(delegate.calls.empty());
}

TEST_F(ApplicationTest, TerminationSignalEndsTheProgramPromptlyWithStatusZero) {
    for (const char* signal : {"TERM", "INT"}) {
        SCOPED_TRACE(signal);
        // The program keeps an operation running forever; only a prompt exit beats the watchdog.
        Task::Result result = Task::run(REELKEEP_APPLICATION_TEST_APP, {signal}, {.watchdog = 30s});
        ASSERT_TRUE(result.launched);
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitStatus, 0);
        // The exact match also shows that the operation queued behind the endless one did not run,
        // as it would have printed a line of its own.
        EXPECT_EQ(std::string(result.output.begin(), result.output.end()),
                  "awakeFromNib\n"
                  "applicationDidFinishLaunching\n"
                  "worker blocks SIGTERM and SIGINT: yes\n"
                  "applicationWillTerminate\n");
    }
}

}  // namespace
}  // namespace reelkeep::platform
