/*
 * Runs an AppleEventManager inside a live Application on a private bus and checks which messages
 * reach a handler, what exactly it sends, and how running programs are listed. Each bus test calls
 * runApplication with two functions: the first registers handlers on the main thread at launch,
 * the second runs on a thread of its own and plays the other programs through Peer connections.
 * Handlers append to received_ on the main thread, and the scenario reads a copy made there. To
 * tell a dropped event from a late one, a scenario first makes a round trip to the receiver and
 * then counts.
 */
#include "Platform/Events/AppleEventManager.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Application/Application.h"
#include "Platform/Application/ApplicationDelegate.h"
#include "Platform/Application/SdHandles.h"
#include "Platform/Events/FourCharCode.h"
#include "Platform/Events/Identifiers.h"
#include "Platform/Events/RunningApplication.h"
#include "tests/support/PrivateBus.h"

namespace reelkeep::platform {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr FourCharCode Suite = fourCharCode("RLKP");
constexpr FourCharCode EventOne = fourCharCode("tONE");
constexpr FourCharCode EventTwo = fourCharCode("tTWO");

const std::string HostName = "org.reelkeep.Test.Host";
const std::string AvName = "org.reelkeep.Test.Importer.Av";
const std::string ImporterName = "org.reelkeep.Test.Importer";

// The four bytes of pid in the machine's own byte order, the form in which an event names its
// target process.
Bytes processBytes(std::int32_t pid) {
    Bytes bytes(sizeof pid);
    std::memcpy(bytes.data(), &pid, sizeof pid);
    return bytes;
}

Bytes pattern(std::size_t size) {
    Bytes bytes(size);
    // 251 is prime and below 256, so the bytes do not line up with power-of-two blocks: byte 250
    // is 250, byte 251 is 0 and byte 256 is 5. A block lost or repeated in a large payload
    // therefore changes the comparison.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i % 251);
    return bytes;
}

// An event as a test writes it by hand, field by field, so that each can be got wrong.
struct HandBuilt {
    struct Entry {
        FourCharCode keyword;
        FourCharCode type;
        Bytes data;
    };
    // The defaults together form an envelope that is accepted, so a test that changes one field
    // knows that this field alone decides the outcome.
    std::string interface = "org.reelkeep.Events";
    std::string member = "AppleEvent";
    FourCharCode eventClass = Suite;
    FourCharCode eventID = EventOne;
    FourCharCode targetType = fourCharCode("kpid");
    // The peers and the Application under test share one process, so this process's id is the
    // right target for both.
    Bytes target = processBytes(::getpid());
    std::int16_t returnID = -1;
    std::int32_t transactionID = 0;
    std::vector<Entry> entries = {{fourCharCode("PARA"), fourCharCode("DICT"), {1, 0, 2, 0}}};
    bool withDirectObject = true;  // false: the body ends after the transaction id
    bool expectReply = false;
};

// A bus connection of the test's own, standing for another program; used by one thread.
class Peer {
  public:
    // Requests name (queued behind earlier owners) when one is given.
    explicit Peer(const std::string& name = {}) {
        sd_bus* bus = nullptr;
        // A peer that cannot connect keeps an empty bus_ and an empty uniqueName; the constructor
        // itself reports nothing.
        if (sd_bus_open_user(&bus) < 0) return;
        bus_.reset(bus);
        // With the queue flag a name that is already owned is not an error: this connection waits
        // in line behind the earlier owners. The tests rely on that to have several owners of one
        // name, in the order in which the peers are constructed.
        if (!name.empty()) sd_bus_request_name(bus, name.c_str(), SD_BUS_NAME_QUEUE);
        const char* unique = nullptr;
        sd_bus_get_unique_name(bus, &unique);
        uniqueName = unique ? unique : "";
        sd_bus_slot* slot = nullptr;
        // The filter keeps the address of this object as its userdata, so a Peer has to stay where
        // it was constructed for as long as filter_ lives.
        sd_bus_add_filter(bus, &slot, &Peer::capture, this);
        filter_.reset(slot);
    }

    std::string uniqueName;

