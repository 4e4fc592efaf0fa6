// Faults around the importers: the host going away in the middle of a run, two hosts at once,
// the FF importer killed while the AV importer hands elements on to it, SIGTERM in the middle
// of an element's chain, and the bus itself going away. The importers stay healthy where they
// should go on, and end promptly, leaving no tool behind, where they should end.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/Reliability/ReliabilityHarness.h"
#include "tests/support/TemporaryDirectory.h"

using namespace reelkeep;
using namespace reelkeep::test;

namespace {

constexpr int kCanvasWide = 134;
constexpr int kCanvasHigh = 78;

class FaultTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(std::system(("'" + std::string(REELKEEP_MAKE_RELIABILITY_MEDIA) + "' '" +
                               REELKEEP_RELIABILITY_MEDIA_DIR + "'")
                                  .c_str()),
                  0);
        ASSERT_TRUE(daemons_.ready());
    }

    // count elements of the base file: the first `handedOn` of them belong to the FF importer.
    static std::vector<std::shared_ptr<MediaElement>> elements(std::size_t count,
                                                               std::size_t handedOn = 0) {
        std::vector<std::shared_ptr<MediaElement>> list;
        for (std::size_t i = 0; i < count; ++i)
            list.push_back(element(reliabilityMedia("base.mp4"), "LIB-A", 0,
                                   i < handedOn ? platform::ffImporterIdentifier() : ""));
        return list;
    }

    // Sends a request of one element for each importer through the AV importer and expects both
    // chains whole, each from its importer.
    void expectBothServed(TestHost& host) {
        const auto list = elements(2, 1);
        ASSERT_TRUE(host.send(platform::avImporterIdentifier(), ImporterEvents::kRequestAssets,
                              requestAssets(list, metrics(1, 1, 1))));
        const auto all = byElement(collectFor(host, list, 60s));
        for (std::size_t i = 0; i < list.size(); ++i) {
            const auto found = all.find(list[i]->identifier().stringValue());
            ASSERT_NE(found, all.end());
            std::string fault;
            EXPECT_EQ(checkChain(found->second, true, kCanvasWide, kCanvasHigh, fault),
                      Ending::Read)
                << fault;
            EXPECT_EQ(found->second.front().signature,
                      i == 0 ? platform::ffImporterIdentifier() : platform::avImporterIdentifier());
        }
    }

    // The importer ends within a few seconds of SIGTERM, with status 0.
    static void expectPromptEnd(ImporterProcess& importer) {
        const auto started = std::chrono::steady_clock::now();
        const auto status = importer.terminate(5s);
        EXPECT_EQ(status, std::optional<int>(0)) << "no normal end within 5 s of SIGTERM";
        std::printf("ended %lld ms after SIGTERM\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - started)
                                               .count()));
    }

    // No process whose command line names text is left after a short while.
    static void expectNoToolLeft(const std::string& text) {
        for (int i = 0; i < 40 && !processesMentioning(text).empty(); ++i)
            std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(processesMentioning(text).empty()) << "a tool still runs on " << text;
    }

    Daemons daemons_;
    TemporaryDirectory folder_;
};

}  // namespace

TEST_F(FaultTest, TheHostExitsDuringARunAndTheNextHostIsServed) {
    ASSERT_TRUE(daemons_.startFF());
    ASSERT_TRUE(daemons_.startAV());
    ASSERT_TRUE(daemons_.request(platform::avImporterIdentifier(),
                                 requestAssets(elements(12, 4), metrics(1, 1, 1))));
    const auto first = daemons_.host().nextEvent(30s);
    ASSERT_TRUE(first && asDelivery(*first));
    daemons_.takeHost().reset();  // the host goes; the rest of the run is dropped
    std::this_thread::sleep_for(3s);
    ASSERT_FALSE(hasEnded(daemons_.av->pid()));
    ASSERT_FALSE(hasEnded(daemons_.ff->pid()));

    TestHost next(daemons_.bus().address(), platform::hostApplicationIdentifier());
    ASSERT_TRUE(next.isConnected());
    next.eventsWithin(2s);  // what was still under way when it came
    expectBothServed(next);
}

TEST_F(FaultTest, WithTwoHostsEventsGoToTheLastListed) {
    ASSERT_TRUE(daemons_.startFF());
    ASSERT_TRUE(daemons_.startAV());
    TestHost newer(daemons_.bus().address(), platform::hostApplicationIdentifier());
    ASSERT_TRUE(newer.isConnected());
    // The request comes from the older host; the deliveries go to the newer.
    const auto list = elements(2, 1);
    ASSERT_TRUE(
        daemons_.request(platform::avImporterIdentifier(), requestAssets(list, metrics(1, 1, 1))));
    const auto all = byElement(collect(newer, 2, 60s, 300ms));
    EXPECT_EQ(all.size(), 2u);
    for (const auto& [identifier, chain] : all) {
        std::string fault;
        EXPECT_EQ(checkChain(chain, true, kCanvasWide, kCanvasHigh, fault), Ending::Read) << fault;
    }
    EXPECT_TRUE(daemons_.host().eventsWithin(500ms).empty()) << "the older host heard something";
}

