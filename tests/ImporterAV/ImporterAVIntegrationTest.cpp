// Both importers as a host sees them: the real AV and FF daemons on a private bus, real media
// made by ffmpeg, and a host that speaks the events' D-Bus form directly. Where the test needs to
// see what the AV importer hands on, a stand-in owns the FF importer's name and records it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "ImporterFF/classes/Image.h"
#include "ImporterFF/classes/ImporterEvents.h"
#include "Platform/Events/Identifiers.h"
#include "Shared/classes/MediaElement.h"
#include "tests/ImporterAV/AVTestSupport.h"
#include "tests/support/ImporterProcess.h"
#include "tests/support/ImporterRequests.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TestHost.h"

using namespace reelkeep;
using platform::Bytes;
using platform::Dictionary;
using platform::Value;
using test::asDelivery;
using test::Delivery;
using test::element;
using test::media;
using test::metrics;
using test::requestAssets;
using test::TestHost;
using namespace std::chrono_literals;

namespace {

// Each test gets a fresh bus, a host and an AV daemon, since gtest builds a new fixture per test.
// The daemons run as separate processes, so a test knows them only by the events that reach host_
// and by their process state. The usual path is send(), then deliveries() to collect the answers,
// then of() to pick out those of one element.
class ImporterAVIntegrationTest : public ::testing::Test {
  protected:
    // The media scripts run once for the whole suite. If either fails, the suite fails here rather
    // than with misleading read errors in its tests.
    static void SetUpTestSuite() { ASSERT_TRUE(test::makeTestMedia()); }

    // The order matters: the host needs the bus address, and it must be connected before the
    // daemon starts, because start() waits for the ready event that the daemon sends to the host.
    void SetUp() override {
        ASSERT_TRUE(bus_.isRunning());
        host_ = std::make_unique<TestHost>(bus_.address(), platform::hostApplicationIdentifier());
        ASSERT_TRUE(host_->isConnected());
        av_ = start(REELKEEP_IMPORTER_AV, platform::avImporterIdentifier());
    }

    // Launches a daemon and takes exactly one event from the host, which must be its ready event
    // with the expected signature. Call it while no other answers are due: a delivery that came
    // first would be consumed here and fail the check. The checks are EXPECTs, so the process
    // object is returned even when they fail.
    std::unique_ptr<test::ImporterProcess> start(const char* program,
                                                 const std::string& signature) {
        auto importer = std::make_unique<test::ImporterProcess>(program, bus_.address());
        EXPECT_GT(importer->pid(), 0);
        const auto ready = host_->nextEvent(30s);
        EXPECT_TRUE(ready && ready->eventID == ImporterEvents::kImporterReady);
        if (ready && ready->request) {
            EXPECT_EQ(ready->request->valueForKey("ImporterSignature").stringValue(), signature);
        }
        return importer;
    }
    // Not part of SetUp, because some tests need the FF importer's name free, either to own it
    // themselves or to leave it without an owner.
    void startFF() { ff_ = start(REELKEEP_IMPORTER_FF, platform::ffImporterIdentifier()); }

    bool send(std::uint32_t eventID, const std::shared_ptr<Dictionary>& request) {
        return host_->send(platform::avImporterIdentifier(), eventID, request);
    }

    // Every delivery until `ends` chains have ended (a storyboard or an error), or time runs out.
    std::vector<Delivery> deliveries(std::size_t ends, std::chrono::seconds timeout = 120s) {
        std::vector<Delivery> all;
        std::size_t ended = 0;
        // One deadline covers the whole collection, so each wait gets only the time that is left.
        // On a timeout the deliveries gathered so far are returned without a failure; callers have
        // to check the count themselves.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (ended < ends && std::chrono::steady_clock::now() < deadline) {
            const auto event =
                host_->nextEvent(std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now()));
            if (!event) break;
            if (auto d = asDelivery(*event)) {
                // The end is read before the delivery is moved into the list, since d must not be
                // used afterwards.
                if (d->ends()) ++ended;
                all.push_back(std::move(*d));
            }
        }
        return all;
    }
    static std::vector<Delivery> of(const std::vector<Delivery>& all, const MediaElement& e) {
        return test::deliveriesFor(all, e.identifier().stringValue());
    }

    // Members are destroyed in reverse order of declaration, so the importer processes and the
    // host go before the bus they are connected to. Keep bus_ first.
    test::PrivateBus bus_;
    std::unique_ptr<TestHost> host_;
    std::unique_ptr<test::ImporterProcess> av_;
    std::unique_ptr<test::ImporterProcess> ff_;
};

}  // namespace

