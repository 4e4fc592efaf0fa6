// AppleEventManager: the suite's one-way events between programs, carried on the session bus,
// in both directions.
//
// An event is a D-Bus method call, sent with NO_REPLY_EXPECTED to the unique name of the newest
// owner of the target's bundle identifier, to path /org/reelkeep/Events, interface
// org.reelkeep.Events, member AppleEvent, with the body uu(uay)nia{u(uay)}: event class, event
// id, target address ('kpid', the target's process id as 4 bytes in the machine's byte order),
// return id -1, transaction id 0, and a direct object of exactly one entry, 'PARA' → ('DICT',
// the payload bytes). Nothing is ever answered.
//
// A received event reaches its handler only when it has exactly that shape, its target is this
// process, a handler is registered for its (class, id), and its sender runs as our user and is
// among the owners of one of the bundle identifiers that the handler allows. Anything else is
// dropped without a word.
//
// Ownership: borrows the Application, which must be running (make the manager in awakeFromNib
// or later) and must outlive it. Handlers are owned by the manager until their slot goes.
//
// Threads: construction, destruction and setEventHandler on the main thread, where handlers are
// also called. sendEvent from any thread: off the main thread, the main thread sends while the
// caller waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Events/AppleEventHandlerSlot.h"
#include "Platform/Events/FourCharCode.h"

namespace reelkeep::platform {

class Application;

class AppleEventManager {
  public:
    // Called on the main thread with the event's payload and the sender's unique bus name; both
    // references are valid for the call only.
    using Handler =
        std::function<void(const std::vector<std::uint8_t>& payload, const std::string& sender)>;

    explicit AppleEventManager(Application& application);
    ~AppleEventManager();
    AppleEventManager(const AppleEventManager&) = delete;
    AppleEventManager& operator=(const AppleEventManager&) = delete;

    // Registers handler for (eventClass, eventID), replacing an earlier one, for senders that
    // own or queue for one of allowedSenders (bundle identifiers). The handler stays until the
    // returned slot is destroyed.
    [[nodiscard]] std::unique_ptr<AppleEventHandlerSlot> setEventHandler(
        FourCharCode eventClass, FourCharCode eventID, std::vector<std::string> allowedSenders,
        Handler handler);

    // Sends one event to the newest program running under targetBundleIdentifier, looked up
    // now. Returns false, having sent nothing, when none runs, when the Application no longer
    // runs, or when the bus refused the message; the caller is free to ignore it.
    bool sendEvent(const std::string& targetBundleIdentifier, FourCharCode eventClass,
                   FourCharCode eventID, const std::vector<std::uint8_t>& payload);

    // The body of one received message, field by field, as read from the bus.
    struct Envelope {
        FourCharCode eventClass = 0;
        FourCharCode eventID = 0;
        FourCharCode targetType = 0;
        std::vector<std::uint8_t> target;
        std::int16_t returnID = 0;
        std::int32_t transactionID = 0;
        std::size_t entries = 0;  // of the direct object; the fields below are of the last one
        FourCharCode keyword = 0;
        FourCharCode parameterType = 0;
        std::vector<std::uint8_t> payload;
    };
    // Whether a body is an event addressed to process processID: the exact return id,
    // transaction id and direct object of the wire shape, and a 'kpid' target of 4 bytes naming
    // processID. Only then do its class, id and sender matter. Pure; any thread.
    static bool acceptsEnvelope(const Envelope& envelope, std::int32_t processID);

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace reelkeep::platform
