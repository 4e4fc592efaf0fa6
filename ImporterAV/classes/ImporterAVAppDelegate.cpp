#include "ImporterAV/classes/ImporterAVAppDelegate.h"

#include <algorithm>
#include <thread>

#include "ImporterAV/classes/ImporterAVPropertiesOperation.h"
#include "ImporterAV/classes/ImporterAVStoryboardOperation.h"
#include "ImporterAV/classes/ImporterAVThumbnailOperation.h"
#include "ImporterFF/classes/ImporterEvents.h"
#include "ImporterFF/classes/ImporterRequest.h"
#include "Platform/Events/Identifiers.h"
#include "Platform/Operations/OperationQueue.h"
#include "Shared/classes/MediaElement.h"

namespace reelkeep {

using platform::Dictionary;

ImporterAVAppDelegate::ImporterAVAppDelegate()
    : ImporterAppDelegate(platform::avImporterIdentifier()) {}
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
    static_cast<ImporterAVOperation&>(operation).setDecodingThreads(decodingThreadShare());
}

int ImporterAVAppDelegate::decodingThreadShare() const {
    // The machine shared out among the operations that may run at once: with the maximum at
    // 1 a storyboard decodes its cells on every core.
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return cores / std::max(1, operationQueue()->maxConcurrentOperationCount());
}

bool ImporterAVAppDelegate::canServeRequest(const Dictionary&) const { return true; }

void ImporterAVAppDelegate::declineElement(const std::shared_ptr<MediaElement>& element,
                                           const std::shared_ptr<Dictionary>& options) {
    // Another importer's element, or one the media layer cannot read: the FF importer may.
    forwardRequestAssetsForElement(element, options);
}

void ImporterAVAppDelegate::forwardRequestAssetsForElement(
    const std::shared_ptr<MediaElement>& element, const std::shared_ptr<Dictionary>& options) {
    sendAppleEvent(ImporterEvents::kRequestAssets, platform::ffImporterIdentifier(),
                   ImporterRequest::forwarding(element, *options).payload());
}

}  // namespace reelkeep
