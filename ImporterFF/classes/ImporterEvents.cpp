/*
 * Builds, archives and reads the request dictionaries that travel as event payloads. The payload
 * makers go through archiveRequest, and unarchiveRequest is its counterpart on the receiving side.
 * optionsForRequest narrows a request to the settings that operations carry along, and
 * imageMetrics then reads the picture settings from that smaller dictionary.
 */
#include "ImporterFF/classes/ImporterEvents.h"

#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/KeyedUnarchiver.h"
#include "Shared/classes/MediaElement.h"

namespace reelkeep {

using platform::Dictionary;
using platform::Value;

platform::Bytes ImporterEvents::archiveRequest(const std::shared_ptr<Dictionary>& request) {
    // A null request gives the same empty result as a failed archive, so a caller has one case to
    // test.
    if (!request) return {};
    return platform::KeyedArchiver::archivedDataWithRootObject(Value(request));
}

std::shared_ptr<Dictionary> ImporterEvents::unarchiveRequest(const platform::Bytes& payload) {
    // Built once, on the first call; C++ makes the initialisation of a local static thread-safe,
    // and later calls only read the list.
    static const platform::KeyedUnarchiver::Classes classes = [] {
        platform::KeyedUnarchiver::Classes list;
        MediaElement::allowInArchive(list);
        return list;
    }();
    return platform::KeyedUnarchiver::unarchivedDictionary(payload, classes);
}

platform::Bytes ImporterEvents::readyPayload(const std::string& signature) {
    return archiveRequest(Dictionary::make({{std::string(kImporterSignature), Value(signature)}},
                                           Dictionary::Mutability::Immutable));
}

platform::Bytes ImporterEvents::maximumOperationsPayload(int count) {
    return archiveRequest(
        Dictionary::make({{std::string(kImporterMaximumOperations), Value::integer(count)}},
                         Dictionary::Mutability::Immutable));
}

std::shared_ptr<Dictionary> ImporterEvents::optionsForRequest(const Dictionary& request) {
    auto options = Dictionary::make(Dictionary::Mutability::Immutable);
    // Only these three entries are carried over, so the options do not hold on to the request's
    // list of elements.
    for (const auto key :
         {kMediaElementImageMetrics, kMediaElementFFmpegBookmark, kMediaElementFFprobeBookmark})
        options->setValue(request.valueForKey(key), key);
    return options;
}

std::shared_ptr<Dictionary> ImporterEvents::imageMetrics(const Dictionary& options) {
    return options.valueForKey(kMediaElementImageMetrics).dictionaryValue();
}

}  // namespace reelkeep
