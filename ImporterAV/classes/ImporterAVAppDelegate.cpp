#include "ImporterAV/classes/ImporterAVAppDelegate.h"

#include <algorithm>

#include "ImporterAV/classes/FrameMemoryBudget.h"
#include "ImporterAV/classes/ImporterAVPropertiesOperation.h"
#include "ImporterAV/classes/ImporterAVStoryboardOperation.h"
#include "ImporterAV/classes/ImporterAVThumbnailOperation.h"
#include "ImporterFF/classes/ImporterEvents.h"
#include "ImporterFF/classes/ImporterRequest.h"
#include "Platform/Events/Identifiers.h"
#include "Platform/Foundation/ProcessInfo.h"
#include "Platform/Operations/OperationQueue.h"
#include "Shared/classes/MediaElement.h"

namespace reelkeep {

using platform::Dictionary;

ImporterAVAppDelegate::ImporterAVAppDelegate()
    : ImporterAppDelegate(platform::avImporterIdentifier()),
      budget_(FrameMemoryBudget::make(FrameMemoryBudget::defaultBytes())) {}
ImporterAVAppDelegate::~ImporterAVAppDelegate() = default;

std::shared_ptr<ImporterOperation> ImporterAVAppDelegate::operationForAsset(
    std::int64_t asset, const std::shared_ptr<MediaElement>& element,
    const std::shared_ptr<Dictionary>& options) {
    const auto self = std::static_pointer_cast<ImporterAVAppDelegate>(shared_from_this());
    if (asset == MediaAssetProperties)
        return ImporterAVPropertiesOperation::initWithDelegate(self, element, options);
    if (asset == MediaAssetThumbnail)
        return ImporterAVThumbnailOperation::initWithDelegate(self, element, options);
    return ImporterAVStoryboardOperation::initWithDelegate(self, element, options);
}

void ImporterAVAppDelegate::willQueueOperation(ImporterOperation& operation) {
    auto& picture = static_cast<ImporterAVOperation&>(operation);
    picture.setFrameMemoryBudget(budget_);
    const std::weak_ptr<ImporterAppDelegate> self = weak_from_this();
    picture.setDecodingThreadShare([self] {
        const auto delegate = std::static_pointer_cast<ImporterAVAppDelegate>(self.lock());
        return delegate ? delegate->decodingThreadShare() : 1;
    });
}

int ImporterAVAppDelegate::decodingThreadShare() const {
    // The processors shared out among the operations that run or wait now, as many as may run
    // at once: a lone storyboard decodes on every one, eight at once share them (rounded up,
    // so that none is left idle). An operation that has reported is done with decoding, though
    // it may still be on its way out (its completion queues the element's next operation, which
    // asks for its share then).
    const int processors = platform::ProcessInfo::activeProcessorCount();
    int working = 0;
    for (const auto& queued : operationQueue()->operations()) {
        const auto* operation = dynamic_cast<const ImporterAVOperation*>(queued.get());
        if (!operation || !operation->hasReported()) ++working;
    }
    const int busy =
        std::clamp(working, 1, std::max(1, operationQueue()->maxConcurrentOperationCount()));
    return (processors + busy - 1) / busy;
}

bool ImporterAVAppDelegate::canServeRequest(const Dictionary&) const { return true; }

void ImporterAVAppDelegate::declineElement(const std::shared_ptr<MediaElement>& element,
                                           const std::shared_ptr<Dictionary>& options) {
    // Another importer's element, or one the media layer cannot read: the FF importer may.
    forwardRequestAssetsForElement(element, options);
}

// The options are dereferenced, so they must not be null; the constructor of ImporterAVOperation
// puts a dictionary in place of null ones.
void ImporterAVAppDelegate::forwardRequestAssetsForElement(
    const std::shared_ptr<MediaElement>& element, const std::shared_ptr<Dictionary>& options) {
    sendAppleEvent(ImporterEvents::kRequestAssets, platform::ffImporterIdentifier(),
                   ImporterRequest::forwarding(element, *options).payload());
}

}  // namespace reelkeep
