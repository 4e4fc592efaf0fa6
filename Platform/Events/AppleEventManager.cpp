/*
 * Carries events to and from other programs over the session bus. An outgoing event goes from
 * sendEvent to the main thread, where State::send turns the target's name into one connection and
 * its process id, and makeMessage writes the body. An incoming call enters through the bus object
 * that the constructor registers, and State::receive checks its shape, its envelope, its
 * registration and its sender, in that order, before the handler runs. Both directions share one
 * State, which the handler slots refer to only weakly.
 */
#include "Platform/Events/AppleEventManager.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "Platform/Application/Application.h"
#include "Platform/Application/SdHandles.h"
#include "Platform/Events/BusNames.h"

namespace reelkeep::platform {

namespace {

constexpr const char* EventPath = "/org/reelkeep/Events";
constexpr const char* EventInterface = "org.reelkeep.Events";
constexpr const char* EventMember = "AppleEvent";
// receive compares a message's signature with this text, while readEnvelope and makeMessage spell
// out the same layout piece by piece; a change to one needs the same change in the others.
constexpr const char* EventSignature = "uu(uay)nia{u(uay)}";

constexpr FourCharCode TargetTypeProcessID = fourCharCode("kpid");
constexpr FourCharCode KeywordParameter = fourCharCode("PARA");
constexpr FourCharCode TypeDictionary = fourCharCode("DICT");
constexpr std::int16_t AutoGenerateReturnID = -1;
constexpr std::int32_t AnyTransactionID = 0;

using Envelope = AppleEventManager::Envelope;

// Reads "ay" into bytes.
bool readBytes(sd_bus_message* message, std::vector<std::uint8_t>& bytes) {
    // The bus lends a pointer into the message, so the bytes are copied out. assign replaces what
    // the vector held, so a second entry's payload overwrites the first's.
    const void* data = nullptr;
    std::size_t size = 0;
    if (sd_bus_message_read_array(message, 'y', &data, &size) < 0) return false;
    const auto* first = static_cast<const std::uint8_t*>(data);
    bytes.assign(first, first + size);
    return true;
}

// Reads a message that has the event signature; false when its body cannot be read.
bool readEnvelope(sd_bus_message* message, Envelope& envelope) {
    // The message is read through a cursor, so the fields must be taken in wire order and each
    // container entered and left in turn. Entering a container answers 0 when there is none to
    // enter, which counts as failure here, hence the comparison with <= 0.
    if (sd_bus_message_read(message, "uu", &envelope.eventClass, &envelope.eventID) < 0 ||
        sd_bus_message_enter_container(message, SD_BUS_TYPE_STRUCT, "uay") <= 0 ||
        sd_bus_message_read(message, "u", &envelope.targetType) < 0 ||
        !readBytes(message, envelope.target) || sd_bus_message_exit_container(message) < 0 ||
        sd_bus_message_read(message, "ni", &envelope.returnID, &envelope.transactionID) < 0 ||
        sd_bus_message_enter_container(message, SD_BUS_TYPE_ARRAY, "{u(uay)}") <= 0) {
        return false;
    }
    // Here 0 is the normal end of the array. An empty array leaves entries at 0, and two entries
    // leave it at 2 with the fields of the second; acceptsEnvelope refuses both.
    for (;;) {
        int r = sd_bus_message_enter_container(message, SD_BUS_TYPE_DICT_ENTRY, "u(uay)");
        if (r < 0) return false;
        if (r == 0) break;
        ++envelope.entries;
        if (sd_bus_message_read(message, "u", &envelope.keyword) < 0 ||
            sd_bus_message_enter_container(message, SD_BUS_TYPE_STRUCT, "uay") <= 0 ||
            sd_bus_message_read(message, "u", &envelope.parameterType) < 0 ||
            !readBytes(message, envelope.payload) || sd_bus_message_exit_container(message) < 0 ||
            sd_bus_message_exit_container(message) < 0) {
            return false;
        }
    }
    return sd_bus_message_exit_container(message) >= 0;
}

// Builds the message of one event for the connection destination (a unique name) in process pid.
SdBusMessagePtr makeMessage(sd_bus* bus, const std::string& destination, pid_t pid,
                            FourCharCode eventClass, FourCharCode eventID,
                            const std::vector<std::uint8_t>& payload) {
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(bus, &raw, destination.c_str(), EventPath, EventInterface,
                                       EventMember) < 0) {
        return nullptr;
    }
    // From here the handle releases the message on every return; raw stays as a borrowed pointer
    // for the calls below.
    SdBusMessagePtr message(raw);
    // Four bytes, the size acceptsEnvelope demands: process 4660 (0x1234) travels as 34 12 00 00
    // on a little-endian machine.
    std::int32_t target = static_cast<std::int32_t>(pid);  // the machine's byte order
    // The chain stops at the first call that fails. Its order is the wire order, and the three
    // closing calls at the end leave the inner struct, the dictionary entry and the array. The
    // receiver never answers, so the message is marked as expecting no reply.
    bool built = sd_bus_message_set_expect_reply(raw, 0) >= 0 &&
                 sd_bus_message_append(raw, "uu", eventClass, eventID) >= 0 &&
                 sd_bus_message_open_container(raw, SD_BUS_TYPE_STRUCT, "uay") >= 0 &&
                 sd_bus_message_append(raw, "u", TargetTypeProcessID) >= 0 &&
                 sd_bus_message_append_array(raw, 'y', &target, sizeof target) >= 0 &&
                 sd_bus_message_close_container(raw) >= 0 &&
                 sd_bus_message_append(raw, "ni", AutoGenerateReturnID, AnyTransactionID) >= 0 &&
                 sd_bus_message_open_container(raw, SD_BUS_TYPE_ARRAY, "{u(uay)}") >= 0 &&
                 sd_bus_message_open_container(raw, SD_BUS_TYPE_DICT_ENTRY, "u(uay)") >= 0 &&
                 sd_bus_message_append(raw, "u", KeywordParameter) >= 0 &&
                 sd_bus_message_open_container(raw, SD_BUS_TYPE_STRUCT, "uay") >= 0 &&
                 sd_bus_message_append(raw, "u", TypeDictionary) >= 0 &&
                 sd_bus_message_append_array(raw, 'y', payload.data(), payload.size()) >= 0 &&
                 sd_bus_message_close_container(raw) >= 0 &&
                 sd_bus_message_close_container(raw) >= 0 &&
                 sd_bus_message_close_container(raw) >= 0;
    if (!built) return nullptr;
    return message;
}

}  // namespace

