// Timer: work that the application's loop runs on the main thread at a fixed interval, as long
// as the timer lives (the host's run looks at its importers and clocks this way).
//
// The next firing is timed from the start of the one before; the loop runs one at a time, so a
// slow firing never piles up others. Destroying the timer, also from within its work, stops it.
//
// Ownership: owns its loop source and its work; the Application must outlive it.
// Threads: main thread only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "Platform/Application/SdHandles.h"

namespace reelkeep::platform {

class Application;

class Timer {
  public:
    // Runs work every interval, the first time one interval from now; null when the
    // application's loop is not there (before run()) or cannot take the timer.
    static std::unique_ptr<Timer> scheduledTimer(Application& application,
                                                 std::chrono::microseconds interval,
                                                 std::function<void()> work);

    ~Timer() = default;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

  private:
    Timer(std::chrono::microseconds interval, std::function<void()> work)
        : interval_(interval), work_(std::move(work)) {}
    static int onTime(sd_event_source* source, std::uint64_t usec, void* userdata);

    const std::chrono::microseconds interval_;
    const std::function<void()> work_;
    SdEventSourcePtr source_;
};

}  // namespace reelkeep::platform
