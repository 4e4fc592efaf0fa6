// Hostile peers on the bus, against each importer: events from a process that is neither the
// host nor the AV importer, events for another process id, payloads at the bus's size limit,
// payloads nested ten thousand deep (in the property list and in the keyed archive's object
// graph), and a storm of 10,000 events. All are ignored without harm: nothing is delivered for
// them, the importer keeps running, and a genuine request is then served in full. The
// importer's peak resident memory is printed as a figure (under the sanitizers of the test
// build), not bounded.
#include <random>

#include "Platform/Foundation/Array.h"
#include "Platform/Foundation/PropertyList.h"
#include "tests/Reliability/RawPeer.h"
#include "tests/Reliability/ReliabilityHarness.h"

using namespace reelkeep;
using namespace reelkeep::test;
using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

// The largest array the bus carries (the D-Bus limit on one array, 64 MiB), less room for the
// rest of the message.
constexpr std::size_t kLargestPayload = (std::size_t{64} << 20) - 4096;
constexpr int kDeep = 10000;

// A binary property list of arrays nested depth deep, written directly (the project's writer
// refuses such depth).
std::vector<std::uint8_t> nestedPropertyList(int depth) {
    std::vector<std::uint8_t> bytes = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<std::uint32_t> offsets;
    for (int i = 0; i < depth; ++i) {
        offsets.push_back(static_cast<std::uint32_t>(bytes.size()));
        if (i + 1 < depth) {
            bytes.insert(bytes.end(), {0xA1, static_cast<std::uint8_t>((i + 1) >> 8),
                                       static_cast<std::uint8_t>(i + 1)});
        } else {
            bytes.push_back(0xA0);
        }
    }
    const auto tableAt = static_cast<std::uint64_t>(bytes.size());
    for (const std::uint32_t offset : offsets)
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<std::uint8_t>(offset >> shift));
    const auto put64 = [&](std::uint64_t v) {
        for (int shift = 56; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<std::uint8_t>(v >> shift));
    };
    bytes.insert(bytes.end(), {0, 0, 0, 0, 0, 0, 4, 2});
    put64(static_cast<std::uint64_t>(depth));
    put64(0);
    put64(tableAt);
    return bytes;
}

// A keyed archive whose root is an array holding an array, depth deep, by object references
// (a flat property list, so that only the unarchiver meets the depth).
std::vector<std::uint8_t> nestedKeyedArchive(int depth) {
    auto objects = Array::make({Value("$null")});
    const auto classIndex = static_cast<std::uint64_t>(depth + 1);
    for (int i = 1; i <= depth; ++i) {
        auto members = Array::make();
        if (i < depth) members->add(Value::uid(static_cast<std::uint64_t>(i + 1)));
        objects->add(Value(Dictionary::make(
            {{"NS.objects", Value(members)}, {"$class", Value::uid(classIndex)}})));
    }
    objects->add(Value(Dictionary::make(
        {{"$classname", Value("NSArray")},
         {"$classes", Value(Array::make({Value("NSArray"), Value("NSObject")}))}})));
    return platform::PropertyList::writeBinary(
        Value(Dictionary::make({{"$archiver", Value("NSKeyedArchiver")},
                                {"$version", Value::integer(100000)},
                                {"$top", Value(Dictionary::make({{"root", Value::uid(1)}}))},
                                {"$objects", Value(objects)}})));
}

class HostilePeerTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        ASSERT_EQ(std::system(("'" + std::string(REELKEEP_MAKE_RELIABILITY_MEDIA) + "' '" +
                               REELKEEP_RELIABILITY_MEDIA_DIR + "'")
                                  .c_str()),
                  0);
        ASSERT_TRUE(daemons_.ready());
        if (av()) {
            ASSERT_TRUE(daemons_.startAV());
        } else {
            ASSERT_TRUE(daemons_.startFF());
        }
    }

    bool av() const { return GetParam(); }
    std::string importer() const {
        return av() ? platform::avImporterIdentifier() : platform::ffImporterIdentifier();
    }
    ImporterProcess& process() { return av() ? *daemons_.av : *daemons_.ff; }
    std::vector<std::uint8_t> genuinePayload() const {
        return ImporterEvents::archiveRequest(
            requestAssets({element(reliabilityMedia("base.mp4"))}, metrics(1, 1, 1)));
    }

    // Nothing was delivered, the importer runs, and a genuine request is served in full.
    void expectUnharmed(const char* what) {
        SCOPED_TRACE(what);
        EXPECT_TRUE(daemons_.host().eventsWithin(1s).empty()) << "something was delivered";
        ASSERT_FALSE(hasEnded(process().pid()));
        const auto genuine = element(reliabilityMedia("base.mp4"));
        ASSERT_TRUE(daemons_.request(importer(), requestAssets({genuine}, metrics(1, 1, 1))));
        const auto all = byElement(collectFor(daemons_.host(), {genuine}, 60s));
        ASSERT_EQ(all.size(), 1u);
        std::string fault;
        EXPECT_EQ(checkChain(all.begin()->second, av(), 134, 78, fault), Ending::Read) << fault;
        std::printf("%s: %s importer's peak resident memory %.1f MiB\n", what, av() ? "AV" : "FF",
                    peakResidentKiB(process().pid()) / 1024.0);
    }

    Daemons daemons_;
};

}  // namespace

