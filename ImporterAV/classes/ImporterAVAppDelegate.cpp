#include "ImporterAV/classes/ImporterAVAppDelegate.h"

#include <algorithm>

#include "ImporterAV/classes/ImporterAVPropertiesOperation.h"
#include "ImporterAV/classes/ImporterAVStoryboardOperation.h"
#include "ImporterAV/classes/ImporterAVThumbnailOperation.h"
#include "ImporterFF/classes/ImporterDelivery.h"
#include "ImporterFF/classes/ImporterEvents.h"
#include "ImporterFF/classes/ImporterRequest.h"
#include "Platform/Application/Application.h"
#include "Platform/Events/AppleEventHandlerSlot.h"
#include "Platform/Events/AppleEventManager.h"
#include "Platform/Events/Identifiers.h"
#include "Platform/Foundation/Array.h"
#include "Platform/Foundation/ProcessInfo.h"
#include "Platform/Operations/OperationQueue.h"
#include "Shared/classes/MediaElement.h"

namespace reelkeep {

using platform::Dictionary;
using platform::Value;

namespace {

// The range of RequestMaxOps that is taken; anything else is ignored.
constexpr int kMinimumOperations = 1;
constexpr int kMaximumOperations = 8;

}  // namespace

ImporterAVAppDelegate::ImporterAVAppDelegate() = default;
ImporterAVAppDelegate::~ImporterAVAppDelegate() = default;

void ImporterAVAppDelegate::awakeFromNib() {
    // Sudden termination does not exist here: the application shell always ends through
    // applicationWillTerminate, on SIGTERM and SIGINT alike.
}

void ImporterAVAppDelegate::applicationDidFinishLaunching() {
    auto queue = std::make_unique<platform::OperationQueue>();
    queue->setMaxConcurrentOperationCount(1);
    setOperationQueue(std::move(queue));

    events_ = std::make_unique<platform::AppleEventManager>(*platform::Application::shared());
    const std::vector<std::string> host = {platform::hostApplicationIdentifier()};
    const std::weak_ptr<ImporterAVAppDelegate> self = weak_from_this();
    auto handler = [self](void (ImporterAVAppDelegate::*receive)(const platform::Bytes&)) {
        return [self, receive](const platform::Bytes& payload, const std::string&) {
            if (const auto delegate = self.lock()) ((*delegate).*receive)(payload);
        };
    };
    handlers_.push_back(
        events_->setEventHandler(ImporterEvents::kEventClass, ImporterEvents::kRequestAssets, host,
                                 handler(&ImporterAVAppDelegate::receiveRequestAssetsEvent)));
    handlers_.push_back(
        events_->setEventHandler(ImporterEvents::kEventClass, ImporterEvents::kRequestCancel, host,
                                 handler(&ImporterAVAppDelegate::receiveRequestCancelEvent)));
    handlers_.push_back(
        events_->setEventHandler(ImporterEvents::kEventClass, ImporterEvents::kRequestMaxOps, host,
                                 handler(&ImporterAVAppDelegate::receiveRequestMaxOpsEvent)));
    deliverImporterReadyEvent();
}

void ImporterAVAppDelegate::applicationWillTerminate() {
    // In registration order; queued and running operations are abandoned with the process.
    for (auto& slot : handlers_) slot.reset();
    handlers_.clear();
}

void ImporterAVAppDelegate::setOperationQueue(std::unique_ptr<platform::OperationQueue> queue) {
    operationQueue_ = std::move(queue);
}

void ImporterAVAppDelegate::receiveRequestAssetsEvent(const platform::Bytes& payload) {
    if (const auto request = ImporterEvents::unarchiveRequest(payload))
        processRequestAssetsEventWithDictionary(*request);
}

void ImporterAVAppDelegate::receiveRequestCancelEvent(const platform::Bytes& payload) {
    if (const auto request = ImporterEvents::unarchiveRequest(payload))
        processRequestCancelEventWithDictionary(*request);
}

void ImporterAVAppDelegate::receiveRequestMaxOpsEvent(const platform::Bytes& payload) {
    if (const auto request = ImporterEvents::unarchiveRequest(payload))
        processRequestMaxOpsEventWithDictionary(*request);
}

void ImporterAVAppDelegate::queueOperation(const std::shared_ptr<ImporterAVOperation>& operation,
                                           int priority) {
    operation->setQueuePriority(priority);
    const std::weak_ptr<ImporterAVAppDelegate> self = weak_from_this();
    operation->setDecodingThreadShare([self] {
        const auto delegate = self.lock();
        return delegate ? delegate->decodingThreadShare() : 1;
    });
    operationQueue_->addOperation(operation);
}

int ImporterAVAppDelegate::decodingThreadShare() const {
    // The processors shared out among the operations that run or wait now, as many as may run
    // at once: a lone storyboard decodes on every one, eight at once share them (rounded up,
    // so that none is left idle).
    const int processors = platform::ProcessInfo::activeProcessorCount();
    const int busy = std::clamp(static_cast<int>(operationQueue_->operationCount()), 1,
                                std::max(1, operationQueue_->maxConcurrentOperationCount()));
    return (processors + busy - 1) / busy;
}

void ImporterAVAppDelegate::processRequestAssetsEventWithDictionary(const Dictionary& request) {
    const auto received = ImporterRequest::fromDictionary(request);
    if (!received) return;
    const auto options = received->options();
    const std::string ours = platform::avImporterIdentifier();
    const auto self = shared_from_this();
    for (const auto& element : received->elements) {
        const Value tool = element->tool();
        if (!tool.isString() || (!tool.stringValue().empty() && tool.stringValue() != ours)) {
            forwardRequestAssetsForElement(element, options);
            continue;
        }
        if (element->requiresAssets(MediaAssetProperties))
            queueOperation(ImporterAVPropertiesOperation::initWithDelegate(self, element, options),
                           platform::OperationQueuePriorityVeryHigh);
        else if (element->requiresAssets(MediaAssetThumbnail))
            queueOperation(ImporterAVThumbnailOperation::initWithDelegate(self, element, options),
                           platform::OperationQueuePriorityHigh);
        else if (element->requiresAssets(MediaAssetStoryboard))
            queueOperation(ImporterAVStoryboardOperation::initWithDelegate(self, element, options),
                           platform::OperationQueuePriorityNormal);
    }
}

void ImporterAVAppDelegate::processRequestCancelEventWithDictionary(const Dictionary& request) {
    const Value library = request.valueForKey(ImporterEvents::kMediaLibraryIdentifier);
    if (!library.isString()) return;  // nothing can equal a missing identifier
    for (const auto& queued : operationQueue_->operations()) {
        const auto operation = std::dynamic_pointer_cast<ImporterAVOperation>(queued);
        if (!operation || !operation->element()) continue;
        const Value owner = operation->element()->owner();
        if (owner.isString() && owner.stringValue() == library.stringValue()) operation->cancel();
    }
}

void ImporterAVAppDelegate::processRequestMaxOpsEventWithDictionary(const Dictionary& request) {
    const int count = request.valueForKey(ImporterEvents::kImporterMaximumOperations).intValue();
    if (count >= kMinimumOperations && count <= kMaximumOperations)
        operationQueue_->setMaxConcurrentOperationCount(count);
}

void ImporterAVAppDelegate::didFinishOperationForElement(
    const std::shared_ptr<MediaElement>& element, const std::shared_ptr<Dictionary>& options) {
    if (element->error()) {
        // The media layer cannot read it: the FF importer may.
        element->removeAssets(MediaAssetProperties);
        forwardRequestAssetsForElement(element, options);
        return;
    }
    element->setTool(Value(platform::avImporterIdentifier()));
    element->setImportedDate(Value::now());
    element->addAssets(MediaAssetProperties);
    deliverAssetsForElement(element, std::nullopt, std::nullopt);
    queueOperation(
        ImporterAVThumbnailOperation::initWithDelegate(shared_from_this(), element, options),
        platform::OperationQueuePriorityHigh);
}

void ImporterAVAppDelegate::didFinishOperationForElementThumbnail(
    const std::shared_ptr<MediaElement>& element, const std::shared_ptr<Dictionary>& options,
    const platform::Bytes& thumbnail) {
    element->addAssets(MediaAssetThumbnail);
    deliverAssetsForElement(element, thumbnail, std::nullopt);
    queueOperation(
        ImporterAVStoryboardOperation::initWithDelegate(shared_from_this(), element, options),
        platform::OperationQueuePriorityNormal);
}

void ImporterAVAppDelegate::didFinishOperationForElementStoryboard(
    const std::shared_ptr<MediaElement>& element, const std::shared_ptr<Dictionary>&,
    const platform::Bytes& storyboard) {
    element->addAssets(MediaAssetStoryboard);
    deliverAssetsForElement(element, std::nullopt, storyboard);
}

void ImporterAVAppDelegate::deliverImporterReadyEvent() {
    sendAppleEvent(ImporterEvents::kImporterReady, platform::hostApplicationIdentifier(),
                   ImporterEvents::readyPayload(platform::avImporterIdentifier()));
}

void ImporterAVAppDelegate::deliverAssetsForElement(
    const std::shared_ptr<MediaElement>& element, const std::optional<platform::Bytes>& thumbnail,
    const std::optional<platform::Bytes>& storyboard) {
    const ImporterDelivery delivery{platform::avImporterIdentifier(), element, thumbnail,
                                    storyboard};
    sendAppleEvent(ImporterEvents::kDeliverAssets, platform::hostApplicationIdentifier(),
                   delivery.payload());
}

void ImporterAVAppDelegate::forwardRequestAssetsForElement(
    const std::shared_ptr<MediaElement>& element, const std::shared_ptr<Dictionary>& options) {
    sendAppleEvent(ImporterEvents::kRequestAssets, platform::ffImporterIdentifier(),
                   ImporterRequest::forwarding(element, *options).payload());
}

void ImporterAVAppDelegate::sendAppleEvent(platform::FourCharCode eventID,
                                           const std::string& target,
                                           const platform::Bytes& payload) {
    if (!events_ || payload.empty()) return;
    (void)events_->sendEvent(target, ImporterEvents::kEventClass, eventID, payload);
}

}  // namespace reelkeep
