// Elements whose paths are not UTF-8 (Linux file names are bytes) and whose keyword lists hold an
// absent member, through the real FF importer on a private bus with real ffprobe and ffmpeg:
// each comes back with its path byte for byte, its facts read and its pictures made.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ImporterFF/classes/Image.h"
#include "ImporterFF/classes/ImporterEvents.h"
#include "Platform/Events/Identifiers.h"
#include "Platform/Foundation/Array.h"
#include "Platform/Foundation/BookmarkData.h"
#include "Platform/Foundation/Dictionary.h"
#include "Shared/classes/MediaElement.h"
#include "tests/support/ImporterProcess.h"
#include "tests/support/TestHost.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TemporaryDirectory.h"

using namespace reelkeep;
using platform::Array;
using platform::Bytes;
using platform::Dictionary;
using platform::Value;
namespace fs = std::filesystem;

namespace {

constexpr const char* kFFmpeg = "/usr/bin/ffmpeg";
constexpr const char* kFFprobe = "/usr/bin/ffprobe";

// Gives an absent value when no bookmark can be made for the path.
Value bookmarkOf(const std::string& path) {
    auto data = platform::BookmarkData::create(path);
    return data ? Value::data(*data) : Value();
}

// A 320 x 240 video of one second at path, made by ffmpeg; false when it could not be made.
bool makeVideo(const std::string& path) {
    // The path goes through a shell; the single quotes keep spaces and non-UTF-8 bytes as they
    // are, provided the path holds no single quote itself.
    const std::string command = std::string(kFFmpeg) +
                                " -nostdin -v error -f lavfi -i testsrc=size=320x240:rate=25:"
                                "duration=1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p '" +
                                path + "'";
    return std::system(command.c_str()) == 0;
}

// A new element with no asset bits set, so the importer has all three steps to do. The fresh
// identifier is what ties deliveries back to it.
std::shared_ptr<MediaElement> element(const std::string& path) {
    auto e = MediaElement::make();
    e->setOwner(Value("LIB-A"));
    e->setIdentifier(Value(MediaElement::generateUUID()));
    e->setAssets(Value::integer(0));
    e->setTool(Value(""));
    e->setPath(Value(path));
    e->setImageMetrics(Dictionary::make());
    return e;
}

// One DeliverAssets: its element and picture data.
struct Delivery {
    // An empty optional means that the event had no such key, which differs from a key with empty
    // data.
    std::shared_ptr<MediaElement> element;
    std::optional<Bytes> thumbnail;
    std::optional<Bytes> storyboard;
};

// Members are destroyed in reverse order of declaration: the importer goes first, then the host,
// the folder and last the bus they were using.
class ImporterFFFileNameTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Skipping in SetUp also skips the test's body, so a machine without the tools reports no
        // failure.
        if (::access(kFFmpeg, X_OK) != 0 || ::access(kFFprobe, X_OK) != 0)
            GTEST_SKIP() << "ffmpeg and ffprobe are needed";
        ASSERT_TRUE(bus_.isRunning());
        ASSERT_FALSE(folder_.path().empty());
        // The host joins the bus before the importer starts, because the importer announces itself
        // once it is up and the wait below needs that event.
        host_ =
            std::make_unique<test::TestHost>(bus_.address(), platform::hostApplicationIdentifier());
        ASSERT_TRUE(host_->isConnected());
        importer_ = std::make_unique<test::ImporterProcess>(REELKEEP_IMPORTER_FF, bus_.address());
        const auto ready = host_->nextEvent(std::chrono::seconds(30));
        ASSERT_TRUE(ready && ready->eventID == ImporterEvents::kImporterReady);
    }

    // Sends the elements in one RequestAssets and collects their deliveries, three each.
    std::vector<Delivery> run(const std::vector<std::shared_ptr<MediaElement>>& elements) {
        auto list = Array::make();
        for (const auto& e : elements)
            list->add(Value(std::static_pointer_cast<platform::Object>(e)));
        // Asks for a thumbnail from the middle of the video and a storyboard of 2 rows by 3
        // columns.
        const auto request = Dictionary::make(
            {{"MediaElementObjects", Value(list)},
             {"MediaElementImageMetrics",
              Value(Dictionary::make({{"ThumbnailPosition", Value::singleReal(0.5f)},
                                      {"StoryboardRows", Value::integer(2)},
                                      {"StoryboardColumns", Value::integer(3)},
                                      {"StoryboardSize", Value::integer(1)}}))},
             {"MediaElementFFmpegBookmark", bookmarkOf(kFFmpeg)},
             {"MediaElementFFprobeBookmark", bookmarkOf(kFFprobe)}});
        std::vector<Delivery> deliveries;
        // A request that could not be sent gives an empty list, which the callers' size check then
        // reports.
        if (!host_->send(platform::ffImporterIdentifier(), ImporterEvents::kRequestAssets, request))
            return deliveries;
        while (deliveries.size() < 3 * elements.size()) {
            // The limit of 60 seconds holds for each event separately, not for the whole
            // collection.
            const auto event = host_->nextEvent(std::chrono::seconds(60));
            if (!event) break;
            if (event->eventID != ImporterEvents::kDeliverAssets || !event->request) continue;
            Delivery d;
            d.element = event->request->valueForKey("MediaElementObject").objectAs<MediaElement>();
            if (!d.element) continue;
            // The key is tested first so that a missing picture stays distinct from one delivered
            // empty.
            if (event->request->contains("MediaElementThumbnailData"))
                d.thumbnail = event->request->valueForKey("MediaElementThumbnailData").dataValue();
            if (event->request->contains("MediaElementStoryboardData"))
                d.storyboard =
                    event->request->valueForKey("MediaElementStoryboardData").dataValue();
            deliveries.push_back(std::move(d));
            // After an error nothing more comes for that element, so waiting for its full three
            // would just run into the timeout. The check reads the stored delivery because d has
            // been moved from.
            if (deliveries.back().element->error()) break;
        }
        return deliveries;
    }

    test::PrivateBus bus_;
    test::TemporaryDirectory folder_;
    std::unique_ptr<test::TestHost> host_;
    std::unique_ptr<test::ImporterProcess> importer_;
};

}  // namespace

