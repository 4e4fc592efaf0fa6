/*
 * Puts single questions to the bus daemon in blocking calls and turns the replies into plain C++
 * values. The two questions about a connection share askNumber, while queuedOwners reads a list of
 * strings itself. With a null bus or a failed call, the caller gets an empty result or 0, not an
 * error.
 */
#include "Platform/Events/BusNames.h"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstdlib>

#include "Platform/Application/SdHandles.h"

namespace reelkeep::platform {

namespace {

constexpr const char* BusService = "org.freedesktop.DBus";
constexpr const char* BusPath = "/org/freedesktop/DBus";
constexpr const char* BusInterface = "org.freedesktop.DBus";

// Frees the strings that a failed call stores in the error, on every return path. It cannot be
// copied, since two copies would free the same strings.
class BusError {
  public:
    BusError() = default;
    ~BusError() { sd_bus_error_free(&error_); }
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    sd_bus_error* get() { return &error_; }

  private:
    sd_bus_error error_{};
};

// Asks the bus daemon for a "u" about one name; nothing when the call fails.
std::optional<std::uint32_t> askNumber(sd_bus* bus, const char* method, const std::string& name) {
    if (!bus) return std::nullopt;
    BusError error;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus, BusService, BusPath, BusInterface, method, error.get(), &reply, "s",
                           name.c_str()) < 0) {
        return std::nullopt;
    }
    SdBusMessagePtr owned(reply);
    std::uint32_t number = 0;
    if (sd_bus_message_read(reply, "u", &number) < 0) return std::nullopt;
    return number;
}

}  // namespace

std::vector<std::string> BusNames::queuedOwners(sd_bus* bus, const std::string& name) {
    std::vector<std::string> owners;
    if (!bus) return owners;
    BusError error;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus, BusService, BusPath, BusInterface, "ListQueuedOwners", error.get(),
                           &reply, "s", name.c_str()) < 0) {
        return owners;  // NameHasNoOwner, or no answer
    }
    SdBusMessagePtr owned(reply);
    char** names = nullptr;
    // The list and each string in it are allocated for the caller, so both are freed below. It
    // ends with a null pointer, and an empty reply can give no list at all.
    if (sd_bus_message_read_strv(reply, &names) < 0 || !names) return owners;
    for (char** each = names; *each; ++each) {
        owners.emplace_back(*each);
        std::free(*each);
    }
    std::free(names);
    return owners;
}

pid_t BusNames::processIdentifier(sd_bus* bus, const std::string& uniqueName) {
    std::optional<std::uint32_t> pid = askNumber(bus, "GetConnectionUnixProcessID", uniqueName);
    return pid ? static_cast<pid_t>(*pid) : 0;
}

std::optional<uid_t> BusNames::userIdentifier(sd_bus* bus, const std::string& uniqueName) {
    // Failure stays distinct from a number here, because 0 is a real user id (root).
    std::optional<std::uint32_t> uid = askNumber(bus, "GetConnectionUnixUser", uniqueName);
    if (!uid) return std::nullopt;
    return static_cast<uid_t>(*uid);
}

}  // namespace reelkeep::platform
