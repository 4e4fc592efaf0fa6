// The typed forms of the suite's payloads: what the host and the importers send is what the
// other end reads back, with exactly the keys of the wire format, and hostile dictionaries read
// as nothing rather than as something else.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ImporterFF/classes/ImporterDelivery.h"
#include "ImporterFF/classes/ImporterEvents.h"
#include "ImporterFF/classes/ImporterImageMetrics.h"
#include "ImporterFF/classes/ImporterRequest.h"
#include "Platform/Foundation/Array.h"
#include "Shared/classes/MediaElement.h"

namespace reelkeep {
namespace {

using platform::Dictionary;
using platform::Value;

// Each call draws a fresh UUID, so an identifier that matches after a round trip shows that this
// very element crossed.
std::shared_ptr<MediaElement> element(const std::string& path) {
    auto e = MediaElement::make();
    e->setIdentifier(Value(MediaElement::generateUUID()));
    e->setPath(Value(path));
    e->setTool(Value(""));
    return e;
}

// Takes its own copy of the keys, so the tests can compare them with a list in alphabetical order
// whatever order the dictionary gives them in.
std::vector<std::string> sorted(std::vector<std::string> keys) {
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Follows a request the whole way: typed form to payload, payload to dictionary, dictionary back
// to typed form, then its options to metrics.
TEST(ImporterProtocol, ARequestCrossesAsTheFourKeysAndReadsBack) {
    ImporterImageMetrics metrics;
    // The numbers are all different and none is 0, which is what a missing setting reads as, so a
    // lost or swapped one shows. 0.25 has an exact binary form, so the float can be compared
    // without a tolerance.
    metrics.thumbnailPosition = 0.25f;
    metrics.storyboardRows = 3;
    metrics.storyboardColumns = 7;
    metrics.storyboardSize = 4;
    metrics.picturesAsDisplayed = false;
    const auto first = element("/a.mp4");
    const auto second = element("/b.mkv");
    const ImporterRequest sent =
        ImporterRequest::make({first, second}, metrics, Value::data({1, 2}), Value::data({3}));
    const auto received = ImporterEvents::unarchiveRequest(sent.payload());
    // A failed read must end the test here, because the result is dereferenced next.
    ASSERT_TRUE(received);
    EXPECT_EQ(sorted(received->keys()),
              (std::vector<std::string>{"MediaElementFFmpegBookmark", "MediaElementFFprobeBookmark",
                                        "MediaElementImageMetrics", "MediaElementObjects"}));

    const auto request = ImporterRequest::fromDictionary(*received);
    ASSERT_TRUE(request);
    ASSERT_EQ(request->elements.size(), 2u);
    EXPECT_EQ(request->elements[0]->identifier().stringValue(), first->identifier().stringValue());
    EXPECT_EQ(request->elements[1]->path().stringValue(), "/b.mkv");
    EXPECT_EQ(request->ffmpegBookmark.dataValue(), (platform::Bytes{1, 2}));

    const auto read = ImporterImageMetrics::ofOptions(*request->options());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->thumbnailPosition, 0.25f);
    EXPECT_EQ(read->storyboardRows, 3);
    EXPECT_EQ(read->storyboardColumns, 7);
    EXPECT_EQ(read->storyboardSize, 4);
    EXPECT_EQ(read->picturesAsDisplayed, false);
    // The options are the request's keys without the elements, so they can be handed on beside
    // another element.
    EXPECT_EQ(sorted(request->options()->keys()),
              (std::vector<std::string>{"MediaElementFFmpegBookmark", "MediaElementFFprobeBookmark",
                                        "MediaElementImageMetrics"}));
}

TEST(ImporterProtocol, AForwardedRequestHandsOnOneElementAndTheOptionsAsGiven) {
    // One option of the wrong type, one good one and one unknown key; the ffprobe bookmark is left
    // out on purpose.
    const auto options = Dictionary::make({{"MediaElementImageMetrics", Value("not a dictionary")},
                                           {"MediaElementFFmpegBookmark", Value::data({9})},
                                           {"Other", Value("dropped")}});
    const auto forwarded = ImporterRequest::forwarding(element("/c.mp4"), *options).dictionary();
    // What was missing stays missing; what was odd is handed on unread.
    EXPECT_EQ(sorted(forwarded->keys()),
              (std::vector<std::string>{"MediaElementFFmpegBookmark", "MediaElementImageMetrics",
                                        "MediaElementObjects"}));
    EXPECT_EQ(forwarded->valueForKey("MediaElementImageMetrics").stringValue(), "not a dictionary");
    // The single element still travels in an array, so the receiver reads a forwarded request like
    // any other.
    EXPECT_EQ(forwarded->valueForKey("MediaElementObjects").arrayValue()->count(), 1u);
    // Forwarding leaves the type check to the reader: the string passes through above and is
    // refused only here, where metrics are asked for.
    EXPECT_FALSE(ImporterImageMetrics::ofOptions(*forwarded));
}

TEST(ImporterProtocol, HostileRequestsReadAsNothingOrWithoutTheirStrangers) {
    // Without an array of elements there is no request at all, whether the key is missing or, as
    // next, holds a string.
    EXPECT_FALSE(ImporterRequest::fromDictionary(*Dictionary::make()));
    EXPECT_FALSE(ImporterRequest::fromDictionary(
        *Dictionary::make({{"MediaElementObjects", Value("elements")}})));
    // Only the middle entry is an element. The text and the number are skipped one by one, so 3
    // entries give 1 element and the request stands.
    const auto mixed = platform::Array::make(
        {Value("text"), Value(std::static_pointer_cast<platform::Object>(element("/d.mp4"))),
         Value::integer(3)});
    const auto request =
        ImporterRequest::fromDictionary(*Dictionary::make({{"MediaElementObjects", Value(mixed)}}));
    ASSERT_TRUE(request);
    ASSERT_EQ(request->elements.size(), 1u);
    // Missing metrics do not make the request fail; they stay absent for the reader to notice.
    EXPECT_TRUE(request->imageMetrics.isAbsent());

    // The importers have no defaults: a missing setting reads as 0.
    const ImporterImageMetrics empty = ImporterImageMetrics::fromDictionary(*Dictionary::make());
    EXPECT_EQ(empty.thumbnailPosition, 0.f);
    EXPECT_EQ(empty.storyboardRows, 0);
    EXPECT_EQ(empty.storyboardColumns, 0);
    EXPECT_EQ(empty.storyboardSize, 0);
    EXPECT_FALSE(empty.picturesAsDisplayed);
}

// Runs a delivery through the same archive as a request, then reads back incomplete and odd ones.
TEST(ImporterProtocol, ADeliveryCarriesAtMostItsPictureAndAnEmptyOneStays) {
    struct Case {
        const char* label;
        // No value means that no such picture is sent and its key is left out; a value with zero
        // bytes is sent as empty data under its key.
        std::optional<platform::Bytes> thumbnail;
        std::optional<platform::Bytes> storyboard;
        std::vector<std::string> keys;
    };
    const std::vector<Case> cases = {
        {"properties", {}, {}, {"ImporterSignature", "MediaElementObject"}},
        {"thumbnail",
         platform::Bytes{0xFF, 0xD8},
         {},
         {"ImporterSignature", "MediaElementObject", "MediaElementThumbnailData"}},
        {"empty storyboard",
         {},
         platform::Bytes{},
         {"ImporterSignature", "MediaElementObject", "MediaElementStoryboardData"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const ImporterDelivery sent{"org.example.importer.av", element("/e.mp4"), c.thumbnail,
                                    c.storyboard};
        const auto received = ImporterEvents::unarchiveRequest(sent.payload());
        ASSERT_TRUE(received);
        // The expected keys are listed in alphabetical order to match the sorted ones.
        EXPECT_EQ(sorted(received->keys()), c.keys);
        const auto read = ImporterDelivery::fromDictionary(*received);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->signature, "org.example.importer.av");
        EXPECT_EQ(read->element->identifier().stringValue(),
                  sent.element->identifier().stringValue());
        EXPECT_EQ(read->thumbnail, c.thumbnail);
        // Comparing optionals tells none from empty: in the last case the storyboard must come
        // back present with zero bytes, not missing.
        EXPECT_EQ(read->storyboard, c.storyboard);
    }
    // A signature without an element is no delivery.
    EXPECT_FALSE(
        ImporterDelivery::fromDictionary(*Dictionary::make({{"ImporterSignature", Value("x")}})));
    EXPECT_FALSE(ImporterDelivery::fromPayload({1, 2, 3}));
    // The reverse holds: an element without a signature still reads as a delivery, and a thumbnail
    // of the wrong type is dropped without losing the element.
    const auto odd = ImporterDelivery::fromDictionary(*Dictionary::make(
        {{"MediaElementObject", Value(std::static_pointer_cast<platform::Object>(element("/f")))},
         {"MediaElementThumbnailData", Value("not data")}}));
    ASSERT_TRUE(odd);
    EXPECT_FALSE(odd->thumbnail);
}

}  // namespace
}  // namespace reelkeep