    bool send(const std::string& destination, const HandBuilt& event) {
        sd_bus_message* raw = nullptr;
        if (sd_bus_message_new_method_call(bus_.get(), &raw, destination.c_str(),
                                           "/org/reelkeep/Events", event.interface.c_str(),
                                           event.member.c_str()) < 0) {
            return false;
        }
        SdBusMessagePtr message(raw);
        // The fields go in by signature order, uu(uay)ni, and the && chain stops at the first
        // append that fails. Every container opened has to be closed again before the next field,
        // or the message cannot be sealed and sent.
        bool ok =
            sd_bus_message_set_expect_reply(raw, event.expectReply) >= 0 &&
            sd_bus_message_append(raw, "uu", event.eventClass, event.eventID) >= 0 &&
            sd_bus_message_open_container(raw, 'r', "uay") >= 0 &&
            sd_bus_message_append(raw, "u", event.targetType) >= 0 &&
            sd_bus_message_append_array(raw, 'y', event.target.data(), event.target.size()) >= 0 &&
            sd_bus_message_close_container(raw) >= 0 &&
            sd_bus_message_append(raw, "ni", event.returnID, event.transactionID) >= 0;
        // Without the direct object the body's signature ends at uu(uay)ni. With an empty entries
        // list the array is still there, only with nothing in it, which makes a different case for
        // the receiver.
        if (event.withDirectObject) {
            ok = ok && sd_bus_message_open_container(raw, 'a', "{u(uay)}") >= 0;
            for (const HandBuilt::Entry& entry : event.entries) {
                ok = ok && sd_bus_message_open_container(raw, 'e', "u(uay)") >= 0 &&
                     sd_bus_message_append(raw, "u", entry.keyword) >= 0 &&
                     sd_bus_message_open_container(raw, 'r', "uay") >= 0 &&
                     sd_bus_message_append(raw, "u", entry.type) >= 0 &&
                     sd_bus_message_append_array(raw, 'y', entry.data.data(), entry.data.size()) >=
                         0 &&
                     sd_bus_message_close_container(raw) >= 0 &&
                     sd_bus_message_close_container(raw) >= 0;
            }
            ok = ok && sd_bus_message_close_container(raw) >= 0;
        }
        // True says that the message was handed to the bus connection. Whether the receiver
        // accepts it shows only in what its handlers record.
        return ok && sd_bus_send(bus_.get(), raw, nullptr) >= 0;
    }

    // Returns once destination has dealt with everything this peer sent it before.
    void ping(const std::string& destination) {
        // The bus keeps the order of messages from one connection to one destination, so the
        // answer to Ping comes after the earlier events were taken up. An error reply serves as
        // well as a good one, which is why the result is not looked at. The order holds for this
        // peer's messages alone.
        sd_bus_error error{};
        sd_bus_message* reply = nullptr;
        sd_bus_call_method(bus_.get(), destination.c_str(), "/", "org.freedesktop.DBus.Peer",
                           "Ping", &error, &reply, "");
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
    }

    // The next event that reached this connection, waiting up to the timeout; null if none.
    SdBusMessagePtr receive(std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // Each call handles at most one message, so the loop runs until nothing is pending;
            // capture() fills captured_ meanwhile.
            while (sd_bus_process(bus_.get(), nullptr) > 0) {
            }
            // Looked at before the deadline, so an event that has already arrived is returned even
            // with a timeout of zero.
            if (!captured_.empty()) {
                SdBusMessagePtr first = std::move(captured_.front());
                captured_.erase(captured_.begin());
                return first;
            }
            auto left = deadline - std::chrono::steady_clock::now();
            if (left <= 0s) return nullptr;
            // The wait can end early or for a message that is no event, so the loop goes round
            // again with the time that is left.
            sd_bus_wait(bus_.get(),
                        std::chrono::duration_cast<std::chrono::microseconds>(left).count());
        }
    }

    // Everything the bus has for this connection by now, after a round trip to the daemon.
    std::size_t drain() {
        sd_bus_error error{};
        sd_bus_message* reply = nullptr;
        // The daemon's answer is queued behind whatever it had already routed to this connection.
        // Messages that arrive during the call are kept by sd-bus and go through the filter in the
        // loop below, so a count of zero means that nothing had been sent here.
        sd_bus_call_method(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "GetId", &error, &reply, "");
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        while (sd_bus_process(bus_.get(), nullptr) > 0) {
        }
        std::size_t count = captured_.size();
        captured_.clear();
        return count;
    }

