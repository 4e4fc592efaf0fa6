// ImporterOperationDelegate: how an importer's operations report back to its dispatcher, the
// three completion methods that both importers' operation delegate protocols
// (ImporterFFOperationDelegate, ImporterAVOperationDelegate) consist of. Each of those derives
// from it virtually, so that ImporterAppDelegate can carry the one completion chain that both
// dispatchers run.
//
// Each method is called once, at the end of an operation that ran (a cancelled operation never
// reports), on the thread the importer's protocol names, with the operation's element and
// options dictionary and, for the pictures, the JPEG bytes (possibly empty).
#pragma once

#include <memory>

#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/Value.h"

namespace reelkeep {

class MediaElement;

class ImporterOperationDelegate {
  public:
    virtual ~ImporterOperationDelegate() = default;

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
