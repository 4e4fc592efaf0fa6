// AppleEventHandlerSlot: the registration of one event handler with an AppleEventManager; the
// handler is removed when the slot is destroyed.
//
// Ownership: held by whoever registered the handler. It may outlive its manager, and then
// removes nothing.
//
// Threads: destroy it on the main thread.
#pragma once

#include <functional>
#include <utility>

namespace reelkeep::platform {

class AppleEventHandlerSlot {
  public:
    explicit AppleEventHandlerSlot(std::function<void()> remove) : remove_(std::move(remove)) {}
    ~AppleEventHandlerSlot() {
        if (remove_) remove_();
    }
    AppleEventHandlerSlot(const AppleEventHandlerSlot&) = delete;
    AppleEventHandlerSlot& operator=(const AppleEventHandlerSlot&) = delete;

  private:
    std::function<void()> remove_;
};

}  // namespace reelkeep::platform