TEST_F(ImporterFFFileNameTest, NamesThatAreNotUtf8ComeBackByteForByteWithTheirFacts) {
    // 0x80 is a continuation byte with nothing before it, and 0xE9 opens a three-byte sequence
    // that the dot breaks off, so neither name is valid UTF-8. Each hex escape ends where it
    // should because the next character is not a hex digit.
    const std::vector<std::string> paths = {folder_.path().string() + "/bad\x80utf8.mkv",
                                            folder_.path().string() + "/caf\xE9.mp4"};
    std::vector<std::shared_ptr<MediaElement>> elements;
    for (const std::string& path : paths) {
        ASSERT_TRUE(makeVideo(path)) << path;
        elements.push_back(element(path));
    }
    const auto deliveries = run(elements);
    ASSERT_EQ(deliveries.size(), 6u);
    for (std::size_t i = 0; i < elements.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        std::vector<const Delivery*> mine;
        // Deliveries of the two elements may be mixed, so they are sorted out by identifier.
        // Within one element they keep their order: facts, thumbnail, storyboard.
        for (const Delivery& d : deliveries)
            if (d.element->identifier().isEqual(elements[i]->identifier())) mine.push_back(&d);
        ASSERT_EQ(mine.size(), 3u);
        for (const Delivery* d : mine) EXPECT_EQ(d->element->path().stringValue(), paths[i]);
        const MediaElement& facts = *mine[0]->element;
        EXPECT_FALSE(facts.error());
        // The asset bits add up along the chain: 1 after the facts, 3 after the thumbnail and 7
        // after the storyboard.
        EXPECT_EQ(facts.assets().longLongValue(), 1);
        // The size can match only if the importer opened the very file whose odd name was sent.
        EXPECT_EQ(facts.size().longLongValue(), static_cast<std::int64_t>(fs::file_size(paths[i])));
        EXPECT_EQ(facts.pixelsWide().intValue(), 320);
        EXPECT_EQ(facts.pixelsHigh().intValue(), 240);
        EXPECT_NEAR(facts.duration().doubleValue(), 1.0, 0.1);
        ASSERT_TRUE(mine[1]->thumbnail);
        const auto thumbnail = Image::decodeJPEG(*mine[1]->thumbnail);
        ASSERT_TRUE(thumbnail);
        EXPECT_EQ(thumbnail->width(), 320);
        EXPECT_EQ(mine[2]->element->assets().longLongValue(), 7);
        ASSERT_TRUE(mine[2]->storyboard);
        EXPECT_TRUE(Image::decodeJPEG(*mine[2]->storyboard));
    }
}

TEST_F(ImporterFFFileNameTest, AnAbsentKeywordStillTravels) {
    const std::string path = folder_.path().string() + "/clip.mp4";
    ASSERT_TRUE(makeVideo(path));
    auto clip = element(path);
    // The absent value sits in the middle, so dropping it would move K2 to index 1 and change the
    // count. The field below does the same one level deeper, in an array inside a dictionary.
    clip->setUserKeywords(Array::make({Value("K1"), Value(), Value("K2")}));
    clip->setUserFields(Dictionary::make({{"F1", Value(Array::make({Value()}))}}));
    const auto deliveries = run({clip});
    ASSERT_EQ(deliveries.size(), 3u);
    // The last delivery is examined because by then the element has been through all three steps
    // and the archiving of each event.
    const auto keywords = deliveries[2].element->userKeywords();
    ASSERT_TRUE(keywords);
    ASSERT_EQ(keywords->count(), 3u);
    EXPECT_EQ(keywords->at(0).stringValue(), "K1");
    EXPECT_TRUE(keywords->at(1).isNull());
    EXPECT_EQ(keywords->at(2).stringValue(), "K2");
    const auto fields = deliveries[2].element->userFields();
    ASSERT_TRUE(fields);
    EXPECT_TRUE(fields->valueForKey("F1").arrayValue()->at(0).isNull());
    EXPECT_EQ(deliveries[2].element->assets().longLongValue(), 7);
}