TEST_F(ImporterAVIntegrationTest, ReadsWhatItCanWithThreeDeliveries) {
    startFF();
    const auto readable = element(media("h264-aac.mp4"));
    const auto named = element(media("Ferien am Strand – Übersicht.mp4"));
    ASSERT_TRUE(send(ImporterEvents::kRequestAssets, requestAssets({readable, named})));
    const auto all = deliveries(2);
    for (const auto& e : {readable, named}) {
        SCOPED_TRACE(e->path().stringValue());
        const auto mine = of(all, *e);
        ASSERT_EQ(mine.size(), 3u);
        for (const auto& d : mine) EXPECT_EQ(d.signature, platform::avImporterIdentifier());
        // The asset bits add up along the chain: 1 after the properties, 3 (1 + 2) with the
        // thumbnail, 7 (1 + 2 + 4) with the storyboard. The first delivery therefore carries facts
        // but no picture.
        EXPECT_EQ(mine[0].assets(), 1);
        EXPECT_FALSE(mine[0].thumbnail || mine[0].storyboard);
        const auto& facts = *mine[0].element;
        EXPECT_EQ(facts.tool().stringValue(), platform::avImporterIdentifier());
        EXPECT_EQ(facts.importedDate().kind(), Value::Kind::Date);
        EXPECT_EQ(facts.duration().intValue(), 4);
        EXPECT_EQ(facts.pixelsWide().intValue(), 640);
        EXPECT_EQ(facts.videoCodec().stringValue(), "H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10");
        EXPECT_EQ(facts.audioCodec().stringValue(), "MPEG-4 AAC");
        EXPECT_EQ(mine[1].assets(), 3);
        ASSERT_TRUE(mine[1].thumbnail);
        const auto thumbnail = Image::decodeJPEG(*mine[1].thumbnail);
        ASSERT_TRUE(thumbnail);
        EXPECT_EQ(thumbnail->width(), 640);
        EXPECT_EQ(mine[2].assets(), 7);
        ASSERT_TRUE(mine[2].storyboard);
        const auto storyboard = Image::decodeJPEG(*mine[2].storyboard);
        ASSERT_TRUE(storyboard);
        // A board measures columns * (cell width + 1) + 5 by rows * (cell height + 1) + 5. Five
        // columns and four rows of 160 x 90 cells give 5 * 161 + 5 = 810 and 4 * 91 + 5 = 369.
        EXPECT_EQ(storyboard->width(), 810);
        EXPECT_EQ(storyboard->height(), 369);
        EXPECT_EQ(mine[2].element->imageMetrics()->valueForKey("StoryboardRows").intValue(), 4);
    }
}

TEST_F(ImporterAVIntegrationTest, HandsOnWhatItDoesNotReadWithExactlyFourKeys) {
    // A stand-in for the FF importer records what reaches it.
    TestHost ff(bus_.address(), platform::ffImporterIdentifier());
    ASSERT_TRUE(ff.isConnected());
    const auto audioOnly = element(media("audio-only.m4a"));
    const auto text = element(media("text.mp4"));
    const auto ffs =
        element(media("h264-aac.mp4"), "LIB-A", MediaAssetAll, platform::ffImporterIdentifier());
    const auto stranger = element(media("h264-aac.mp4"), "LIB-A", 0, "somebody else");
    const auto mineComplete =
        element(media("h264-aac.mp4"), "LIB-A", MediaAssetAll, platform::avImporterIdentifier());
    ASSERT_TRUE(send(ImporterEvents::kRequestAssets,
                     requestAssets({ffs, audioOnly, stranger, mineComplete, text})));
    std::vector<TestHost::Event> forwarded;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (forwarded.size() < 4 && std::chrono::steady_clock::now() < deadline)
        if (auto event = ff.nextEvent(1s)) forwarded.push_back(std::move(*event));
    ASSERT_EQ(forwarded.size(), 4u);
    std::vector<std::string> order;
    for (const auto& event : forwarded) {
        EXPECT_EQ(event.eventID, ImporterEvents::kRequestAssets);
        ASSERT_TRUE(event.request);
        // The whole key list is compared, so an additional key or a different order fails as well.
        EXPECT_EQ(event.request->keys(),
                  (std::vector<std::string>{"MediaElementObjects", "MediaElementImageMetrics",
                                            "MediaElementFFmpegBookmark",
                                            "MediaElementFFprobeBookmark"}));
        const auto list = event.request->valueForKey("MediaElementObjects").arrayValue();
        ASSERT_TRUE(list);
        ASSERT_EQ(list->count(), 1u);
        const auto e = list->at(0).objectAs<MediaElement>();
        ASSERT_TRUE(e);
        order.push_back(e->identifier().stringValue());
        if (order.size() <= 2) {
            // Handed on by the dispatcher as they came, in request order, even when complete.
            EXPECT_FALSE(e->error());
        } else {
            // The media layer could not read them: the error flag set, the properties bit clear.
            EXPECT_TRUE(e->error());
            EXPECT_EQ(e->assets().longLongValue(), 0);
            EXPECT_TRUE(e->size().isAbsent()) << "nothing else of the element changed";
        }
    }
    EXPECT_EQ(order[0], ffs->identifier().stringValue());
    EXPECT_EQ(order[1], stranger->identifier().stringValue());
    // The last two come from media operations that failed, so only their membership is checked,
    // not which of them came first.
    EXPECT_EQ(std::set<std::string>(order.begin() + 2, order.end()),
              (std::set<std::string>{audioOnly->identifier().stringValue(),
                                     text->identifier().stringValue()}));
    EXPECT_TRUE(host_->eventsWithin(500ms).empty()) << "the AV importer delivers none of them";
}

