// ImporterDelivery: one DeliverAssets: which importer sends it, the element in its new state,
// and the JPEG bytes of the picture that the ending operation made (present, even empty, only
// in the delivery that ends a thumbnail or storyboard operation). The importers make the
// request dictionary from it; the host takes a received one apart with it.
//
// Threads: a plain value; any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/Value.h"

namespace reelkeep {

class MediaElement;

class ImporterDelivery {
  public:
    std::string signature;  // the sending importer's identifier
    std::shared_ptr<MediaElement> element;
    std::optional<platform::Bytes> thumbnail;
    std::optional<platform::Bytes> storyboard;

    // The request dictionary, immutable: the signature, the element and the picture given.
    std::shared_ptr<platform::Dictionary> dictionary() const;
    // Its payload bytes; empty when it cannot be archived.
    platform::Bytes payload() const;
    // The delivery in a received dictionary; nothing when it holds no element. A picture entry
    // that is not data counts as absent.
    static std::optional<ImporterDelivery> fromDictionary(const platform::Dictionary& request);
    // The same from payload bytes; nothing when they are no request dictionary.
    static std::optional<ImporterDelivery> fromPayload(const platform::Bytes& payload);
};

}  // namespace reelkeep
