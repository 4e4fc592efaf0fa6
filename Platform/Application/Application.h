// Application: the application shell of a program: its main thread's event loop, its
// connection to the session bus under its bundle identifier, hand-over of work to the main
// thread, and termination.
//
// run() connects to the session bus (DBUS_SESSION_BUS_ADDRESS), requests the bundle identifier
// as a well-known name queued behind any earlier owners (never replacing them), calls the
// delegate's awakeFromNib and applicationDidFinishLaunching, and runs the loop. SIGTERM and
// SIGINT, blocked from construction on and read by the loop, end it, as does terminate(); then
// applicationWillTerminate runs and run() returns. applicationMain() does all of this for a
// program's main() and then ends the process at once, without waiting for other threads.
//
// Ownership: the Application owns the bus connection and the loop; the delegate is borrowed and
// must outlive run(). There is at most one Application at a time, reachable through shared().
//
// Threads: the thread that constructs the Application is its main thread. Construct it before
// any other thread starts, so that every thread inherits the blocked termination signals.
// performOnMainThread(), terminate(), isMainThread() and the identifiers are safe from any
// thread; everything else is for the main thread only.
#pragma once

#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Platform/Application/SdHandles.h"

namespace reelkeep::platform {

class ApplicationDelegate;

class Application {
  public:
    enum class Wait { No, UntilDone };

    // Blocks SIGTERM and SIGINT in the calling thread, which becomes the main thread.
    explicit Application(std::string bundleIdentifier);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // The one Application, or null when there is none.
    static Application* shared();

    // The whole life of a program: makes the Application, then the delegate (as the main
    // interface file would), runs, flushes standard output and error and ends the process with
    // run()'s status. Operations still running or queued are abandoned, and nothing is
    // destroyed, since their workers may still use the delegate.
    [[noreturn]] static void applicationMain(
        std::string bundleIdentifier,
        const std::function<std::unique_ptr<ApplicationDelegate>()>& makeDelegate);

    void setDelegate(ApplicationDelegate* delegate) { delegate_ = delegate; }

    // Runs the application, once. Returns 0 after a termination signal, terminate()'s status
    // after terminate(), 1 when the bus went away, and 1 at once (without calling the delegate)
    // when the session bus cannot be reached or the name cannot be requested.
    int run();

    // Ends the loop with the given status; before the loop has begun, it ends as soon as it
    // begins. Any thread.
    void terminate(int exitStatus = 0);

    // Runs work on the main thread, in the order handed over. With Wait::UntilDone the caller
    // blocks until it has run; on the main thread it runs at once. Work handed over before
    // run() waits for the loop. Returns false, without running the work, once the loop has
    // ended or start-up has failed; hand-overs still waiting then are released unrun (their
    // callers return false). Any thread.
    bool performOnMainThread(std::function<void()> work, Wait wait);

    bool isMainThread() const { return std::this_thread::get_id() == mainThread_; }
    const std::string& bundleIdentifier() const { return bundleIdentifier_; }

    // The session bus connection and the loop, from run() on; null before. Main thread only.
    sd_bus* bus() const { return bus_.get(); }
    sd_event* event() const { return event_.get(); }
    // This connection's unique bus name; empty before run().
    const std::string& uniqueName() const { return uniqueName_; }

  private:
    enum class State { NotStarted, Running, Ended };
    struct HandOver {
        std::function<void()> work;
        std::shared_ptr<std::promise<bool>> done;  // null when nobody waits
    };

    bool start();
    void runHandedOver();
    void endHandOvers();
    static int onWake(sd_event_source* source, int fd, unsigned events, void* userdata);

    // Constant after construction.
    const std::string bundleIdentifier_;
    const std::thread::id mainThread_;
    int wakeFd_ = -1;  // eventfd that tells the loop about hand-overs

    // Main thread only.
    ApplicationDelegate* delegate_ = nullptr;
    SdEventPtr event_;
    SdBusPtr bus_;
    SdEventSourcePtr wakeSource_;
    SdEventSourcePtr termSource_;
    SdEventSourcePtr interruptSource_;
    std::string uniqueName_;
    bool exitRequested_ = false;
    int exitStatus_ = 0;

    // Guarded by mutex_.
    std::mutex mutex_;
    State state_ = State::NotStarted;
    std::deque<HandOver> handOvers_;
};

}  // namespace reelkeep::platform
