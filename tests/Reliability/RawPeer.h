// RawPeer: a bus peer that sends the suite's AppleEvent call with every part of it chosen by
// the test (the target process id, the event id, the payload bytes), for the suite of hostile
// peers; and counts the AppleEvent calls that reach it, in case an importer answers one.
//
// Header-only; one thread.
#pragma once

#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ImporterFF/classes/ImporterEvents.h"
#include "Platform/Events/FourCharCode.h"
#include "tests/support/TestHost.h"

namespace reelkeep::test {

class RawPeer {
  public:
    // Connects to the bus at address; with a name, also queues for it.
    RawPeer(const std::string& address, const std::string& name = {}) {
        sd_bus* bus = nullptr;
        if (sd_bus_new(&bus) < 0) return;
        if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
            sd_bus_start(bus) < 0 ||
            (!name.empty() && sd_bus_request_name(bus, name.c_str(), SD_BUS_NAME_QUEUE) < 0) ||
            sd_bus_add_filter(bus, nullptr, &RawPeer::onMessage, this) < 0) {
            sd_bus_unref(bus);
            return;
        }
        bus_ = bus;
    }
    ~RawPeer() {
        if (bus_) sd_bus_flush_close_unref(bus_);
    }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    bool isConnected() const { return bus_ != nullptr; }

    // The newest owner of name: its unique name and process id.
    std::optional<std::pair<std::string, pid_t>> newestOwner(const std::string& name) {
        sd_bus_message* reply = nullptr;
        if (sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "ListQueuedOwners", nullptr, &reply, "s",
                               name.c_str()) < 0)
            return std::nullopt;
        std::string last;
        const char* owner = nullptr;
        if (sd_bus_message_enter_container(reply, 'a', "s") >= 0)
            while (sd_bus_message_read(reply, "s", &owner) > 0) last = owner;
        sd_bus_message_unref(reply);
        if (last.empty()) return std::nullopt;
        std::uint32_t pid = 0;
        if (sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "GetConnectionUnixProcessID", nullptr,
                               &reply, "s", last.c_str()) < 0)
            return std::nullopt;
        sd_bus_message_read(reply, "u", &pid);
        sd_bus_message_unref(reply);
        return std::make_pair(last, static_cast<pid_t>(pid));
    }

    // Sends one AppleEvent call of the wire shape to destination, as given; false when the bus
    // refused it.
    bool send(const std::string& destination, std::int32_t targetPid, std::uint32_t eventID,
              const std::vector<std::uint8_t>& payload) {
        return TestHost::sendEvent(bus_, destination, targetPid, eventID, payload);
    }

    // The AppleEvent calls that reach this peer within time.
    int eventsWithin(std::chrono::milliseconds time) {
        const auto deadline = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < deadline) {
            const int r = sd_bus_process(bus_, nullptr);
            if (r < 0) break;
            if (r > 0) continue;
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                deadline - std::chrono::steady_clock::now());
            sd_bus_wait(bus_, static_cast<std::uint64_t>(std::max<long long>(left.count(), 1)));
        }
        return received_;
    }

  private:
    static int onMessage(sd_bus_message* m, void* self, sd_bus_error*) {
        if (!sd_bus_message_is_method_call(m, "org.reelkeep.Events", "AppleEvent")) return 0;
        ++static_cast<RawPeer*>(self)->received_;
        return 1;
    }

    sd_bus* bus_ = nullptr;
    int received_ = 0;
};

}  // namespace reelkeep::test
