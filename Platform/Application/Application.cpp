/*
 * Runs one sd-event loop on the constructing thread, fed by termination signals, the session bus
 * and work from other threads. start() builds the loop with its sources, then the bus connection
 * and name; run() surrounds the loop with the delegate's calls. Other threads append to handOvers_
 * under mutex_ and write to an eventfd, which makes the loop call onWake and drain the queue.
 * endHandOvers() closes that route and releases the waiters, after a failed start, after the loop
 * and in the destructor.
 */
#include "Platform/Application/Application.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Platform/Application/ApplicationDelegate.h"

namespace reelkeep::platform {

namespace {

// The one Application of the process; the shell is the one place that keeps such state.
std::atomic<Application*> sharedApplication{nullptr};

// sd-event receives these signals through a signalfd, which needs them blocked; unblocked, their
// default action would kill the process before the loop saw them.
void blockTerminationSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

int onTerminationSignal(sd_event_source* source, const struct signalfd_siginfo*, void*) {
    return sd_event_exit(sd_event_source_get_event(source), 0);
}

}  // namespace

Application::Application(std::string bundleIdentifier)
    : bundleIdentifier_(std::move(bundleIdentifier)), mainThread_(std::this_thread::get_id()) {
    blockTerminationSignals();
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    Application* expected = nullptr;
    // Succeeds only while no Application is registered; the destructor puts the null back.
    if (!sharedApplication.compare_exchange_strong(expected, this)) {
        std::fputs("Application: a second Application was made\n", stderr);
        std::abort();
    }
}

Application::~Application() {
    endHandOvers();  // from here on nobody writes to wakeFd_
    // The sources and the bus go before the loop they are attached to, and the descriptor closes
    // only after its source is gone.
    termSource_.reset();
    interruptSource_.reset();
    wakeSource_.reset();
    bus_.reset();
    event_.reset();
    if (wakeFd_ >= 0) ::close(wakeFd_);
    sharedApplication.store(nullptr);
}

Application* Application::shared() { return sharedApplication.load(); }

void Application::applicationMain(
    std::string bundleIdentifier,
    const std::function<std::unique_ptr<ApplicationDelegate>()>& makeDelegate) {
    // Neither is ever destroyed: the process ends below, while workers may still use them.
    Application application(std::move(bundleIdentifier));
    std::unique_ptr<ApplicationDelegate> delegate = makeDelegate();
    application.setDelegate(delegate.get());
    int status = application.run();
    std::fflush(nullptr);
    std::_Exit(status);
}

bool Application::start() {
    if (wakeFd_ < 0) return false;
    sd_event* event = nullptr;
    if (sd_event_new(&event) < 0) return false;
    event_.reset(event);
    // The delegate's start-up calls still run in this case; the loop then ends as soon as it is
    // entered.
    if (exitRequested_) sd_event_exit(event, exitStatus_);  // terminate() came before run()

    sd_event_source* source = nullptr;
    if (sd_event_add_signal(event, &source, SIGTERM, onTerminationSignal, nullptr) < 0)
        return false;
    termSource_.reset(source);
    if (sd_event_add_signal(event, &source, SIGINT, onTerminationSignal, nullptr) < 0) return false;
    interruptSource_.reset(source);
    if (sd_event_add_io(event, &source, wakeFd_, EPOLLIN, onWake, this) < 0) return false;
    wakeSource_.reset(source);

    sd_bus* bus = nullptr;
    int r = sd_bus_open_user(&bus);
    if (r < 0) {
        std::fprintf(stderr, "%s: cannot connect to the session bus: %s\n",
                     bundleIdentifier_.c_str(), std::strerror(-r));
        return false;
    }
    bus_.reset(bus);
    // Without its bus the program can neither be reached nor answer: that ends it.
    sd_bus_set_exit_on_disconnect(bus, 1);
    if (sd_bus_attach_event(bus, event, SD_EVENT_PRIORITY_NORMAL) < 0) return false;
    // Queued behind earlier owners, never replacing them: the newest instance is the last one
    // listed, and the bus refuses nobody.
    r = sd_bus_request_name(bus, bundleIdentifier_.c_str(), SD_BUS_NAME_QUEUE);
    if (r < 0) {
        std::fprintf(stderr, "%s: cannot request the bus name: %s\n", bundleIdentifier_.c_str(),
                     std::strerror(-r));
        return false;
    }
    const char* unique = nullptr;
    if (sd_bus_get_unique_name(bus, &unique) < 0) return false;
    uniqueName_ = unique;

    std::lock_guard lock(mutex_);
    // Hand-overs are accepted before this point too, since performOnMainThread refuses only
    // State::Ended.
    state_ = State::Running;
    return true;
}

int Application::run() {
    // A loop left from an earlier run, even one whose start failed partway, makes a further call
    // return 1.
    if (!isMainThread() || event_) return 1;
    if (!start()) {
        // Threads already waiting on a hand-over would otherwise block forever, as no loop will
        // come to run their work.
        endHandOvers();
        return 1;
    }
    if (delegate_) delegate_->awakeFromNib();
    if (delegate_) delegate_->applicationDidFinishLaunching();
    int status = sd_event_loop(event_.get());
    if (status < 0) status = 1;
    // Comes before the delegate's last call, so that a worker waiting on the main thread is
    // released and the delegate can wait for that worker without deadlock.
    endHandOvers();
    if (delegate_) delegate_->applicationWillTerminate();
    // The loop no longer sends queued messages, so the last ones are pushed out here.
    sd_bus_flush(bus_.get());
    return status;
}

void Application::terminate(int exitStatus) {
    // Run on the main thread because the exit fields and event_ belong to it. Before run() there
    // is no loop to stop, so the request is kept for start() to apply.
    auto end = [this, exitStatus] {
        exitRequested_ = true;
        exitStatus_ = exitStatus;
        if (event_) sd_event_exit(event_.get(), exitStatus);
    };
    performOnMainThread(end, isMainThread() ? Wait::UntilDone : Wait::No);
}

bool Application::performOnMainThread(std::function<void()> work, Wait wait) {
    // The main thread cannot wait for its own loop, so it does the work itself, ahead of anything
    // queued.
    if (wait == Wait::UntilDone && isMainThread()) {
        work();
        return true;
    }
    HandOver handOver{std::move(work), nullptr};
    std::future<bool> done;
    if (wait == Wait::UntilDone) {
        handOver.done = std::make_shared<std::promise<bool>>();
        done = handOver.done->get_future();
    }
    {
        // The wake-up is written under the lock, so that it never meets a closed descriptor.
        std::lock_guard lock(mutex_);
        if (state_ == State::Ended) return false;
        handOvers_.push_back(std::move(handOver));
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t written = ::write(wakeFd_, &one, sizeof one);
    }
    // Waits after the lock is released, because the main thread needs mutex_ to fetch the work.
    return wait == Wait::UntilDone ? done.get() : true;
}

int Application::onWake(sd_event_source*, int, unsigned, void* userdata) {
    static_cast<Application*>(userdata)->runHandedOver();
    return 0;
}

void Application::runHandedOver() {
    std::uint64_t count = 0;
    // Resets the counter before the queue is taken. Work added in between joins this batch and
    // costs one empty wake-up; in the opposite order its wake-up could be cleared while it stayed
    // queued.
    [[maybe_unused]] ssize_t read = ::read(wakeFd_, &count, sizeof count);
    std::deque<HandOver> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(handOvers_);
    }
    // Runs without the lock, so work may hand over more work, which goes into a later batch. The
    // rest of this batch still runs if one item calls terminate().
    for (HandOver& handOver : batch) {
        handOver.work();
        if (handOver.done) handOver.done->set_value(true);
    }
}

void Application::endHandOvers() {
    // A repeated call finds the queue empty and does nothing more, so the destructor can follow
    // run().
    std::deque<HandOver> released;
    {
        std::lock_guard lock(mutex_);
        state_ = State::Ended;
        released.swap(handOvers_);
    }
    for (HandOver& handOver : released) {
        if (handOver.done) handOver.done->set_value(false);
    }
}

}  // namespace reelkeep::platform