TEST_F(ImporterAVIntegrationTest, TheHostThenHearsFromTheFFImporterOnly) {
    startFF();
    const auto audioOnly = element(media("audio-only.m4a"));
    const auto text = element(media("text.mp4"));
    ASSERT_TRUE(
        send(ImporterEvents::kRequestAssets, requestAssets({audioOnly, text}, metrics(1, 1, 1))));
    // Two ends are expected: the storyboard of the audio file and the error of the text file. Both
    // elements went to the AV importer first, so the signature check below shows that its own
    // failures stay hidden from the host.
    const auto all = deliveries(2);
    for (const auto& d : all) EXPECT_EQ(d.signature, platform::ffImporterIdentifier());
    const auto audio = of(all, *audioOnly);
    ASSERT_EQ(audio.size(), 3u) << "the FF importer reads an audio file whole";
    EXPECT_FALSE(audio[0].element->error()) << "its properties operation cleared the flag";
    EXPECT_EQ(audio[0].element->tool().stringValue(), platform::ffImporterIdentifier());
    const auto unreadable = of(all, *text);
    ASSERT_EQ(unreadable.size(), 1u);
    EXPECT_TRUE(unreadable[0].element->error());
    EXPECT_EQ(unreadable[0].assets(), 0);
}

TEST_F(ImporterAVIntegrationTest, WithoutAnFFImporterTheElementIsDroppedAndWorkGoesOn) {
    const auto text = element(media("text.mp4"));
    const auto ffs = element(media("h264-aac.mp4"), "LIB-A", 0, platform::ffImporterIdentifier());
    const auto readable = element(media("grey.mp4"));
    ASSERT_TRUE(send(ImporterEvents::kRequestAssets,
                     requestAssets({text, ffs, readable}, metrics(1, 1, 1))));
    // One end is enough, because only grey.mp4 can finish. The other two are handed on to a name
    // nobody owns, and the host is told nothing of them; the quiet half second below also rules
    // out a late error delivery.
    const auto all = deliveries(1);
    ASSERT_EQ(all.size(), 3u);
    for (const auto& d : all) EXPECT_EQ(d.identifier(), readable->identifier().stringValue());
    EXPECT_TRUE(host_->eventsWithin(500ms).empty());
    EXPECT_TRUE(av_->isRunning());
}

