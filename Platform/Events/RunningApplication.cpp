/*
 * Answers each lookup by running its bus questions on the main thread and collecting the result in
 * a local variable of the caller. The questions write to that variable by reference, which works
 * only because onMainThread waits for them. Without a shared Application they are skipped, and the
 * result keeps its empty, zero or false start value.
 */
#include "Platform/Events/RunningApplication.h"

#include <algorithm>

#include "Platform/Application/Application.h"
#include "Platform/Events/BusNames.h"

namespace reelkeep::platform {

namespace {

// Runs ask on the main thread, where the bus may be used, and waits for it.
template <typename Ask>
void onMainThread(Ask ask) {
    Application* application = Application::shared();
    if (!application) return;
    application->performOnMainThread([&] { ask(*application); }, Application::Wait::UntilDone);
}

}  // namespace

std::vector<RunningApplication> RunningApplication::runningApplicationsWithBundleIdentifier(
    const std::string& bundleIdentifier) {
    std::vector<RunningApplication> running;
    onMainThread([&](Application& application) {
        for (std::string& owner : BusNames::queuedOwners(application.bus(), bundleIdentifier)) {
            // Asked before the name is moved into the list. An owner that has left the bus
            // meanwhile is still listed, with process id 0.
            pid_t pid = BusNames::processIdentifier(application.bus(), owner);
            running.emplace_back(std::move(owner), pid);
        }
    });
    return running;
}

pid_t RunningApplication::processIdentifierForBundleIdentifier(
    const std::string& bundleIdentifier) {
    pid_t pid = 0;
    onMainThread([&](Application& application) {
        std::vector<std::string> owners =
            BusNames::queuedOwners(application.bus(), bundleIdentifier);
        if (!owners.empty()) pid = BusNames::processIdentifier(application.bus(), owners.back());
    });
    return pid;
}

bool RunningApplication::isRunningElsewhere(const std::string& bundleIdentifier) {
    bool elsewhere = false;
    onMainThread([&](Application& application) {
        std::vector<std::string> owners =
            BusNames::queuedOwners(application.bus(), bundleIdentifier);
        // With owners :1.7 and :1.9, a program that is :1.9 itself gets true; if it is the only
        // owner, it gets false.
        elsewhere = std::any_of(owners.begin(), owners.end(), [&](const std::string& owner) {
            return owner != application.uniqueName();
        });
    });
    return elsewhere;
}

}  // namespace reelkeep::platform
