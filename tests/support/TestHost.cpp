/*
 * Speaks the event protocol through sd-bus in both directions. For receiving, the constructor
 * installs a filter, and nextEvent() drives the bus, which calls the filter, which hands each
 * message to receive(); parsed events wait in received_ until nextEvent() takes the oldest. For
 * sending, a name is resolved to its newest owner and that owner's process id, and sendEvent()
 * builds the message in the same layout that receive() takes apart. The filter holds a pointer to
 * this object, so the object must stay where it was built.
 */
#include "tests/support/TestHost.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include "ImporterFF/classes/ImporterEvents.h"

namespace reelkeep::test {

namespace {

constexpr const char* kPath = "/org/reelkeep/Events";
constexpr const char* kInterface = "org.reelkeep.Events";
constexpr const char* kMember = "AppleEvent";

// Copies the array out, because the pointer sd-bus gives belongs to the message and dies with it.
bool readBytes(sd_bus_message* m, std::vector<std::uint8_t>& out) {
    const void* data = nullptr;
    size_t size = 0;
    if (sd_bus_message_read_array(m, 'y', &data, &size) < 0) return false;
    out.assign(static_cast<const std::uint8_t*>(data),
               static_cast<const std::uint8_t*>(data) + size);
    return true;
}

// Returning 1 tells sd-bus that the message is handled; 0 lets it go on to other handlers.
int onMessage(sd_bus_message* message, void* userdata, sd_bus_error*) {
    return static_cast<TestHost*>(userdata)->receive(message) ? 1 : 0;
}

}  // namespace

// The connection stays in a local until every step has succeeded, so after any failure bus_ is
// null and isConnected() is false.
TestHost::TestHost(const std::string& address, const std::string& name) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return;
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_start(bus) < 0) {
        sd_bus_unref(bus);
        return;
    }
    // With the queue flag, a name that is already owned is no error: this connection waits in line
    // for it. An empty name skips the request, leaving only the unique name.
    if (!name.empty() && sd_bus_request_name(bus, name.c_str(), SD_BUS_NAME_QUEUE) < 0) {
        sd_bus_unref(bus);
        return;
    }
    if (sd_bus_add_filter(bus, &slot_, &onMessage, this) < 0) {
        sd_bus_unref(bus);
        return;
    }
    const char* unique = nullptr;
    sd_bus_get_unique_name(bus, &unique);
    uniqueName_ = unique ? unique : "";
    bus_ = bus;
}

TestHost::~TestHost() {
    // The slot goes first, which removes the filter before the closing bus is flushed.
    if (slot_) sd_bus_slot_unref(slot_);
    if (bus_) sd_bus_flush_close_unref(bus_);
}

bool TestHost::receive(sd_bus_message* m) {
    if (!sd_bus_message_is_method_call(m, kInterface, kMember)) return false;
    Event event;
    event.expectsReply = sd_bus_message_get_expect_reply(m) > 0;
    event.sender = sd_bus_message_get_sender(m) ? sd_bus_message_get_sender(m) : "";
    // The signature is checked before anything is read, and the reads below follow it piece by
    // piece: uu is class and ID, (uay) the target, n and i the return and transaction IDs, and
    // a{u(uay)} the parameters by keyword.
    const char* path = sd_bus_message_get_path(m);
    if (!path || std::string(path) != kPath ||
        !sd_bus_message_has_signature(m, "uu(uay)nia{u(uay)}"))
        return false;
    if (sd_bus_message_read(m, "uu", &event.eventClass, &event.eventID) < 0 ||
        sd_bus_message_enter_container(m, 'r', "uay") <= 0 ||
        sd_bus_message_read(m, "u", &event.targetType) < 0 || !readBytes(m, event.target) ||
        sd_bus_message_exit_container(m) < 0 ||
        sd_bus_message_read(m, "ni", &event.returnID, &event.transactionID) < 0 ||
        sd_bus_message_enter_container(m, 'a', "{u(uay)}") <= 0)
        return false;
    // Entering returns 0 at the end of the array, which ends the loop. Each pass must leave both
    // the struct and the dictionary entry before the next entry can be entered.
    while (sd_bus_message_enter_container(m, 'e', "u(uay)") > 0) {
        std::uint32_t keyword = 0;
        if (sd_bus_message_read(m, "u", &keyword) < 0 ||
            sd_bus_message_enter_container(m, 'r', "uay") <= 0 ||
            sd_bus_message_read(m, "u", &event.parameterType) < 0 || !readBytes(m, event.payload) ||
            sd_bus_message_exit_container(m) < 0 || sd_bus_message_exit_container(m) < 0)
            return false;
        event.keywords.push_back(keyword);
    }
    // A payload that does not unarchive still makes an event, with a null request and the raw
    // bytes kept.
    event.request = ImporterEvents::unarchiveRequest(event.payload);
    received_.push_back(std::move(event));
    return true;
}