  private:
    static int capture(sd_bus_message* message, void* userdata, sd_bus_error*) {
        // The interface is left open and only the member is matched. Returning 0 passes other
        // messages on to sd-bus, which itself answers such calls as Ping; returning 1 ends the
        // handling of an event here.
        if (sd_bus_message_is_method_call(message, nullptr, "AppleEvent") <= 0) return 0;
        // sd-bus drops its own reference after the callback, so the stored pointer takes one of
        // its own.
        static_cast<Peer*>(userdata)->captured_.emplace_back(sd_bus_message_ref(message));
        return 1;
    }

    // Members are destroyed in reverse order: the captured messages and the filter go before the
    // connection they belong to.
    SdBusPtr bus_;
    SdBusSlotPtr filter_;
    std::vector<SdBusMessagePtr> captured_;
};

// One delivery as a handler saw it, with the code it was registered for, since the handler is
// given just the payload and the sender.
struct Received {
    FourCharCode eventID;
    Bytes payload;
    std::string sender;
};

// Runs an Application whose delegate makes an AppleEventManager at launch and hands it to
// setUp (main thread), then runs the scenario on a thread of its own and terminates after it.
class ScenarioDelegate : public ApplicationDelegate {
  public:
    using SetUp = std::function<void(Application&, AppleEventManager&)>;
    using Scenario = std::function<void(Application&, AppleEventManager&)>;

    ScenarioDelegate(Application& application, SetUp setUp, Scenario scenario)
        : application_(application), setUp_(std::move(setUp)), scenario_(std::move(scenario)) {}
    ~ScenarioDelegate() override {
        // Covers a run that ends without applicationWillTerminate; a std::thread destroyed while
        // still joinable would end the process.
        if (thread_.joinable()) thread_.join();
    }

    void awakeFromNib() override {}
    void applicationDidFinishLaunching() override {
        // The order matters: the manager exists before setUp_ uses it, and the thread starts last,
        // so the scenario finds the handlers already registered.
        manager_ = std::make_unique<AppleEventManager>(application_);
        setUp_(application_, *manager_);
        // The scenario needs its own thread because it waits for work done on the main thread and
        // for replies to its pings, which could not come while it held that thread up.
        thread_ = std::thread([this] {
            scenario_(application_, *manager_);
            application_.terminate();
        });
    }
    // The scenario calls terminate() as its last step, so this join waits only for the thread to
    // wind up. It also leaves thread_ not joinable, and the destructor then has nothing to do.
    void applicationWillTerminate() override { thread_.join(); }

  private:
    Application& application_;
    SetUp setUp_;
    Scenario scenario_;
    std::unique_ptr<AppleEventManager> manager_;
    std::thread thread_;
};

class AppleEventManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The fixture, and the bus with it, is made anew for each test, so no test finds names or
        // queues left by another. A bus that did not start ends the test here, before anything
        // connects.
        ASSERT_TRUE(bus_.isRunning());
        bus_.exportAddress();
    }

    void runApplication(const std::string& name, ScenarioDelegate::SetUp setUp,
                        ScenarioDelegate::Scenario scenario) {
        Application application(name);
        // Declared after the application, so the delegate and its manager are destroyed first,
        // while the application they refer to still exists.
        ScenarioDelegate delegate(application, std::move(setUp), std::move(scenario));
        application.setDelegate(&delegate);
        // Blocks the test's thread, which is the main thread here, until the scenario has finished
        // and called terminate().
        EXPECT_EQ(application.run(), 0);
    }

    // A handler that records into received_ (main thread only).
    AppleEventManager::Handler recorder(FourCharCode eventID) {
        // Writes without a lock, which holds as long as received_ is touched on the main thread
        // alone; the scenario goes through received() for that reason. The lambda keeps this, so
        // the fixture has to outlive the registration.
        return [this, eventID](const Bytes& payload, const std::string& sender) {
            received_.push_back({eventID, payload, sender});
        };
    }

    // A copy of received_, read on the main thread.
    std::vector<Received> received(Application& application) {
        std::vector<Received> copy;
        // The lambda writes to a local by reference, which is sound because UntilDone keeps this
        // function from returning before the lambda has run.
        application.performOnMainThread([&] { copy = received_; }, Application::Wait::UntilDone);
        return copy;
    }

    test::PrivateBus bus_;
    std::vector<Received> received_;
};

