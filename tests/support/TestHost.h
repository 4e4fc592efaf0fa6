// TestHost: the host's end of the suite's events for integration tests, spoken directly in
// D-Bus as the wire format fixes it (independently of the importers' own event code): it owns
// or queues for the host identifier on a bus, receives the AppleEvent method calls sent to it
// and sends requests to the newest owner of an importer's bundle identifier.
//
// Threads: single-threaded; the bus is read only while nextEvent() waits.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/Value.h"

struct sd_bus;
struct sd_bus_slot;
struct sd_bus_message;

namespace reelkeep::test {

class TestHost {
  public:
    // One received event, every part of its envelope as it came.
    struct Event {
        std::uint32_t eventClass = 0;
        std::uint32_t eventID = 0;
        std::uint32_t targetType = 0;
        std::vector<std::uint8_t> target;
        std::int16_t returnID = 0;
        std::int32_t transactionID = 0;
        std::vector<std::uint32_t> keywords;  // of the direct object's entries
        std::uint32_t parameterType = 0;
        std::vector<std::uint8_t> payload;
        bool expectsReply = true;
        std::string sender;
        // The unarchived payload; null when it is none.
        std::shared_ptr<platform::Dictionary> request;
    };

    // Connects to the bus at address and asks for name (queued behind earlier owners).
    TestHost(const std::string& address, const std::string& name);
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    bool isConnected() const { return bus_ != nullptr; }
    const std::string& uniqueName() const { return uniqueName_; }

    // The next event that arrived, waiting up to timeout for one.
    std::optional<Event> nextEvent(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Reads the bus for the given time and returns everything that came.
    std::vector<Event> eventsWithin(std::chrono::milliseconds time);

    // Sends an event to the newest owner of bundleIdentifier, the payload the archived request;
    // false when nobody owns the name or the bus refused.
    bool send(const std::string& bundleIdentifier, std::uint32_t eventID,
              const std::shared_ptr<platform::Dictionary>& request);
    // As send, with the payload bytes as given (for malformed payloads).
    bool sendBytes(const std::string& bundleIdentifier, std::uint32_t eventID,
                   const std::vector<std::uint8_t>& payload);
    // Sends one suite event on bus to destination, addressed to targetPid, as the wire format
    // has it (no reply expected); whether it went out.
    static bool sendEvent(sd_bus* bus, const std::string& destination, std::int32_t targetPid,
                          std::uint32_t eventID, const std::vector<std::uint8_t>& payload);
    // The process id of the newest owner of name, or 0.
    pid_t newestOwnerProcess(const std::string& name);

    // Takes one incoming message; true when it was an event (the bus filter calls it).
    bool receive(sd_bus_message* message);

  private:
    std::optional<std::string> newestOwner(const std::string& name);

    sd_bus* bus_ = nullptr;
    sd_bus_slot* slot_ = nullptr;
    std::string uniqueName_;
    std::deque<Event> received_;
};

}  // namespace reelkeep::test
