/*
 * Builds the request dictionary on the sending side and takes it apart on the receiving side. A
 * receiver calls fromDictionary() for the elements and options() for the settings its operations
 * share; forwarding() reads those same three keys back to pass one element on. The settings travel
 * as values that are not looked into here, so they are handed on as they came.
 */
#include "ImporterFF/classes/ImporterRequest.h"

#include "ImporterFF/classes/ImporterEvents.h"
#include "Platform/Foundation/Array.h"
#include "Shared/classes/MediaElement.h"

namespace reelkeep {

using platform::Dictionary;
using platform::Value;

ImporterRequest ImporterRequest::make(std::vector<std::shared_ptr<MediaElement>> elements,
                                      const ImporterImageMetrics& metrics, Value ffmpegBookmark,
                                      Value ffprobeBookmark) {
    ImporterRequest request;
    request.elements = std::move(elements);
    // The settings become a dictionary here, so a host's request holds them in the same form as a
    // received one.
    request.imageMetrics = Value(metrics.dictionary());
    request.ffmpegBookmark = std::move(ffmpegBookmark);
    request.ffprobeBookmark = std::move(ffprobeBookmark);
    return request;
}

ImporterRequest ImporterRequest::forwarding(const std::shared_ptr<MediaElement>& element,
                                            const Dictionary& options) {
    ImporterRequest request;
    request.elements = {element};
    request.imageMetrics = options.valueForKey(ImporterEvents::kMediaElementImageMetrics);
    request.ffmpegBookmark = options.valueForKey(ImporterEvents::kMediaElementFFmpegBookmark);
    request.ffprobeBookmark = options.valueForKey(ImporterEvents::kMediaElementFFprobeBookmark);
    return request;
}

std::shared_ptr<Dictionary> ImporterRequest::dictionary() const {
    auto list = platform::Array::make({}, platform::Array::Mutability::Immutable);
    // The cast to the base class stores each element as a plain object; fromDictionary() gets its
    // type back through objectAs.
    for (const auto& element : elements)
        list->add(Value(std::static_pointer_cast<platform::Object>(element)));
    auto request = Dictionary::make(Dictionary::Mutability::Immutable);
    request->setValue(Value(list), ImporterEvents::kMediaElementObjects);
    request->setValue(imageMetrics, ImporterEvents::kMediaElementImageMetrics);
    request->setValue(ffmpegBookmark, ImporterEvents::kMediaElementFFmpegBookmark);
    request->setValue(ffprobeBookmark, ImporterEvents::kMediaElementFFprobeBookmark);
    return request;
}

platform::Bytes ImporterRequest::payload() const {
    return ImporterEvents::archiveRequest(dictionary());
}

std::optional<ImporterRequest> ImporterRequest::fromDictionary(const Dictionary& request) {
    const auto list = request.valueForKey(ImporterEvents::kMediaElementObjects).arrayValue();
    // Only a list that is missing or not an array rejects the request. An empty array gives a
    // request without elements.
    if (!list) return std::nullopt;
    ImporterRequest read;
    // Entries of another type leave no gap: an element, a number and an element give a list of
    // two, in the order sent.
    for (const Value& item : *list)
        if (auto element = item.objectAs<MediaElement>()) read.elements.push_back(element);
    read.imageMetrics = request.valueForKey(ImporterEvents::kMediaElementImageMetrics);
    read.ffmpegBookmark = request.valueForKey(ImporterEvents::kMediaElementFFmpegBookmark);
    read.ffprobeBookmark = request.valueForKey(ImporterEvents::kMediaElementFFprobeBookmark);
    return read;
}

std::shared_ptr<Dictionary> ImporterRequest::options() const {
    // The element list stays out, because each operation is given its own element next to these
    // options.
    auto options = Dictionary::make(Dictionary::Mutability::Immutable);
    options->setValue(imageMetrics, ImporterEvents::kMediaElementImageMetrics);
    options->setValue(ffmpegBookmark, ImporterEvents::kMediaElementFFmpegBookmark);
    options->setValue(ffprobeBookmark, ImporterEvents::kMediaElementFFprobeBookmark);
    return options;
}

}  // namespace reelkeep
