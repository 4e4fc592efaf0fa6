// Load: one request of 2,000 elements to the AV importer, with the FF importer behind it, the
// maximum at 8 and changed during the run, and a RequestCancel for one of the two libraries
// half-way. The elements mix the three roads an element takes: read by the AV importer, handed
// on at once to the FF importer (its tool), and handed on after the AV importer failed to read
// it (the FF importer then refuses it). Every element of the library that was not cancelled is
// delivered exactly as its chain says, none twice, none lost; the cancelled library's elements
// get a beginning of their chain and nothing twice, and its waiting work is not delivered.
//
// In CI the files are tiny and the storyboard is 1 x 1; REELKEEP_LOAD_FULL=1 runs the long form
// on a 720p file of 30 seconds with a 4 x 5 storyboard of size 2.
#include <cstdlib>
#include <set>

#include "tests/Reliability/ReliabilityHarness.h"

using namespace reelkeep;
using namespace reelkeep::test;

namespace {

constexpr std::size_t kElements = 2000;

// Which road an element takes, by its number.
enum class Road { ReadByAV, HandedOn, Unreadable };
Road roadOf(std::size_t i) {
    switch (i % 4) {
        case 0:
        case 1:
            return Road::ReadByAV;
        case 2:
            return Road::HandedOn;
        default:
            return Road::Unreadable;
    }
}
std::string libraryOf(std::size_t i) { return (i / 4) % 2 ? "LIB-B" : "LIB-A"; }

// How many deliveries the element's chain makes.
std::size_t chainLength(Road road) { return road == Road::Unreadable ? 1 : 3; }

bool longForm() {
    const char* value = std::getenv("REELKEEP_LOAD_FULL");
    return value && *value && std::string(value) != "0";
}

}  // namespace

