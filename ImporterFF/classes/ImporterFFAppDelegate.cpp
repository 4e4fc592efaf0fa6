/*
 * Receives requests as events, turns them into queued operations and sends the results to the
 * host. An element moves through properties, thumbnail and storyboard: as each operation ends, its
 * callback records the asset, delivers the element and queues the next step, while an error in the
 * properties step ends the chain. Launch creates the queue and the tool group before it registers
 * the handlers, because requests use both. The delegate must be owned by a shared_ptr, since
 * handlers and operations are given references made from it.
 */
#include "ImporterFF/classes/ImporterFFAppDelegate.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "ImporterFF/classes/ImporterDelivery.h"
#include "ImporterFF/classes/ImporterEvents.h"
#include "ImporterFF/classes/ImporterFFPropertiesOperation.h"
#include "ImporterFF/classes/ImporterFFStoryboardOperation.h"
#include "ImporterFF/classes/ImporterFFThumbnailOperation.h"
#include "ImporterFF/classes/ImporterRequest.h"
#include "Platform/Application/Application.h"
#include "Platform/Events/AppleEventHandlerSlot.h"
#include "Platform/Events/AppleEventManager.h"
#include "Platform/Events/Identifiers.h"
#include "Platform/Foundation/Array.h"
#include "Platform/Operations/OperationQueue.h"
#include "Platform/Process/TaskGroup.h"
#include "Shared/classes/MediaElement.h"