std::optional<TestHost::Event> TestHost::nextEvent(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (bus_ && received_.empty()) {
        const int r = sd_bus_process(bus_, nullptr);
        if (r < 0) break;
        // A positive result means that sd-bus did some work and may have more, so it is asked
        // again before any waiting. Even a timeout of 0 therefore takes in what is already
        // pending.
        if (r > 0) continue;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::milliseconds(0)) break;
        sd_bus_wait(bus_, static_cast<std::uint64_t>(
                              std::chrono::duration_cast<std::chrono::microseconds>(left).count()));
    }
    // The queue decides, not the reason the loop ended, so events received earlier are still
    // handed out after a bus error.
    if (received_.empty()) return std::nullopt;
    Event event = std::move(received_.front());
    received_.pop_front();
    return event;
}

std::vector<TestHost::Event> TestHost::eventsWithin(std::chrono::milliseconds time) {
    std::vector<Event> events;
    const auto deadline = std::chrono::steady_clock::now() + time;
    for (;;) {
        // Each wait gets only the time that remains, cut to whole milliseconds: with 0.6 ms left
        // this is 0 and the loop ends.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds(0)) break;
        if (auto event = nextEvent(left)) events.push_back(std::move(*event));
    }
    return events;
}

std::optional<std::string> TestHost::newestOwner(const std::string& name) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    std::optional<std::string> owner;
    if (sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "ListQueuedOwners", &error, &reply, "s",
                           name.c_str()) >= 0) {
        char** owners = nullptr;
        if (sd_bus_message_read_strv(reply, &owners) >= 0 && owners) {
            // The bus lists the current owner first and the waiting ones after it, so the last
            // entry is the newest: ":1.4", ":1.9" gives ":1.9".
            for (char** p = owners; *p; ++p) owner = *p;
            // sd-bus passes ownership of both the strings and the array to the caller.
            for (char** p = owners; *p; ++p) free(*p);
            free(owners);
        }
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return owner;
}

pid_t TestHost::newestOwnerProcess(const std::string& name) {
    const auto owner = newestOwner(name);
    if (!owner) return 0;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    std::uint32_t pid = 0;
    // Asks about the unique name, since the well-known name would give the process of its current
    // owner instead. A failed call leaves pid at 0.
    if (sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "GetConnectionUnixProcessID", &error, &reply,
                           "s", owner->c_str()) >= 0)
        sd_bus_message_read(reply, "u", &pid);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return static_cast<pid_t>(pid);
}

bool TestHost::send(const std::string& bundleIdentifier, std::uint32_t eventID,
                    const std::shared_ptr<platform::Dictionary>& request) {
    return sendBytes(bundleIdentifier, eventID, ImporterEvents::archiveRequest(request));
}

bool TestHost::sendBytes(const std::string& bundleIdentifier, std::uint32_t eventID,
                         const std::vector<std::uint8_t>& payload) {
    if (!bus_) return false;
    const auto owner = newestOwner(bundleIdentifier);
    const pid_t pid = newestOwnerProcess(bundleIdentifier);
    if (!owner || pid == 0) return false;
    // The message goes to the unique name for the same reason: sent to bundleIdentifier, it would
    // reach the current owner and not the newest one in the queue.
    return sendEvent(bus_, *owner, pid, eventID, payload);
}

bool TestHost::sendEvent(sd_bus* bus, const std::string& destination, std::int32_t targetPid,
                         std::uint32_t eventID, const std::vector<std::uint8_t>& payload) {
    sd_bus_message* m = nullptr;
    // The chain stops at the first failing step, and the containers must close in the reverse
    // order of opening. The target is the four bytes of targetPid in this machine's byte order. If
    // creation itself fails, m stays null, which the unref below accepts.
    const bool ok = sd_bus_message_new_method_call(bus, &m, destination.c_str(), kPath, kInterface,
                                                   kMember) >= 0 &&
                    sd_bus_message_set_expect_reply(m, 0) >= 0 &&
                    sd_bus_message_append(m, "uu", ImporterEvents::kEventClass, eventID) >= 0 &&
                    sd_bus_message_open_container(m, 'r', "uay") >= 0 &&
                    sd_bus_message_append(m, "u", platform::fourCharCode("kpid")) >= 0 &&
                    sd_bus_message_append_array(m, 'y', &targetPid, sizeof targetPid) >= 0 &&
                    sd_bus_message_close_container(m) >= 0 &&
                    sd_bus_message_append(m, "ni", std::int16_t{-1}, std::int32_t{0}) >= 0 &&
                    sd_bus_message_open_container(m, 'a', "{u(uay)}") >= 0 &&
                    sd_bus_message_open_container(m, 'e', "u(uay)") >= 0 &&
                    sd_bus_message_append(m, "u", platform::fourCharCode("PARA")) >= 0 &&
                    sd_bus_message_open_container(m, 'r', "uay") >= 0 &&
                    sd_bus_message_append(m, "u", platform::fourCharCode("DICT")) >= 0 &&
                    sd_bus_message_append_array(m, 'y', payload.data(), payload.size()) >= 0 &&
                    sd_bus_message_close_container(m) >= 0 &&
                    sd_bus_message_close_container(m) >= 0 &&
                    sd_bus_message_close_container(m) >= 0 && sd_bus_send(bus, m, nullptr) >= 0;
    sd_bus_message_unref(m);
    // Sending may only queue the message, so the flush pushes it out now instead of at the next
    // time the bus is processed.
    if (ok) sd_bus_flush(bus);
    return ok;
}

}  // namespace reelkeep::test