TEST_P(HostilePeerTest, StrangersAndEventsForOtherProcessesAreIgnored) {
    RawPeer stranger(daemons_.bus().address(), "org.example.Stranger");
    ASSERT_TRUE(stranger.isConnected());
    const auto owner = stranger.newestOwner(importer());
    ASSERT_TRUE(owner);
    const auto payload = genuinePayload();
    for (const auto event : {ImporterEvents::kRequestAssets, ImporterEvents::kRequestMaxOps,
                             ImporterEvents::kRequestCancel})
        ASSERT_TRUE(stranger.send(owner->first, owner->second, event, payload));
    {
        // A peer that is the newest host, so that whatever the importer delivers reaches it, sends
        // genuine requests addressed to other processes.
        RawPeer host(daemons_.bus().address(), platform::hostApplicationIdentifier());
        ASSERT_TRUE(host.isConnected());
        for (const std::int32_t pid : {owner->second + 1, 0, -1, 1})
            ASSERT_TRUE(host.send(owner->first, pid, ImporterEvents::kRequestAssets, payload));
        EXPECT_EQ(host.eventsWithin(1500ms), 0);
        EXPECT_EQ(stranger.eventsWithin(10ms), 0);
    }
    expectUnharmed("strangers and other targets");
}

TEST_P(HostilePeerTest, PayloadsAtTheSizeLimitAndNestedTenThousandDeep) {
    // Bytes of no meaning, as large as the bus carries.
    std::vector<std::uint8_t> noise(kLargestPayload);
    std::mt19937 random(7);
    for (auto& byte : noise) byte = static_cast<std::uint8_t>(random());
    std::copy_n("bplist00", 8, noise.begin());
    ASSERT_TRUE(daemons_.host().sendBytes(importer(), ImporterEvents::kRequestAssets, noise));
    noise = {};
    for (const auto event : {ImporterEvents::kRequestAssets, ImporterEvents::kRequestMaxOps}) {
        ASSERT_TRUE(daemons_.host().sendBytes(importer(), event, nestedPropertyList(kDeep)));
        ASSERT_TRUE(daemons_.host().sendBytes(importer(), event, nestedKeyedArchive(kDeep)));
    }
    expectUnharmed("payloads at the limit and ten thousand deep");

    // A genuine request near the size limit (an entry no importer reads, of 60 MiB) is served.
    const auto big = element(reliabilityMedia("base.mp4"));
    auto request = requestAssets({big}, metrics(1, 1, 1))->copy(Dictionary::Mutability::Mutable);
    request->setValue(Value::data(platform::Bytes(std::size_t{60} << 20, 0x5A)), "Padding");
    ASSERT_TRUE(daemons_.request(importer(), request));
    const auto all = byElement(collectFor(daemons_.host(), {big}, 120s));
    ASSERT_EQ(all.size(), 1u);
    std::string fault;
    EXPECT_EQ(checkChain(all.begin()->second, av(), 134, 78, fault), Ending::Read) << fault;
    std::printf("after a 60 MiB request: peak resident memory %.1f MiB\n",
                peakResidentKiB(process().pid()) / 1024.0);
}

TEST_P(HostilePeerTest, AStormOfTenThousandEvents) {
    RawPeer stranger(daemons_.bus().address(), "org.example.Stranger");
    const auto owner = stranger.newestOwner(importer());
    ASSERT_TRUE(owner);
    const auto genuine = genuinePayload();
    const auto maxOps = ImporterEvents::archiveRequest(
        Dictionary::make({{"ImporterMaximumOperations", Value::integer(0)}}));
    const auto cancel = ImporterEvents::archiveRequest(
        Dictionary::make({{"MediaLibraryIdentifier", Value("NOBODY")}}));
    const long before = peakResidentKiB(process().pid());
    // From the host itself: junk, requests that change nothing, events the importers do not
    // take; from the stranger: genuine requests, which must all be dropped.
    std::mt19937 random(11);
    for (int i = 0; i < 10000; ++i) {
        std::vector<std::uint8_t> junk(random() % 256);
        for (auto& byte : junk) byte = static_cast<std::uint8_t>(random());
        bool sent = false;
        switch (i % 5) {
            case 0:
                sent = stranger.send(owner->first, owner->second, ImporterEvents::kRequestAssets,
                                     genuine);
                break;
            case 1:
                sent = daemons_.host().sendBytes(importer(), ImporterEvents::kRequestAssets, junk);
                break;
            case 2:
                sent =
                    daemons_.host().sendBytes(importer(), ImporterEvents::kRequestMaxOps, maxOps);
                break;
            case 3:
                sent =
                    daemons_.host().sendBytes(importer(), ImporterEvents::kRequestCancel, cancel);
                break;
            default:
                sent = daemons_.host().sendBytes(
                    importer(),
                    i % 2 ? ImporterEvents::kDeliverAssets : platform::fourCharCode("zzzz"),
                    genuine);
                break;
        }
        ASSERT_TRUE(sent) << "event " << i;
    }
    expectUnharmed("a storm of 10,000 events");
    std::printf("storm: peak resident memory %.1f MiB before, %.1f MiB after\n", before / 1024.0,
                peakResidentKiB(process().pid()) / 1024.0);
}

INSTANTIATE_TEST_SUITE_P(Importers, HostilePeerTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "AV" : "FF"; });