namespace reelkeep {

using platform::Dictionary;
using platform::Value;

namespace {

// The range of RequestMaxOps that is taken; anything else is ignored.
constexpr int kMinimumOperations = 1;
constexpr int kMaximumOperations = 8;

// The tools' watchdog: the environment's milliseconds when they are a positive number.
std::chrono::milliseconds toolWatchdog() {
    const char* text = std::getenv(ImporterFFAppDelegate::kWatchdogVariable);
    long long milliseconds = 0;
    if (text) {
        const char* end = text + std::strlen(text);
        const auto [stop, error] = std::from_chars(text, end, milliseconds);
        // The whole text must be a number: "5000" gives five seconds, but "5000ms" stops at the m,
        // short of end, and falls back to the default. Empty text and a number too large for long
        // long set error and fall back as well.
        if (error == std::errc() && stop == end && milliseconds > 0)
            return std::chrono::milliseconds(milliseconds);
    }
    return platform::Task::DefaultWatchdog;
}

}  // namespace

ImporterFFAppDelegate::ImporterFFAppDelegate() = default;
ImporterFFAppDelegate::~ImporterFFAppDelegate() = default;

void ImporterFFAppDelegate::awakeFromNib() {
    // Sudden termination does not exist here: the application shell always ends through
    // applicationWillTerminate, on SIGTERM and SIGINT alike.
}

void ImporterFFAppDelegate::applicationDidFinishLaunching() {
    auto queue = std::make_unique<platform::OperationQueue>();
    // Operations run one at a time until a RequestMaxOps sets another limit.
    queue->setMaxConcurrentOperationCount(1);
    setOperationQueue(std::move(queue));
    tools_ = std::make_shared<platform::TaskGroup>(toolWatchdog());

    events_ = std::make_unique<platform::AppleEventManager>(*platform::Application::shared());
    const std::string host = platform::hostApplicationIdentifier();
    // Held weakly, so the handlers do not keep the delegate alive; an event that comes after its
    // end finds no delegate and is dropped.
    const std::weak_ptr<ImporterFFAppDelegate> self = weak_from_this();
    // Makes the three handlers from one pattern: each locks the delegate for the length of the
    // call and passes the payload to the given member function.
    auto handler = [self](void (ImporterFFAppDelegate::*receive)(const platform::Bytes&)) {
        return [self, receive](const platform::Bytes& payload, const std::string&) {
            if (const auto delegate = self.lock()) ((*delegate).*receive)(payload);
        };
    };
    // The AV importer hands on what it cannot read as a RequestAssets of its own.
    handlers_.push_back(
        events_->setEventHandler(ImporterEvents::kEventClass, ImporterEvents::kRequestAssets,
                                 {host, platform::avImporterIdentifier()},
                                 handler(&ImporterFFAppDelegate::receiveRequestAssetsEvent)));
    handlers_.push_back(events_->setEventHandler(
        ImporterEvents::kEventClass, ImporterEvents::kRequestCancel, {host},
        handler(&ImporterFFAppDelegate::receiveRequestCancelEvent)));
    handlers_.push_back(events_->setEventHandler(
        ImporterEvents::kEventClass, ImporterEvents::kRequestMaxOps, {host},
        handler(&ImporterFFAppDelegate::receiveRequestMaxOpsEvent)));
    // Sent last, so that a request the host makes in reply finds the handlers in place.
    deliverImporterReadyEvent();
}

void ImporterFFAppDelegate::applicationWillTerminate() {
    // In registration order; queued and running operations are abandoned with the process, but
    // the tools they started do not outlive it.
    for (auto& slot : handlers_) slot.reset();
    handlers_.clear();
    // The tools end after the handlers are gone, so no further event can queue work that would
    // start new ones. The group is null when the application ends before launch has created it.
    if (tools_) tools_->end();
}

void ImporterFFAppDelegate::setOperationQueue(std::unique_ptr<platform::OperationQueue> queue) {
    operationQueue_ = std::move(queue);
}

void ImporterFFAppDelegate::receiveRequestAssetsEvent(const platform::Bytes& payload) {
    // A payload that is no request dictionary is dropped without an answer; the two receivers
    // below do the same.
    if (const auto request = ImporterEvents::unarchiveRequest(payload))
        processRequestAssetsEventWithDictionary(*request);
}

void ImporterFFAppDelegate::receiveRequestCancelEvent(const platform::Bytes& payload) {
    if (const auto request = ImporterEvents::unarchiveRequest(payload))
        processRequestCancelEventWithDictionary(*request);
}

void ImporterFFAppDelegate::receiveRequestMaxOpsEvent(const platform::Bytes& payload) {
    if (const auto request = ImporterEvents::unarchiveRequest(payload))
        processRequestMaxOpsEventWithDictionary(*request);
}

// Both bookmarks must resolve to a path that this process may execute. One missing or unusable
// tool is enough for false, and the request's elements are then all refused.
bool ImporterFFAppDelegate::toolsAreExecutable(const Dictionary& options) const {
    for (const auto key : {ImporterEvents::kMediaElementFFmpegBookmark,
                           ImporterEvents::kMediaElementFFprobeBookmark}) {
        const auto path = pathWithBookmarkData(options.valueForKey(key));
        if (!path || access(path->c_str(), X_OK) != 0) return false;
    }
    return true;
}

// Answers with the error set and no picture, so the host hears about an element for which no
// operation will run.
void ImporterFFAppDelegate::refuse(const std::shared_ptr<MediaElement>& element) {
    element->setError(true);
    deliverAssetsForElement(element, std::nullopt, std::nullopt);
}

void ImporterFFAppDelegate::processRequestAssetsEventWithDictionary(const Dictionary& request) {
    const auto received = ImporterRequest::fromDictionary(request);
    if (!received) return;
    const auto options = received->options();
    // Checked once per request, since all its elements share the same options.
    const bool toolsPassed = toolsAreExecutable(*options);
    const std::string ours = platform::ffImporterIdentifier();
    const auto self = shared_from_this();
    for (const auto& element : received->elements) {
        const Value tool = element->tool();
        // An element is taken when its tool is an empty string, meaning none is named yet, or
        // names this importer. A tool that is not a string or names another importer leads to a
        // refusal.
        const bool belongsHere =
            tool.isString() && (tool.stringValue().empty() || tool.stringValue() == ours);
        if (!belongsHere || !toolsPassed) {
            refuse(element);
            continue;
        }
        // Only the first asset required, in this order, is queued; the callbacks queue what
        // follows. An element that requires thumbnail and storyboard gets just the thumbnail
        // operation here, and didFinishOperationForElementThumbnail adds the storyboard. The
        // falling priorities let waiting properties operations of many elements go ahead of
        // waiting pictures. An element that requires none of the three is passed over without a
        // delivery.
        if (element->requiresAssets(MediaAssetProperties)) {
            queue(ImporterFFPropertiesOperation::initWithDelegate(self, element, options),
                  platform::OperationQueuePriorityVeryHigh);
        } else if (element->requiresAssets(MediaAssetThumbnail)) {
            queue(ImporterFFThumbnailOperation::initWithDelegate(self, element, options),
                  platform::OperationQueuePriorityHigh);
        } else if (element->requiresAssets(MediaAssetStoryboard)) {
            queue(ImporterFFStoryboardOperation::initWithDelegate(self, element, options),
                  platform::OperationQueuePriorityNormal);
        }
    }
}

void ImporterFFAppDelegate::queue(const std::shared_ptr<ImporterFFOperation>& operation,
                                  int priority) {
    // Priority and tool group are set before the operation is added, because the queue may start
    // it at once.
    operation->setQueuePriority(priority);
    operation->setTaskGroup(tools_);
    operationQueue_->addOperation(operation);
}

// Cancels by library: an operation is hit when its element's owner equals the identifier in the
// request, whichever asset it is working on. Operations of other libraries go on.
void ImporterFFAppDelegate::processRequestCancelEventWithDictionary(const Dictionary& request) {
    const Value library = request.valueForKey(ImporterEvents::kMediaLibraryIdentifier);
    if (!library.isString()) return;  // nothing can equal a missing identifier
    for (const auto& queued : operationQueue_->operations()) {
        const auto operation = std::dynamic_pointer_cast<ImporterFFOperation>(queued);
        // Skips entries that are not importer operations or have no element, as they have no owner
        // to compare.
        if (!operation || !operation->element()) continue;
        const Value owner = operation->element()->owner();
        if (owner.isString() && owner.stringValue() == library.stringValue()) operation->cancel();
    }
}

void ImporterFFAppDelegate::processRequestMaxOpsEventWithDictionary(const Dictionary& request) {
    const int count = request.valueForKey(ImporterEvents::kImporterMaximumOperations).intValue();
    // A count of 4 becomes the new limit; 0 or 9 leaves the present one in force.
    if (count >= kMinimumOperations && count <= kMaximumOperations)
        operationQueue_->setMaxConcurrentOperationCount(count);
}

void ImporterFFAppDelegate::didFinishOperationForElement(
    const std::shared_ptr<MediaElement>& element, const std::shared_ptr<Dictionary>& options) {
    // On failure the element goes out without the properties asset, with its tool and import date
    // untouched, and no thumbnail is queued.
    if (element->error()) {
        element->removeAssets(MediaAssetProperties);
        deliverAssetsForElement(element, std::nullopt, std::nullopt);
        return;
    }
    // Naming this importer as the tool lets the element pass the tool test when a later request
    // brings it back.
    element->setTool(Value(platform::ffImporterIdentifier()));
    element->setImportedDate(Value::now());
    element->addAssets(MediaAssetProperties);
    // The element is archived during this call, before the next operation is queued, so the
    // delivery shows the state after the properties step and nothing later.
    deliverAssetsForElement(element, std::nullopt, std::nullopt);
    queue(ImporterFFThumbnailOperation::initWithDelegate(shared_from_this(), element, options),
          platform::OperationQueuePriorityHigh);
}

void ImporterFFAppDelegate::didFinishOperationForElementThumbnail(
    const std::shared_ptr<MediaElement>& element, const std::shared_ptr<Dictionary>& options,
    const platform::Bytes& thumbnail) {
    // There is no error branch here: even an empty thumbnail is recorded and delivered, and the
    // storyboard follows. The asset is added before the delivery so that the element sent already
    // shows it.
    element->addAssets(MediaAssetThumbnail);
    deliverAssetsForElement(element, thumbnail, std::nullopt);
    queue(ImporterFFStoryboardOperation::initWithDelegate(shared_from_this(), element, options),
          platform::OperationQueuePriorityNormal);
}

// The last step of the chain, which is why the options go unused: nothing is queued after it.
void ImporterFFAppDelegate::didFinishOperationForElementStoryboard(
    const std::shared_ptr<MediaElement>& element, const std::shared_ptr<Dictionary>&,
    const platform::Bytes& storyboard) {
    element->addAssets(MediaAssetStoryboard);
    deliverAssetsForElement(element, std::nullopt, storyboard);
}

void ImporterFFAppDelegate::deliverImporterReadyEvent() {
    sendAppleEvent(ImporterEvents::kImporterReady, platform::hostApplicationIdentifier(),
                   ImporterEvents::readyPayload(platform::ffImporterIdentifier()));
}

void ImporterFFAppDelegate::deliverAssetsForElement(
    const std::shared_ptr<MediaElement>& element, const std::optional<platform::Bytes>& thumbnail,
    const std::optional<platform::Bytes>& storyboard) {
    // The pictures are passed on as optionals, so one not given stays out of the request while an
    // empty one is still sent.
    const ImporterDelivery delivery{platform::ffImporterIdentifier(), element, thumbnail,
                                    storyboard};
    sendAppleEvent(ImporterEvents::kDeliverAssets, platform::hostApplicationIdentifier(),
                   delivery.payload());
}

void ImporterFFAppDelegate::sendAppleEvent(platform::FourCharCode eventID,
                                           const std::string& target,
                                           const platform::Bytes& payload) {
    // There is no event manager before launch, and an empty payload means that archiving failed;
    // in both cases nothing is sent. The result of sending is ignored, so a delivery that fails is
    // not repeated.
    if (!events_ || payload.empty()) return;
    (void)events_->sendEvent(target, ImporterEvents::kEventClass, eventID, payload);
}

std::optional<std::string> ImporterFFAppDelegate::pathWithBookmarkData(
    const Value& bookmark) const {
    return MediaElement::pathWithBookmarkData(bookmark);
}

}  // namespace reelkeep