TEST_F(FaultTest, TheFFImporterKilledWhileTheAVImporterHandsOn) {
    ASSERT_TRUE(daemons_.startFF());
    ASSERT_TRUE(daemons_.startAV());
    const auto list = elements(40, 30);
    ASSERT_TRUE(
        daemons_.request(platform::avImporterIdentifier(), requestAssets(list, metrics(2, 2, 1))));
    // As soon as the FF importer has delivered once, it is killed.
    std::vector<Delivery> all;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto event = daemons_.host().nextEvent(5s);
        if (!event) continue;
        if (auto d = asDelivery(*event)) {
            const bool fromFF = d->signature == platform::ffImporterIdentifier();
            all.push_back(std::move(*d));
            if (fromFF) break;
        }
    }
    ASSERT_EQ(kill(daemons_.ff->pid(), SIGKILL), 0);
    // The AV importer's own ten elements are still delivered whole.
    const std::vector<std::shared_ptr<MediaElement>> own(list.begin() + 30, list.end());
    const auto mine = byElement(collectFor(daemons_.host(), own, 60s, all));
    for (std::size_t i = 30; i < list.size(); ++i) {
        const auto found = mine.find(list[i]->identifier().stringValue());
        ASSERT_NE(found, mine.end());
        std::string fault;
        EXPECT_EQ(checkChain(found->second, true, 2 * 129 + 5, 2 * 73 + 5, fault), Ending::Read)
            << fault;
    }
    EXPECT_FALSE(hasEnded(daemons_.av->pid()));
    // With a new FF importer, handing on works again.
    ASSERT_TRUE(daemons_.startFF());
    expectBothServed(daemons_.host());
}

TEST_F(FaultTest, SIGTERMInTheMiddleOfAChainEndsPromptlyWithNoToolLeft) {
    ASSERT_TRUE(daemons_.startFF());
    ASSERT_TRUE(daemons_.startAV());
    // A file of its own, so that the tools running on it are this test's.
    const std::string path = (folder_.path() / "mid-chain.mp4").string();
    std::filesystem::copy_file(reliabilityMedia("long.mp4"), path);
    for (const auto& importer :
         {platform::ffImporterIdentifier(), platform::avImporterIdentifier()}) {
        SCOPED_TRACE(importer);
        // A storyboard of 64 cells is under way once the thumbnail has been delivered.
        ASSERT_TRUE(daemons_.request(importer, requestAssets({element(path)}, metrics(8, 8, 4))));
        std::optional<Delivery> thumbnail;
        while (!thumbnail) {
            const auto event = daemons_.host().nextEvent(60s);
            ASSERT_TRUE(event) << "no thumbnail";
            if (auto d = asDelivery(*event); d && d->thumbnail) thumbnail = d;
        }
        auto& process = importer == platform::ffImporterIdentifier() ? *daemons_.ff : *daemons_.av;
        const pid_t pid = process.pid();
        expectPromptEnd(process);
        EXPECT_NE(kill(pid, 0), 0);
        expectNoToolLeft(path);
    }
}

TEST_F(FaultTest, TheBusGoneEndsBothImportersCleanly) {
    ASSERT_TRUE(daemons_.startFF());
    ASSERT_TRUE(daemons_.startAV());
    // The bus daemon is the one process that names the bus's folder.
    const std::string address = daemons_.bus().address();
    const std::string socket =
        address.substr(address.find('/'), address.find(',') - address.find('/'));
    const auto daemon = processesMentioning(socket);
    ASSERT_EQ(daemon.size(), 1u) << socket;
    // Work under way when the bus goes: a file of this test's own, so that its tools are these.
    const std::string path = (folder_.path() / "bus-gone.mp4").string();
    std::filesystem::copy_file(reliabilityMedia("long.mp4"), path);
    ASSERT_TRUE(daemons_.request(platform::ffImporterIdentifier(),
                                 requestAssets({element(path)}, metrics(8, 8, 4))));
    ASSERT_TRUE(daemons_.request(platform::avImporterIdentifier(),
                                 requestAssets({element(path)}, metrics(8, 8, 4))));
    std::this_thread::sleep_for(300ms);
    const auto gone = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(daemon[0], SIGKILL), 0);
    for (auto* importer : {daemons_.ff.get(), daemons_.av.get()}) {
        bool ended = false;
        for (int i = 0; i < 100 && !ended; ++i) {
            ended = hasEnded(importer->pid());
            if (!ended) std::this_thread::sleep_for(50ms);
        }
        EXPECT_TRUE(ended) << "an importer runs on without its bus";
    }
    std::printf("both ended %lld ms after the bus\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - gone)
                                           .count()));
    expectNoToolLeft(path);
}
