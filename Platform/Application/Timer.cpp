#include "Platform/Application/Timer.h"

#include <systemd/sd-event.h>
#include <time.h>

#include "Platform/Application/Application.h"

namespace reelkeep::platform {

namespace {

// How late a firing may come, in microseconds: sd-event's default (0) lets it slip 250 ms.
constexpr std::uint64_t kAccuracy = 1000;

}  // namespace

std::unique_ptr<Timer> Timer::scheduledTimer(Application& application,
                                             std::chrono::microseconds interval,
                                             std::function<void()> work) {
    if (!application.event() || interval.count() < 0) return nullptr;
    std::unique_ptr<Timer> timer(new Timer(interval, std::move(work)));
    sd_event_source* source = nullptr;
    if (sd_event_add_time_relative(application.event(), &source, CLOCK_MONOTONIC,
                                   static_cast<std::uint64_t>(interval.count()), kAccuracy,
                                   &Timer::onTime, timer.get()) < 0)
        return nullptr;
    timer->source_.reset(source);
    return timer;
}

int Timer::onTime(sd_event_source* source, std::uint64_t, void* userdata) {
    auto* timer = static_cast<Timer*>(userdata);
    // Armed again before the work runs, since the work may destroy the timer.
    if (sd_event_source_set_time_relative(
            source, static_cast<std::uint64_t>(timer->interval_.count())) >= 0)
        sd_event_source_set_enabled(source, SD_EVENT_ONESHOT);
    const std::function<void()> work = timer->work_;
    work();
    return 0;
}

}  // namespace reelkeep::platform
