// ImporterAVOperationDelegate: how the AV importer's operations report back to the dispatcher.
//
// Each method is called once, at the end of an operation that ran (a cancelled operation never
// reports), with the operation's element and options dictionary and, for the pictures, the
// JPEG bytes (possibly empty): the properties and thumbnail operations on their worker
// thread, the storyboard operation on the media layer's thread.
#pragma once

#include <memory>

#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/Value.h"

namespace reelkeep {

class MediaElement;

class ImporterAVOperationDelegate {
  public:
    virtual ~ImporterAVOperationDelegate() = default;

    // The properties operation has ended.
    virtual void didFinishOperationForElement(
        const std::shared_ptr<MediaElement>& element,
        const std::shared_ptr<platform::Dictionary>& options) = 0;
    // The thumbnail operation has ended.
    virtual void didFinishOperationForElementThumbnail(
        const std::shared_ptr<MediaElement>& element,
        const std::shared_ptr<platform::Dictionary>& options, const platform::Bytes& thumbnail) = 0;
    // The storyboard operation has ended.
    virtual void didFinishOperationForElementStoryboard(
        const std::shared_ptr<MediaElement>& element,
        const std::shared_ptr<platform::Dictionary>& options,
        const platform::Bytes& storyboard) = 0;
};

}  // namespace reelkeep