TEST(LoadTest, TwoThousandElementsWithACancelAndChangingMaximumThroughBothImporters) {
    const bool full = longForm();
    ASSERT_EQ(std::system(((full ? "REELKEEP_LOAD_FULL=1 '" : "'") +
                           std::string(REELKEEP_MAKE_RELIABILITY_MEDIA) + "' '" +
                           REELKEEP_RELIABILITY_MEDIA_DIR + "'")
                              .c_str()),
              0);
    Daemons daemons;
    ASSERT_TRUE(daemons.ready());
    ASSERT_TRUE(daemons.startFF());
    ASSERT_TRUE(daemons.startAV());
    const std::string av = platform::avImporterIdentifier();
    const std::string ff = platform::ffImporterIdentifier();

    const std::string video = reliabilityMedia(full ? "load-full.mp4" : "load.mp4");
    const std::string text = reliabilityMedia("notes.mp4");
    std::vector<std::shared_ptr<MediaElement>> elements;
    std::size_t expected = 0;
    for (std::size_t i = 0; i < kElements; ++i) {
        const Road road = roadOf(i);
        elements.push_back(element(road == Road::Unreadable ? text : video, libraryOf(i), 0,
                                   road == Road::HandedOn ? ff : ""));
        expected += chainLength(road);
    }
    const int wide = full ? 5 * 161 + 5 : 134;
    const int high = full ? 4 * 91 + 5 : 78;

    for (const auto& importer : {av, ff}) ASSERT_TRUE(daemons.maxOps(importer, 8));
    ASSERT_TRUE(
        daemons.request(av, requestAssets(elements, full ? metrics(4, 5, 2) : metrics(1, 1, 1))));

    // The run: the maximum drops to 3 a quarter of the way, the cancel goes out half-way, the
    // maximum rises to 8 again at three quarters (of the deliveries the whole request would give).
    std::vector<Delivery> all;
    std::set<std::string> beforeCancel;  // LIB-B elements that had a delivery before the cancel
    std::set<std::string> afterCancel;   // and those that had one after
    bool cancelled = false;
    bool lowered = false;
    bool raised = false;
    std::size_t libraryAEnds = 0;
    const auto deadline = std::chrono::steady_clock::now() + (full ? 3600s : 600s);
    while (std::chrono::steady_clock::now() < deadline) {
        // Once the other library is through, 2 s of quiet end the run.
        const auto event = daemons.host().nextEvent(libraryAEnds < kElements / 2 ? 60s : 2s);
        if (!event) break;
        auto d = asDelivery(*event);
        if (!d) continue;
        if (d->element->owner().stringValue() == "LIB-B")
            (cancelled ? afterCancel : beforeCancel).insert(d->identifier());
        else if (d->ends())
            ++libraryAEnds;
        all.push_back(std::move(*d));
        if (!lowered && all.size() >= expected / 4) {
            lowered = true;
            for (const auto& importer : {av, ff}) ASSERT_TRUE(daemons.maxOps(importer, 3));
        }
        if (!cancelled && all.size() >= expected / 2) {
            cancelled = true;
            for (const auto& importer : {av, ff}) ASSERT_TRUE(daemons.cancel(importer, "LIB-B"));
        }
        if (!raised && all.size() >= expected * 3 / 4) {
            raised = true;
            for (const auto& importer : {av, ff}) ASSERT_TRUE(daemons.maxOps(importer, 8));
        }
    }
    ASSERT_TRUE(cancelled);
    EXPECT_FALSE(hasEnded(daemons.av->pid()));
    EXPECT_FALSE(hasEnded(daemons.ff->pid()));

    const auto mine = byElement(all);
    std::size_t libraryAEnded = 0;
    std::size_t libraryBEnded = 0;
    for (std::size_t i = 0; i < kElements; ++i) {
        const Road road = roadOf(i);
        const auto found = mine.find(elements[i]->identifier().stringValue());
        const std::vector<Delivery> none;
        const auto& chain = found == mine.end() ? none : found->second;
        SCOPED_TRACE("element " + std::to_string(i) + " of " + libraryOf(i));
        const std::string signature = road == Road::ReadByAV ? av : ff;
        if (libraryOf(i) == "LIB-A") {
            // Exactly its chain, from the importer its road leads to.
            std::string fault;
            const Ending ending = checkChain(chain, true, wide, high, fault);
            ASSERT_EQ(ending, road == Road::Unreadable ? Ending::Refused : Ending::Read) << fault;
            ASSERT_EQ(chain.front().signature, signature);
            ++libraryAEnded;
            continue;
        }
        // A beginning of its chain: in order, from the importer of its road, nothing twice.
        ASSERT_LE(chain.size(), chainLength(road));
        for (std::size_t k = 0; k < chain.size(); ++k) {
            EXPECT_EQ(chain[k].signature, signature);
            if (road == Road::Unreadable) {
                EXPECT_TRUE(chain[k].element->error());
            } else {
                EXPECT_EQ(chain[k].assets(), (std::int64_t{2} << k) - 1);
            }
        }
        if (chain.size() == chainLength(road)) ++libraryBEnded;
    }
    EXPECT_EQ(libraryAEnded, kElements / 2);
    // After the cancel, only the operations running when it came (at most 3 or 8 in each
    // importer) carry their elements on, with the successors they queue, beside the deliveries
    // already on the bus: far fewer than the library's waiting work.
    std::size_t startedLate = 0;
    for (const auto& identifier : afterCancel)
        if (!beforeCancel.count(identifier)) ++startedLate;
    EXPECT_LE(startedLate, 64u) << "elements of the cancelled library begun after the cancel";
    EXPECT_LT(libraryBEnded, kElements / 2 - 100) << "the cancel stopped little";
    std::printf(
        "load: %zu deliveries; LIB-A %zu of %zu chains whole; LIB-B %zu of %zu ended, "
        "%zu begun after the cancel\n",
        all.size(), libraryAEnded, kElements / 2, libraryBEnded, kElements / 2, startedLate);

    // Both importers then serve the next request in full.
    const auto next = element(video);
    ASSERT_TRUE(daemons.request(av, requestAssets({next}, metrics(1, 1, 1))));
    const auto after = byElement(collect(daemons.host(), 1, 60s, 200ms));
    ASSERT_EQ(after.size(), 1u);
    std::string fault;
    EXPECT_EQ(checkChain(after.begin()->second, true, 134, 78, fault), Ending::Read) << fault;
}