TEST_F(AppleEventManagerTest, AcceptsExactlyTheEnvelopeAndDropsEveryOtherShape) {
    struct Case {
        const char* label;
        std::function<void(HandBuilt&)> change;
        bool delivered;
    };
    // Each change is applied to a fresh HandBuilt. The 8-byte target is the right process id
    // padded with zeros, so its length alone is wrong; the two entries are copies of one valid
    // entry, so their number alone is wrong. The empty and the 300000-byte payloads show that the
    // size of the data decides nothing.
    const Case cases[] = {
        {"the envelope as it is", [](HandBuilt&) {}, true},
        {"an empty payload", [](HandBuilt& e) { e.entries[0].data.clear(); }, true},
        {"a large payload", [](HandBuilt& e) { e.entries[0].data = pattern(300000); }, true},
        {"a reply asked for (never given)", [](HandBuilt& e) { e.expectReply = true; }, true},
        {"another process as target", [](HandBuilt& e) { e.target = processBytes(::getpid() + 1); },
         false},
        {"target not a kpid", [](HandBuilt& e) { e.targetType = fourCharCode("psn "); }, false},
        {"target of 8 bytes", [](HandBuilt& e) { e.target.resize(8); }, false},
        {"return id 0", [](HandBuilt& e) { e.returnID = 0; }, false},
        {"transaction id 1", [](HandBuilt& e) { e.transactionID = 1; }, false},
        {"no entry", [](HandBuilt& e) { e.entries.clear(); }, false},
        {"two entries", [](HandBuilt& e) { e.entries.push_back(e.entries[0]); }, false},
        {"entry not PARA", [](HandBuilt& e) { e.entries[0].keyword = fourCharCode("----"); },
         false},
        {"value not DICT", [](HandBuilt& e) { e.entries[0].type = fourCharCode("utf8"); }, false},
        {"no direct object", [](HandBuilt& e) { e.withDirectObject = false; }, false},
        {"another member", [](HandBuilt& e) { e.member = "Event"; }, false},
        {"another interface", [](HandBuilt& e) { e.interface = "org.reelkeep.Other"; }, false},
        {"another event class", [](HandBuilt& e) { e.eventClass = fourCharCode("aevt"); }, false},
        {"no handler for the id", [](HandBuilt& e) { e.eventID = EventTwo; }, false},
    };
    // Held outside the run, because the registration lasts as long as its slot. It therefore
    // outlives both the manager that gave it and the application.
    std::unique_ptr<AppleEventHandlerSlot> slot;
    runApplication(
        ImporterName,
        [&](Application&, AppleEventManager& manager) {
            // EventOne is the one event registered, so the case with EventTwo has the right class
            // and sender and lacks just a handler.
            slot = manager.setEventHandler(Suite, EventOne, {HostName}, recorder(EventOne));
        },
        [&](Application& application, AppleEventManager&) {
            Peer host(HostName);
            for (const Case& c : cases) {
                SCOPED_TRACE(c.label);
                HandBuilt event;
                c.change(event);
                std::size_t before = received(application).size();
                ASSERT_TRUE(host.send(application.uniqueName(), event));
                host.ping(application.uniqueName());
                std::vector<Received> after = received(application);
                // The first four cases take the count from 0 to 4, and it stays at 4 through the
                // rest. Comparing with the count before each send also catches an event delivered
                // twice.
                ASSERT_EQ(after.size(), before + (c.delivered ? 1 : 0));
                if (c.delivered) {
                    EXPECT_EQ(after.back().payload, event.entries[0].data);
                    // The handler is told the unique name that the bus gave the connection, and
                    // not the well-known name by which it was allowed.
                    EXPECT_EQ(after.back().sender, host.uniqueName);
                }
            }
        });
    // The slot goes on the main thread, after the run.
}