bool AppleEventManager::acceptsEnvelope(const Envelope& envelope, std::int32_t processID) {
    // The entry count is tested along with the keyword and type because those describe only the
    // last entry read.
    if (envelope.returnID != AutoGenerateReturnID || envelope.transactionID != AnyTransactionID ||
        envelope.entries != 1 || envelope.keyword != KeywordParameter ||
        envelope.parameterType != TypeDictionary) {
        return false;
    }
    if (envelope.targetType != TargetTypeProcessID) return false;
    std::int32_t pid = 0;
    // The size must match before the copy below, which would otherwise read past the end of a
    // shorter target. The copy goes through memcpy because a byte vector promises no integer at
    // its start.
    if (envelope.target.size() != sizeof pid) return false;
    std::memcpy(&pid, envelope.target.data(), sizeof pid);  // the machine's byte order
    return pid == processID;
}

// What the manager and its slots share. The bus keeps this object's address as the callback's
// userdata, so the State must stay in place for as long as the registration in object exists.
struct AppleEventManager::State {
    using Key = std::pair<FourCharCode, FourCharCode>;
    // One registration. The token tells it from earlier and later ones for the same key, and the
    // handler is shared so that a running call can hold on to it after the entry is erased.
    struct Entry {
        std::uint64_t token = 0;
        std::vector<std::string> allowedSenders;
        std::shared_ptr<Handler> handler;
    };

    explicit State(Application& application) : application(application) {}

    // The sender runs as our user and owns or queues for one of the allowed identifiers.
    bool isServedPeer(const std::string& sender, const std::vector<std::string>& allowed) const {
        // A sender whose user the bus cannot name is refused, just like one of another user. An
        // empty allowed list also refuses everyone, since any_of finds nothing in it. Each
        // identifier tried costs one blocking call to the bus daemon.
        std::optional<uid_t> uid = BusNames::userIdentifier(application.bus(), sender);
        if (!uid || *uid != ::geteuid()) return false;
        return std::any_of(allowed.begin(), allowed.end(), [&](const std::string& identifier) {
            std::vector<std::string> owners = BusNames::queuedOwners(application.bus(), identifier);
            return std::find(owners.begin(), owners.end(), sender) != owners.end();
        });
    }

    // Every method call to EventPath arrives here. Returning 1 claims it, so that nothing,
    // not even an error, goes back to the sender.
    static int onMessage(sd_bus_message* message, void* userdata, sd_bus_error*) {
        static_cast<State*>(userdata)->receive(message);
        return 1;
    }

