/*
 * Turns the host's events into queued operations and their results back into events. Start-up
 * makes the queue, then the handlers, then announces the importer, because a request can arrive as
 * soon as the host knows of it. A request is unarchived, its elements are sorted into served and
 * declined, and a served one gets a single operation. When that operation reports back, the
 * completion method marks the element, sends it and queues the next step, so properties lead to
 * thumbnail and thumbnail to storyboard. The queue and the identifier are what these steps share.
 */
#include "ImporterCore/classes/ImporterAppDelegate.h"

#include "ImporterCore/classes/ImporterOperation.h"
#include "ImporterFF/classes/ImporterDelivery.h"
#include "ImporterFF/classes/ImporterEvents.h"
#include "ImporterFF/classes/ImporterRequest.h"
#include "Platform/Application/Application.h"
#include "Platform/Events/AppleEventHandlerSlot.h"
#include "Platform/Events/AppleEventManager.h"
#include "Platform/Events/Identifiers.h"
#include "Platform/Foundation/Array.h"
#include "Platform/Operations/OperationQueue.h"
#include "Shared/classes/MediaElement.h"

namespace reelkeep {

using platform::Dictionary;
using platform::Value;

namespace {

// The queue priority of the operation that makes an asset: properties, then thumbnail, then
// storyboard.
int priorityOfAsset(std::int64_t asset) {
    // With one operation at a time and elements A and B waiting, A's finished properties queue A's
    // thumbnail at high priority, yet B's properties at very high still run before it. A value
    // that is neither properties nor thumbnail gets the storyboard's priority.
    if (asset == MediaAssetProperties) return platform::OperationQueuePriorityVeryHigh;
    if (asset == MediaAssetThumbnail) return platform::OperationQueuePriorityHigh;
    return platform::OperationQueuePriorityNormal;
}

}  // namespace

ImporterAppDelegate::ImporterAppDelegate(std::string identifier)
    : identifier_(std::move(identifier)) {}

// Defined here because the header only forward-declares the queue, manager and slot types, and
// destroying a std::unique_ptr needs the complete type.
ImporterAppDelegate::~ImporterAppDelegate() = default;

void ImporterAppDelegate::awakeFromNib() {
    // Sudden termination does not exist here: the application shell always ends through
    // applicationWillTerminate, on SIGTERM and SIGINT alike.
}

void ImporterAppDelegate::applicationDidFinishLaunching() {
    // The queue must exist before any handler is registered: the assets and cancel paths
    // dereference operationQueue_ without testing it.
    auto queue = std::make_unique<platform::OperationQueue>();
    queue->setMaxConcurrentOperationCount(1);
    setOperationQueue(std::move(queue));

    events_ = std::make_unique<platform::AppleEventManager>(*platform::Application::shared());
    const std::vector<std::string> host = {platform::hostApplicationIdentifier()};
    // A weak pointer, so that the handlers stored in this object do not keep it alive in a cycle.
    // It is filled only if a std::shared_ptr already owns the delegate; otherwise lock() gives
    // null and each event is dropped.
    const std::weak_ptr<ImporterAppDelegate> self = weak_from_this();
    // Binds one of the receive methods into a callback. The delegate is locked for the length of
    // the call, so it cannot be destroyed while it processes the payload.
    auto handler = [self](void (ImporterAppDelegate::*receive)(const platform::Bytes&)) {
        return [self, receive](const platform::Bytes& payload, const std::string&) {
            if (const auto delegate = self.lock()) ((*delegate).*receive)(payload);
        };
    };
    // The one event whose senders a derived importer can widen; cancel and maximum are taken from
    // the host alone.
    handlers_.push_back(events_->setEventHandler(
        ImporterEvents::kEventClass, ImporterEvents::kRequestAssets, requestAssetsSenders(),
        handler(&ImporterAppDelegate::receiveRequestAssetsEvent)));
    handlers_.push_back(
        events_->setEventHandler(ImporterEvents::kEventClass, ImporterEvents::kRequestCancel, host,
                                 handler(&ImporterAppDelegate::receiveRequestCancelEvent)));
    handlers_.push_back(
        events_->setEventHandler(ImporterEvents::kEventClass, ImporterEvents::kRequestMaxOps, host,
                                 handler(&ImporterAppDelegate::receiveRequestMaxOpsEvent)));
    // Last, so that a request the host sends in answer finds its handler registered.
    deliverImporterReadyEvent();
}

void ImporterAppDelegate::applicationWillTerminate() {
    // Reset one by one because clear() alone does not promise the order in which a vector's
    // elements are destroyed.
    for (auto& slot : handlers_) slot.reset();
    handlers_.clear();
}

std::vector<std::string> ImporterAppDelegate::requestAssetsSenders() const {
    return {platform::hostApplicationIdentifier()};
}

void ImporterAppDelegate::setOperationQueue(std::unique_ptr<platform::OperationQueue> queue) {
    operationQueue_ = std::move(queue);
}

void ImporterAppDelegate::receiveRequestAssetsEvent(const platform::Bytes& payload) {
    if (const auto request = ImporterEvents::unarchiveRequest(payload))
        processRequestAssetsEventWithDictionary(*request);
}

void ImporterAppDelegate::receiveRequestCancelEvent(const platform::Bytes& payload) {
    if (const auto request = ImporterEvents::unarchiveRequest(payload))
        processRequestCancelEventWithDictionary(*request);
}

void ImporterAppDelegate::receiveRequestMaxOpsEvent(const platform::Bytes& payload) {
    if (const auto request = ImporterEvents::unarchiveRequest(payload))
        processRequestMaxOpsEventWithDictionary(*request);
}

void ImporterAppDelegate::processRequestAssetsEventWithDictionary(const Dictionary& request) {
    const auto received = ImporterRequest::fromDictionary(request);
    if (!received) return;
    const auto options = received->options();
    // Asked once for the whole request; if the answer is no, each of its elements is declined,
    // even those addressed to this importer.
    const bool servable = canServeRequest(*options);
    for (const auto& element : received->elements) {
        const Value tool = element->tool();
        // An empty tool means that no importer is named yet, so this one takes the element. A tool
        // that is not a string, or another importer's identifier, makes the element somebody
        // else's.
        const bool ours =
            tool.isString() && (tool.stringValue().empty() || tool.stringValue() == identifier_);
        if (!ours || !servable) {
            declineElement(element, options);
            continue;
        }
        // The first missing asset; an element that misses none is left as it is.
        for (const auto asset : {MediaAssetProperties, MediaAssetThumbnail, MediaAssetStoryboard}) {
            // Only one operation is queued here, since the completion methods queue the rest. An
            // element lacking thumbnail and storyboard gets its thumbnail now, and its storyboard
            // once the thumbnail is reported.
            if (element->requiresAssets(asset)) {
                queueOperationForAsset(asset, element, options);
                break;
            }
        }
    }
}

void ImporterAppDelegate::queueOperationForAsset(std::int64_t asset,
                                                 const std::shared_ptr<MediaElement>& element,
                                                 const std::shared_ptr<Dictionary>& options) {
    const auto operation = operationForAsset(asset, element, options);
    operation->setQueuePriority(priorityOfAsset(asset));
    // Comes after the priority is set and before the operation is added, because a worker may
    // start it as soon as the queue has it.
    willQueueOperation(*operation);
    operationQueue_->addOperation(operation);
}

void ImporterAppDelegate::processRequestCancelEventWithDictionary(const Dictionary& request) {
    const Value library = request.valueForKey(ImporterEvents::kMediaLibraryIdentifier);
    if (!library.isString()) return;  // nothing can equal a missing identifier
    for (const auto& queued : operationQueue_->operations()) {
        // An operation of another class, or one without an element, has no owner to compare and is
        // passed over.
        const auto operation = std::dynamic_pointer_cast<ImporterOperation>(queued);
        if (!operation || !operation->element()) continue;
        const Value owner = operation->element()->owner();
        // Matches by library, so one request cancels the operations of all that library's elements
        // still in the queue's list.
        if (owner.isString() && owner.stringValue() == library.stringValue()) operation->cancel();
    }
}

void ImporterAppDelegate::processRequestMaxOpsEventWithDictionary(const Dictionary& request) {
    const int count = request.valueForKey(ImporterEvents::kImporterMaximumOperations).intValue();
    // A count out of range leaves the present maximum in force and is not clamped: 9 changes
    // nothing, rather than giving 8.
    if (count >= kMinimumOperations && count <= kMaximumOperations)
        operationQueue_->setMaxConcurrentOperationCount(count);
}

void ImporterAppDelegate::didFinishOperationForElement(const std::shared_ptr<MediaElement>& element,
                                                       const std::shared_ptr<Dictionary>& options) {
    // A failed read ends the chain here: the properties mark is withdrawn before the element is
    // passed on, so whoever receives it does not take them for present, and no thumbnail is
    // queued.
    if (element->error()) {
        element->removeAssets(MediaAssetProperties);
        declineElement(element, options);
        return;
    }
    // Tool, date and asset mark are set before the delivery, which is built from the element and
    // has to carry them.
    element->setTool(Value(identifier_));
    element->setImportedDate(Value::now());
    element->addAssets(MediaAssetProperties);
    deliverAssetsForElement(element, std::nullopt, std::nullopt);
    // Queued after the delivery, so that the host is sent the properties before work on the
    // thumbnail can begin.
    queueOperationForAsset(MediaAssetThumbnail, element, options);
}

void ImporterAppDelegate::didFinishOperationForElementThumbnail(
    const std::shared_ptr<MediaElement>& element, const std::shared_ptr<Dictionary>& options,
    const platform::Bytes& thumbnail) {
    element->addAssets(MediaAssetThumbnail);
    deliverAssetsForElement(element, thumbnail, std::nullopt);
    queueOperationForAsset(MediaAssetStoryboard, element, options);
}

void ImporterAppDelegate::didFinishOperationForElementStoryboard(
    const std::shared_ptr<MediaElement>& element, const std::shared_ptr<Dictionary>&,
    const platform::Bytes& storyboard) {
    // The end of the chain: nothing is queued after the storyboard, which is why the options go
    // unused.
    element->addAssets(MediaAssetStoryboard);
    deliverAssetsForElement(element, std::nullopt, storyboard);
}

void ImporterAppDelegate::deliverImporterReadyEvent() {
    sendAppleEvent(ImporterEvents::kImporterReady, platform::hostApplicationIdentifier(),
                   ImporterEvents::readyPayload(identifier_));
}

void ImporterAppDelegate::deliverAssetsForElement(
    const std::shared_ptr<MediaElement>& element, const std::optional<platform::Bytes>& thumbnail,
    const std::optional<platform::Bytes>& storyboard) {
    // The importer's identifier travels with the element; std::nullopt marks a picture that this
    // delivery does not bring, as both are for properties.
    const ImporterDelivery delivery{identifier_, element, thumbnail, storyboard};
    sendAppleEvent(ImporterEvents::kDeliverAssets, platform::hostApplicationIdentifier(),
                   delivery.payload());
}

void ImporterAppDelegate::sendAppleEvent(platform::FourCharCode eventID, const std::string& target,
                                         const platform::Bytes& payload) {
    // Before start-up has made the manager there is nothing to send through, and an empty payload
    // is not sent as an event.
    if (!events_ || payload.empty()) return;
    (void)events_->sendEvent(target, ImporterEvents::kEventClass, eventID, payload);
}

}  // namespace reelkeep