TEST_F(AppleEventManagerTest, ServesOnlyOwnersOfTheAllowedIdentifiers) {
    // Both registrations have to live through the whole scenario, since a slot that is destroyed
    // takes its handler with it.
    std::vector<std::unique_ptr<AppleEventHandlerSlot>> slots;
    runApplication(
        ImporterName,
        [&](Application&, AppleEventManager& manager) {
            // As the importer does: the host for every event, the AV importer too for one.
            slots.push_back(
                manager.setEventHandler(Suite, EventOne, {HostName}, recorder(EventOne)));
            slots.push_back(
                manager.setEventHandler(Suite, EventTwo, {HostName, AvName}, recorder(EventTwo)));
        },
        [&](Application& application, AppleEventManager&) {
            // The order of construction makes host the owner of the name and secondHost the one
            // waiting. The waiting one has to be served too, so the check cannot look at the
            // current owner alone.
            Peer host(HostName);
            Peer secondHost(HostName);  // queued behind the first
            Peer av(AvName);
            Peer stranger("org.reelkeep.Test.Stranger");
            Peer anonymous;
            struct Case {
                const char* label;
                Peer& sender;
                FourCharCode eventID;
                bool delivered;
            };
            // The importer's peer appears twice with different events: the list of allowed names
            // belongs to one event and not to the manager as a whole. The last two cases use
            // EventTwo, which has the longer list, and are still refused.
            const Case cases[] = {
                {"host", host, EventOne, true},
                {"host queued behind another", secondHost, EventOne, true},
                {"AV importer, where only the host is served", av, EventOne, false},
                {"AV importer, where it is served", av, EventTwo, true},
                {"owner of another name", stranger, EventTwo, false},
                {"owner of no name", anonymous, EventTwo, false},
            };
            for (const Case& c : cases) {
                SCOPED_TRACE(c.label);
                HandBuilt event;
                event.eventID = c.eventID;
                std::size_t before = received(application).size();
                ASSERT_TRUE(c.sender.send(application.uniqueName(), event));
                // The sender itself pings, since a ping from another connection would say nothing
                // about this one's event.
                c.sender.ping(application.uniqueName());
                std::vector<Received> after = received(application);
                // Over the six cases the count runs 1, 2, 2, 3, 3, 3.
                ASSERT_EQ(after.size(), before + (c.delivered ? 1 : 0));
                if (c.delivered) {
                    EXPECT_EQ(after.back().sender, c.sender.uniqueName);
                }
            }
        });
}

