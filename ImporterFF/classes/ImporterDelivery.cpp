/*
 * Turns a delivery into a request dictionary and archived bytes, and back. Sending runs from
 * dictionary() through payload() to the archiver in ImporterEvents; receiving runs from
 * fromPayload() to fromDictionary(). Both directions use the same keys, so a change to one needs
 * the matching change in the other.
 */
#include "ImporterFF/classes/ImporterDelivery.h"

#include "ImporterFF/classes/ImporterEvents.h"
#include "Shared/classes/MediaElement.h"

namespace reelkeep {

using platform::Dictionary;
using platform::Value;

std::shared_ptr<Dictionary> ImporterDelivery::dictionary() const {
    auto request = Dictionary::make(Dictionary::Mutability::Immutable);
    request->setValue(Value(signature), ImporterEvents::kImporterSignature);
    request->setValue(Value(element), ImporterEvents::kMediaElementObject);
    // Tests whether a picture was given, not whether it has bytes: an empty one still gets its
    // entry, so the receiver can tell an ended operation from one that did not run.
    if (thumbnail)
        request->setValue(Value::data(*thumbnail), ImporterEvents::kMediaElementThumbnailData);
    if (storyboard)
        request->setValue(Value::data(*storyboard), ImporterEvents::kMediaElementStoryboardData);
    return request;
}

platform::Bytes ImporterDelivery::payload() const {
    return ImporterEvents::archiveRequest(dictionary());
}

std::optional<ImporterDelivery> ImporterDelivery::fromDictionary(const Dictionary& request) {
    ImporterDelivery read;
    read.element =
        request.valueForKey(ImporterEvents::kMediaElementObject).objectAs<MediaElement>();
    if (!read.element) return std::nullopt;
    read.signature = request.valueForKey(ImporterEvents::kImporterSignature).stringValue();
    // Checking the kind first leaves the optional unset for a missing or wrong entry, instead of
    // set to empty bytes, which would mean an ended operation.
    const auto picture = [&](std::string_view key, std::optional<platform::Bytes>& bytes) {
        const Value value = request.valueForKey(key);
        if (value.kind() == Value::Kind::Data) bytes = value.dataValue();
    };
    picture(ImporterEvents::kMediaElementThumbnailData, read.thumbnail);
    picture(ImporterEvents::kMediaElementStoryboardData, read.storyboard);
    return read;
}

std::optional<ImporterDelivery> ImporterDelivery::fromPayload(const platform::Bytes& payload) {
    const auto request = ImporterEvents::unarchiveRequest(payload);
    if (!request) return std::nullopt;
    return fromDictionary(*request);
}

}  // namespace reelkeep
