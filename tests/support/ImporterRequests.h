// What the importer suites send and read as a host would: elements, RequestAssets payloads with
// their picture settings and tool bookmarks, and DeliverAssets taken apart.
//
// Header-only; any test thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ImporterFF/classes/ImporterDelivery.h"
#include "ImporterFF/classes/ImporterEvents.h"
#include "ImporterFF/classes/ImporterImageMetrics.h"
#include "ImporterFF/classes/ImporterRequest.h"
#include "Platform/Foundation/Array.h"
#include "Platform/Foundation/BookmarkData.h"
#include "Platform/Foundation/Dictionary.h"
#include "Shared/classes/MediaElement.h"
#include "tests/support/TestHost.h"

namespace reelkeep::test {

inline platform::Value bookmarkOf(const std::string& path) {
    auto data = platform::BookmarkData::create(path);
    return data ? platform::Value::data(*data) : platform::Value();
}

inline std::shared_ptr<platform::Dictionary> metrics(int rows = 4, int columns = 5, int size = 2,
                                                     float position = 0.5f) {
    ImporterImageMetrics settings;
    settings.thumbnailPosition = position;
    settings.storyboardRows = rows;
    settings.storyboardColumns = columns;
    settings.storyboardSize = size;
    return settings.dictionary();
}

// A new element of the file, with an imageMetrics entry of its own ("Kept") that every
// operation must keep.
inline std::shared_ptr<MediaElement> element(const std::string& path,
                                             const std::string& owner = "LIB-A",
                                             std::int64_t assets = 0,
                                             const std::string& tool = "") {
    using platform::Value;
    auto e = MediaElement::make();
    e->setOwner(Value(owner));
    e->setIdentifier(Value(MediaElement::generateUUID()));
    e->setAssets(Value::integer(assets));
    e->setTool(Value(tool));
    e->setPath(Value(path));
    e->setImageMetrics(platform::Dictionary::make({{"Kept", Value("yes")}},
                                                  platform::Dictionary::Mutability::Immutable));
    return e;
}

inline std::shared_ptr<platform::Dictionary> requestAssets(
    const std::vector<std::shared_ptr<MediaElement>>& elements,
    std::shared_ptr<platform::Dictionary> imageMetrics = metrics(),
    const std::string& ffmpeg = "/usr/bin/ffmpeg",
    const std::string& ffprobe = "/usr/bin/ffprobe") {
    ImporterRequest request;
    request.elements = elements;
    request.imageMetrics = platform::Value(imageMetrics);
    request.ffmpegBookmark = bookmarkOf(ffmpeg);
    request.ffprobeBookmark = bookmarkOf(ffprobe);
    return request.dictionary();
}

// One DeliverAssets as the host reads it.
struct Delivery {
    std::shared_ptr<MediaElement> element;
    std::string signature;
    std::optional<platform::Bytes> thumbnail;
    std::optional<platform::Bytes> storyboard;
    std::vector<std::string> keys;

    std::string identifier() const { return element->identifier().stringValue(); }
    std::int64_t assets() const { return element->assets().longLongValue(); }
    // The last delivery of an element's chain: its storyboard, or an error.
    bool ends() const { return element->error() || storyboard.has_value(); }
};

inline std::optional<Delivery> asDelivery(const TestHost::Event& event) {
    if (event.eventID != ImporterEvents::kDeliverAssets || !event.request) return std::nullopt;
    const auto read = ImporterDelivery::fromDictionary(*event.request);
    if (!read) return std::nullopt;
    Delivery d;
    d.element = read->element;
    d.signature = read->signature;
    d.keys = event.request->keys();
    d.thumbnail = read->thumbnail;
    d.storyboard = read->storyboard;
    return d;
}

// The deliveries of one element among many, in their order.
inline std::vector<Delivery> deliveriesFor(const std::vector<Delivery>& all,
                                           const std::string& identifier) {
    std::vector<Delivery> mine;
    for (const auto& d : all)
        if (d.identifier() == identifier) mine.push_back(d);
    return mine;
}

}  // namespace reelkeep::test