    void receive(sd_bus_message* message) {
        if (sd_bus_message_is_method_call(message, EventInterface, EventMember) <= 0 ||
            sd_bus_message_has_signature(message, EventSignature) <= 0) {
            return;
        }
        Envelope envelope;
        if (!readEnvelope(message, envelope) ||
            !acceptsEnvelope(envelope, static_cast<std::int32_t>(::getpid()))) {
            return;
        }
        // The registration is looked up before the sender is checked, so an event that nobody
        // handles costs no questions to the bus daemon.
        auto entry = handlers.find({envelope.eventClass, envelope.eventID});
        if (entry == handlers.end()) return;
        const char* sender = sd_bus_message_get_sender(message);
        if (!sender || !isServedPeer(sender, entry->second.allowedSenders)) return;
        // The handler may remove itself (or others) while it runs.
        std::shared_ptr<Handler> handler = entry->second.handler;
        (*handler)(envelope.payload, std::string(sender));
    }

    bool send(const std::string& target, FourCharCode eventClass, FourCharCode eventID,
              const std::vector<std::uint8_t>& payload) {
        sd_bus* bus = application.bus();
        if (!bus) return false;
        std::vector<std::string> owners = BusNames::queuedOwners(bus, target);
        if (owners.empty()) return false;
        // The newest owner, by its unique name: the well-known name would reach the oldest.
        const std::string& destination = owners.back();
        // The body must carry the receiver's process id, so nothing can be sent without it. A
        // program that leaves the bus after the owners were listed ends here with 0.
        pid_t pid = BusNames::processIdentifier(bus, destination);
        if (pid == 0) return false;
        SdBusMessagePtr message = makeMessage(bus, destination, pid, eventClass, eventID, payload);
        // Success means that the connection took the message, not that the target received or
        // accepted it.
        return message && sd_bus_send(bus, message.get(), nullptr) >= 0;
    }

    // Constant after construction.
    Application& application;
    // The registration at EventPath; releasing it ends the calls to onMessage. It is null when
    // there was no bus or the registration failed, and then no event arrives, though send does not
    // depend on it.
    SdBusSlotPtr object;
    // Main thread only.
    std::map<Key, Entry> handlers;
    // Starts at 1, so the default token 0 of an Entry matches no registration.
    std::uint64_t nextToken = 1;
};

AppleEventManager::AppleEventManager(Application& application)
    : state_(std::make_shared<State>(application)) {
    if (sd_bus* bus = application.bus()) {
        sd_bus_slot* slot = nullptr;
        if (sd_bus_add_object(bus, &slot, EventPath, &State::onMessage, state_.get()) >= 0) {
            state_->object.reset(slot);
        }
    }
}

AppleEventManager::~AppleEventManager() = default;

std::unique_ptr<AppleEventHandlerSlot> AppleEventManager::setEventHandler(
    FourCharCode eventClass, FourCharCode eventID, std::vector<std::string> allowedSenders,
    Handler handler) {
    State::Key key{eventClass, eventID};
    // Suppose two registrations for one key get tokens 1 and 2. The second replaces the entry, so
    // destroying the first slot finds token 2 and leaves it, while destroying the second slot
    // erases it.
    std::uint64_t token = state_->nextToken++;
    state_->handlers[key] = State::Entry{token, std::move(allowedSenders),
                                         std::make_shared<Handler>(std::move(handler))};
    // A strong reference here would keep the State, and with it the bus registration, alive for as
    // long as any slot exists.
    std::weak_ptr<State> weakState = state_;
    return std::make_unique<AppleEventHandlerSlot>([weakState, key, token] {
        std::shared_ptr<State> state = weakState.lock();
        if (!state) return;
        auto entry = state->handlers.find(key);
        // A later registration for the same event is not this slot's to remove.
        if (entry != state->handlers.end() && entry->second.token == token) {
            state->handlers.erase(entry);
        }
    });
}

bool AppleEventManager::sendEvent(const std::string& targetBundleIdentifier,
                                  FourCharCode eventClass, FourCharCode eventID,
                                  const std::vector<std::uint8_t>& payload) {
    bool sent = false;
    // This copy keeps the State alive until the main thread has finished with it. The work also
    // writes to locals of this call by reference, so it must be waited for; if it does not run,
    // sent stays false.
    std::shared_ptr<State> state = state_;
    state->application.performOnMainThread(
        [&] { sent = state->send(targetBundleIdentifier, eventClass, eventID, payload); },
        Application::Wait::UntilDone);
    return sent;
}

}  // namespace reelkeep::platform
