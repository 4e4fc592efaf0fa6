// A program that lives as an importer does, for the termination tests: it reports each step of
// its life on standard output, keeps one operation running and one waiting, and then sends
// itself the signal named by its argument (TERM or INT).
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Platform/Application/Application.h"
#include "Platform/Application/ApplicationDelegate.h"
#include "Platform/Operations/Operation.h"
#include "Platform/Operations/OperationQueue.h"

namespace {

using reelkeep::platform::Operation;
using reelkeep::platform::OperationQueue;

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

bool terminationSignalsBlocked() {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, SIGTERM) == 1 && sigismember(&mask, SIGINT) == 1;
}

// Says whether its worker blocks the termination signals, then never ends.
class EndlessOperation : public Operation {
  public:
    void waitUntilStarted() {
        std::unique_lock lock(mutex_);
        started_.wait(lock, [this] { return started; });
    }

  private:
    void main() override {
        say(std::string("worker blocks SIGTERM and SIGINT: ") +
            (terminationSignalsBlocked() ? "yes" : "no"));
        {
            std::lock_guard lock(mutex_);
            started = true;
        }
        started_.notify_all();
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    std::mutex mutex_;
    std::condition_variable started_;
    bool started = false;
};

class WaitingOperation : public Operation {
    void main() override { say("the waiting operation ran"); }
};

class Delegate : public reelkeep::platform::ApplicationDelegate {
  public:
    explicit Delegate(int signal) : signal_(signal) {}

    void awakeFromNib() override { say("awakeFromNib"); }

    void applicationDidFinishLaunching() override {
        say("applicationDidFinishLaunching");
        queue_ = std::make_unique<OperationQueue>();
        queue_->setMaxConcurrentOperationCount(1);
        auto endless = std::make_shared<EndlessOperation>();
        queue_->addOperation(endless);
        queue_->addOperation(std::make_shared<WaitingOperation>());
        endless->waitUntilStarted();
        ::kill(::getpid(), signal_);
    }

    void applicationWillTerminate() override { say("applicationWillTerminate"); }

  private:
    int signal_;
    std::unique_ptr<OperationQueue> queue_;
};

}  // namespace

int main(int argc, char** argv) {
    int signal = argc > 1 && std::string(argv[1]) == "INT" ? SIGINT : SIGTERM;
    reelkeep::platform::Application::applicationMain(
        "org.reelkeep.Test.Application", [signal] { return std::make_unique<Delegate>(signal); });
}