TEST_F(AppleEventManagerTest, SendsTheExactEnvelopeToTheNewestOwnerOnly) {
    const Bytes payload = pattern(100000);
    runApplication(
        ImporterName, [](Application&, AppleEventManager&) {},
        [&](Application& application, AppleEventManager& manager) {
            // The older peer owns the name and the newer one waits behind it. The bus would route
            // a message for the well-known name to the older, so the manager has to look through
            // the queue and address its last member.
            Peer older(HostName);
            Peer newer(HostName);
            // From a thread other than the main thread, as an operation's completion sends.
            EXPECT_TRUE(manager.sendEvent(HostName, Suite, fourCharCode("aDEL"), payload));
            EXPECT_FALSE(manager.sendEvent("org.reelkeep.Test.Nobody", Suite, EventOne, payload))
                << "nobody owns the name: dropped";

            SdBusMessagePtr message = newer.receive(10s);
            ASSERT_TRUE(message);
            sd_bus_message* m = message.get();
            EXPECT_STREQ(sd_bus_message_get_destination(m), newer.uniqueName.c_str())
                << "addressed to the unique name, not the well-known one";
            EXPECT_STREQ(sd_bus_message_get_sender(m), application.uniqueName().c_str());
            EXPECT_STREQ(sd_bus_message_get_path(m), "/org/reelkeep/Events");
            EXPECT_STREQ(sd_bus_message_get_interface(m), "org.reelkeep.Events");
            EXPECT_STREQ(sd_bus_message_get_member(m), "AppleEvent");
            EXPECT_EQ(sd_bus_message_get_expect_reply(m), 0);
            // The 1 asks for the signature of the whole body, whatever the read position, so the
            // layout is checked in one go before anything is read.
            EXPECT_STREQ(sd_bus_message_get_signature(m, 1), "uu(uay)nia{u(uay)}");

            // Each variable starts with a value other than the one expected, transactionID with 1
            // for instance, so a field that was never read cannot pass.
            std::uint32_t eventClass = 0, eventID = 0, targetType = 0, keyword = 0, type = 0;
            std::int16_t returnID = 0;
            std::int32_t transactionID = 1;
            const void* target = nullptr;
            const void* data = nullptr;
            std::size_t targetSize = 0, dataSize = 0;
            // Reading has to follow the signature, and a container has to be read to its end
            // before it can be left. ASSERT stops at the first step that fails, because the reads
            // after it would start at the wrong place.
            ASSERT_GE(sd_bus_message_read(m, "uu", &eventClass, &eventID), 0);
            ASSERT_GT(sd_bus_message_enter_container(m, 'r', "uay"), 0);
            ASSERT_GE(sd_bus_message_read(m, "u", &targetType), 0);
            // The pointer leads into the message's own memory and is valid while message lives;
            // the comparisons below copy the bytes out.
            ASSERT_GE(sd_bus_message_read_array(m, 'y', &target, &targetSize), 0);
            ASSERT_GE(sd_bus_message_exit_container(m), 0);
            ASSERT_GE(sd_bus_message_read(m, "ni", &returnID, &transactionID), 0);
            ASSERT_GT(sd_bus_message_enter_container(m, 'a', "{u(uay)}"), 0);
            ASSERT_GT(sd_bus_message_enter_container(m, 'e', "u(uay)"), 0);
            ASSERT_GE(sd_bus_message_read(m, "u", &keyword), 0);
            ASSERT_GT(sd_bus_message_enter_container(m, 'r', "uay"), 0);
            ASSERT_GE(sd_bus_message_read(m, "u", &type), 0);
            ASSERT_GE(sd_bus_message_read_array(m, 'y', &data, &dataSize), 0);
            ASSERT_GE(sd_bus_message_exit_container(m), 0);
            ASSERT_GE(sd_bus_message_exit_container(m), 0);
            // Entering returns 0 at the end of the array, where another entry would give a
            // positive number.
            EXPECT_EQ(sd_bus_message_enter_container(m, 'e', "u(uay)"), 0) << "one entry only";
            ASSERT_GE(sd_bus_message_exit_container(m), 0);

            // The first character takes the highest byte: R is 52, L is 4C, K is 4B and P is 50.
            EXPECT_EQ(eventClass, 0x524C4B50u);
            EXPECT_EQ(eventID, 0x6144454Cu);     // 'aDEL'
            EXPECT_EQ(targetType, 0x6B706964u);  // 'kpid'
            // Both peers live in this process, so the id is the same for either. The destination
            // checked above and the count below tell which of them was addressed.
            EXPECT_EQ(Bytes(static_cast<const std::uint8_t*>(target),
                            static_cast<const std::uint8_t*>(target) + targetSize),
                      processBytes(::getpid()))
                << "the newest owner's process id, in the machine's byte order";
            EXPECT_EQ(returnID, -1);
            EXPECT_EQ(transactionID, 0);
            EXPECT_EQ(keyword, 0x50415241u);  // 'PARA'
            EXPECT_EQ(type, 0x44494354u);     // 'DICT'
            EXPECT_EQ(Bytes(static_cast<const std::uint8_t*>(data),
                            static_cast<const std::uint8_t*>(data) + dataSize),
                      payload);

            // The round trip inside drain() lets zero stand for an event never sent, and not for
            // one still on its way.
            EXPECT_EQ(older.drain(), 0u) << "the older owner hears nothing";
        });
}