namespace {

// How many threads the process runs now.
std::size_t threadCount(pid_t pid) {
    // Linux lists one directory per thread under /proc/<pid>/task. With the error code, a process
    // that has gone ends the count early instead of throwing.
    std::error_code error;
    std::size_t count = 0;
    for (auto it =
             std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++count;
    return count;
}

}  // namespace

TEST_F(ImporterAVIntegrationTest, ARunningStoryboardHoldsTheOnlyPlaceAndACancelDoesNotStopIt) {
    // Forty seconds with one key frame: the cells decode on from it, long enough to send more
    // work and a cancel while the frames are made.
    const auto board =
        element(media("av-slow-one-key.mp4"), "LIB-A", MediaAssetProperties | MediaAssetThumbnail);
    // The properties bit is already set, so no properties operation will fill in the duration from
    // which the storyboard takes its frame times.
    board->setDuration(Value::integer(40));
    // In another library, so that the cancel for LIB-A does not reach it.
    const auto waiting = element(media("grey.mp4"), "LIB-B");
    // Taken before any request, as the base against which the working threads are counted.
    const std::size_t idle = threadCount(av_->pid());
    ASSERT_TRUE(send(ImporterEvents::kRequestAssets, requestAssets({board}, metrics(8, 8, 4))));
    // Generating: beside the operation's worker, the generator's own thread and its decoder's.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (threadCount(av_->pid()) < idle + 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(send(ImporterEvents::kRequestAssets, requestAssets({waiting}, metrics(1, 1, 1))));
    ASSERT_TRUE(send(ImporterEvents::kRequestCancel,
                     Dictionary::make({{"MediaLibraryIdentifier", Value("LIB-A")}})));
    const auto all = deliveries(2);
    // One delivery for board, whose properties and thumbnail were already there, and three for
    // waiting. Had a second place been open, the short grey.mp4 could have delivered before the
    // long storyboard.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].identifier(), board->identifier().stringValue()) << "nothing ran beside it";
    ASSERT_TRUE(all[0].storyboard);
    EXPECT_TRUE(Image::decodeJPEG(*all[0].storyboard)) << "cancelled while generating: delivered";
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(all[static_cast<std::size_t>(i)].identifier(),
                  waiting->identifier().stringValue());
}

TEST_F(ImporterAVIntegrationTest, MaxOpsAndBadEventsAndPromptTermination) {
    const std::string av = platform::avImporterIdentifier();
    // A true result says only that the message was sent. What counts is that the importer still
    // serves the regular request after undecodable bytes, an empty request, a limit given as text
    // and a limit of 9.
    EXPECT_TRUE(host_->sendBytes(av, ImporterEvents::kRequestAssets, Bytes(64, 0x41)));
    EXPECT_TRUE(send(ImporterEvents::kRequestAssets, Dictionary::make()));
    EXPECT_TRUE(send(ImporterEvents::kRequestMaxOps,
                     Dictionary::make({{"ImporterMaximumOperations", Value("eight")}})));
    EXPECT_TRUE(send(ImporterEvents::kRequestMaxOps,
                     Dictionary::make({{"ImporterMaximumOperations", Value::integer(9)}})));
    TestHost stranger(bus_.address(), "org.example.Stranger");
    EXPECT_TRUE(stranger.send(av, ImporterEvents::kRequestAssets,
                              requestAssets({element(media("grey.mp4"))})));
    EXPECT_TRUE(send(ImporterEvents::kRequestMaxOps,
                     Dictionary::make({{"ImporterMaximumOperations", Value::integer(8)}})));
    std::vector<std::shared_ptr<MediaElement>> elements;
    for (int i = 0; i < 4; ++i) elements.push_back(element(media("grey.mp4")));
    ASSERT_TRUE(send(ImporterEvents::kRequestAssets, requestAssets(elements, metrics(1, 1, 1))));
    const auto all = deliveries(elements.size());
    EXPECT_EQ(all.size(), 12u) << "the stranger's element is not served";
    // This check adds to the total above: if the stranger's chain were delivered to the host, it
    // would use up one of the four ends, and the total could still be 12 while one of these
    // elements fell short of three.
    for (const auto& e : elements) EXPECT_EQ(of(all, *e).size(), 3u);

    // The list now holds ten elements: the four from before, sent again, and six longer files,
    // enough to keep the importer busy.
    for (int i = 0; i < 6; ++i) elements.push_back(element(media("av-ramp-one-key.mp4")));
    ASSERT_TRUE(send(ImporterEvents::kRequestAssets, requestAssets(elements)));
    // All earlier deliveries have been consumed, so this event belongs to the new batch and shows
    // that work is under way when the termination comes.
    ASSERT_TRUE(host_->nextEvent(30s));
    const auto started = std::chrono::steady_clock::now();
    // The exit status must be 0 although operations are still running or queued, and the measured
    // time has a tighter limit than the 10 seconds allowed to the call.
    EXPECT_EQ(av_->terminate(10s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}