TEST_F(AppleEventManagerTest, RoundTripsThroughItsOwnNameUntilTheSlotGoes) {
    std::unique_ptr<AppleEventHandlerSlot> one, two;
    runApplication(
        ImporterName,
        [&](Application&, AppleEventManager& manager) {
            // The program allows its own name here, so what it sends to itself passes the same
            // check of the sender as an event from outside.
            one = manager.setEventHandler(Suite, EventOne, {ImporterName}, recorder(EventOne));
            two = manager.setEventHandler(Suite, EventTwo, {ImporterName}, recorder(EventTwo));
        },
        [&](Application& application, AppleEventManager& manager) {
            // What one connection sends arrives in order; wait for a count to be reached.
            auto waitFor = [&](std::size_t count) {
                // Polls, as the handler gives no signal of its own. At the deadline it returns
                // what there is, and the caller's check of the size then shows how many came.
                std::vector<Received> got = received(application);
                for (auto deadline = std::chrono::steady_clock::now() + 10s;
                     got.size() < count && std::chrono::steady_clock::now() < deadline;
                     got = received(application)) {
                    std::this_thread::sleep_for(5ms);
                }
                return got;
            };
            EXPECT_TRUE(manager.sendEvent(ImporterName, Suite, EventOne, {1}));
            ASSERT_EQ(waitFor(1).size(), 1u);
            // Handlers run on the main thread, so removing one there cannot overlap with a call to
            // it.
            application.performOnMainThread([&] { one.reset(); }, Application::Wait::UntilDone);
            // Sending still succeeds with no handler left: the result speaks of the name having an
            // owner, not of anyone dealing with the event.
            EXPECT_TRUE(manager.sendEvent(ImporterName, Suite, EventOne, {2}));
            // From the main thread too.
            application.performOnMainThread(
                [&] { EXPECT_TRUE(manager.sendEvent(ImporterName, Suite, EventTwo, {3})); },
                Application::Wait::UntilDone);
            // Event {3} is sent after {2} on the same connection. Once it has arrived, {2} has had
            // its turn, so two entries holding {1} and {3} prove that {2} was dropped.
            std::vector<Received> got = waitFor(2);
            ASSERT_EQ(got.size(), 2u);
            EXPECT_EQ(got[0].eventID, EventOne);
            EXPECT_EQ(got[0].payload, Bytes{1});
            EXPECT_EQ(got[1].eventID, EventTwo) << "the event after the slot went was dropped";
            EXPECT_EQ(got[1].payload, Bytes{3});
            EXPECT_EQ(got[1].sender, application.uniqueName());
        });
}

TEST_F(AppleEventManagerTest, ListsRunningApplicationsInLaunchOrder) {
    runApplication(
        ImporterName, [](Application&, AppleEventManager&) {},
        [&](Application& application, AppleEventManager&) {
            // The bus lists the owner of a name first and then those waiting in the order they
            // asked, and that gives the launch order expected below.
            Peer first(HostName);
            Peer second(HostName);
            std::vector<RunningApplication> running =
                RunningApplication::runningApplicationsWithBundleIdentifier(HostName);
            ASSERT_EQ(running.size(), 2u);
            EXPECT_EQ(running[0].uniqueName(), first.uniqueName);
            EXPECT_EQ(running[1].uniqueName(), second.uniqueName);
            EXPECT_EQ(running[1].processIdentifier(), ::getpid());
            EXPECT_EQ(RunningApplication::processIdentifierForBundleIdentifier(HostName),
                      ::getpid());
            // Zero stands for no such program, and the list for the same name is empty.
            EXPECT_EQ(RunningApplication::processIdentifierForBundleIdentifier(
                          "org.reelkeep.Test.Nobody"),
                      0);
            EXPECT_TRUE(RunningApplication::runningApplicationsWithBundleIdentifier(
                            "org.reelkeep.Test.Nobody")
                            .empty());
            // The application owns this name itself, and its own connection does not count as
            // elsewhere.
            EXPECT_FALSE(RunningApplication::isRunningElsewhere(ImporterName));
            EXPECT_TRUE(RunningApplication::isRunningElsewhere(HostName));
            // The rival shares the application's process id and still counts as running elsewhere,
            // so connections are compared and not processes. It queues behind the application,
            // which therefore stays at the front of the list.
            Peer rival(ImporterName);
            EXPECT_TRUE(RunningApplication::isRunningElsewhere(ImporterName));
            EXPECT_EQ(RunningApplication::runningApplicationsWithBundleIdentifier(ImporterName)
                          .front()
                          .uniqueName(),
                      application.uniqueName());
        });
}

TEST(IdentifiersTest, ImporterIdentifiersExtendTheHostIdentifier) {
    // The host's identifier comes from the build through this macro; the two importers add a
    // suffix to it, so they change along with it.
    EXPECT_EQ(hostApplicationIdentifier(), REELKEEP_HOST_IDENTIFIER);
    EXPECT_EQ(ffImporterIdentifier(), hostApplicationIdentifier() + ".importer.ff");
    EXPECT_EQ(avImporterIdentifier(), hostApplicationIdentifier() + ".importer.av");
    // The characters give 61, 52, 45 and 51, first one highest; the next check turns a code back
    // into its text.
    EXPECT_EQ(fourCharCode("aREQ"), 0x61524551u);
    EXPECT_EQ(fourCharCodeText(fourCharCode("oCNL")), "oCNL");
}

}  // namespace
}  // namespace reelkeep::platform
