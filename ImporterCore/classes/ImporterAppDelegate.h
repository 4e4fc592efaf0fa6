// ImporterAppDelegate: what the application delegates of both importers do alike. It announces
// the importer to the host, receives RequestAssets, RequestCancel and RequestMaxOps, queues for
// every element it serves the operation of its first missing asset, and, each time an operation
// reports back, marks the element, delivers it to the host and queues the next operation of the
// element's chain.
//
// ImporterFFAppDelegate and ImporterAVAppDelegate derive from it and say what differs:
//   - which operation makes an asset (operationForAsset) and how it is set up to be queued
//     (willQueueOperation);
//   - whether a request can be served at all (canServeRequest: the FF importer's tools test);
//   - what becomes of an element it does not serve (another importer's, one of a request that
//     cannot be served, one whose properties cannot be read: declineElement; the FF importer
//     refuses it, the AV importer forwards it to the FF importer);
//   - who may send RequestAssets (requestAssetsSenders).
//
// Priorities: properties very high, thumbnail high, storyboard normal; with the queue's maximum
// at 1 all properties of a request come first, then the thumbnails, then the storyboards.
//
// Ownership: owns the operation queue and the event handlers; the operations it queues hold the
// delegate (std::shared_ptr), so make the derived delegate with std::make_shared.
// Threads: the application methods, the event handlers and the three process methods run on the
// main thread; the completion methods run on the reporting operation's thread and send their
// deliveries through the main thread, waiting for it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ImporterCore/classes/ImporterOperationDelegate.h"
#include "Platform/Application/ApplicationDelegate.h"
#include "Platform/Events/FourCharCode.h"
#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/Value.h"

namespace reelkeep {

namespace platform {
class AppleEventManager;
class AppleEventHandlerSlot;
class OperationQueue;
}  // namespace platform

class ImporterOperation;

class ImporterAppDelegate : public platform::ApplicationDelegate,
                            public virtual ImporterOperationDelegate,
                            public std::enable_shared_from_this<ImporterAppDelegate> {
  public:
    ~ImporterAppDelegate() override;

    void awakeFromNib() override;
    // Makes the queue (at most one operation at a time), registers the three handlers and sends
    // ImporterReady.
    void applicationDidFinishLaunching() override;
    // Removes the handlers, in registration order; queued and running operations are abandoned
    // with the process.
    void applicationWillTerminate() override;

    // Event handlers: unarchive the payload and process it at once (they run on the main
    // thread); a payload that is no keyed archive of a dictionary is ignored.
    void receiveRequestAssetsEvent(const platform::Bytes& payload);
    void receiveRequestCancelEvent(const platform::Bytes& payload);
    void receiveRequestMaxOpsEvent(const platform::Bytes& payload);

    // The dispatcher, cancel and maximum operations. Main thread.
    void processRequestAssetsEventWithDictionary(const platform::Dictionary& request);
    void processRequestCancelEventWithDictionary(const platform::Dictionary& request);
    void processRequestMaxOpsEventWithDictionary(const platform::Dictionary& request);

    // The completion chain.
    void didFinishOperationForElement(
        const std::shared_ptr<MediaElement>& element,
        const std::shared_ptr<platform::Dictionary>& options) override;
    void didFinishOperationForElementThumbnail(const std::shared_ptr<MediaElement>& element,
                                               const std::shared_ptr<platform::Dictionary>& options,
                                               const platform::Bytes& thumbnail) override;
    void didFinishOperationForElementStoryboard(
        const std::shared_ptr<MediaElement>& element,
        const std::shared_ptr<platform::Dictionary>& options,
        const platform::Bytes& storyboard) override;

    // Sends ImporterReady to the host.
    void deliverImporterReadyEvent();
    // Sends DeliverAssets to the host with the element and the pictures that are given.
    void deliverAssetsForElement(const std::shared_ptr<MediaElement>& element,
                                 const std::optional<platform::Bytes>& thumbnail,
                                 const std::optional<platform::Bytes>& storyboard);
    // The final send; any thread (the main thread sends while the caller waits). An event for a
    // program that does not run is dropped.
    void sendAppleEvent(platform::FourCharCode eventID, const std::string& target,
                        const platform::Bytes& payload);

    platform::OperationQueue* operationQueue() const { return operationQueue_.get(); }
    void setOperationQueue(std::unique_ptr<platform::OperationQueue> queue);

    // The importer's identifier: its ImporterSignature and the tool it marks its elements with.
    const std::string& importerIdentifier() const { return identifier_; }

    // The range of RequestMaxOps that is taken; anything else is ignored.
    static constexpr int kMinimumOperations = 1;
    static constexpr int kMaximumOperations = 8;

  protected:
    explicit ImporterAppDelegate(std::string identifier);

    // The operation that makes asset (one of the MediaAsset bits) of the element.
    virtual std::shared_ptr<ImporterOperation> operationForAsset(
        std::int64_t asset, const std::shared_ptr<MediaElement>& element,
        const std::shared_ptr<platform::Dictionary>& options) = 0;
    // Sets up an operation of this importer's just before it is queued (its priority is set).
    virtual void willQueueOperation(ImporterOperation& operation) = 0;
    // Whether the request with these options can be served at all; once for each RequestAssets.
    virtual bool canServeRequest(const platform::Dictionary& options) const = 0;
    // What becomes of an element this importer does not serve, or whose properties it cannot
    // read.
    virtual void declineElement(const std::shared_ptr<MediaElement>& element,
                                const std::shared_ptr<platform::Dictionary>& options) = 0;
    // Who may send RequestAssets; the host alone unless the importer says more.
    virtual std::vector<std::string> requestAssetsSenders() const;

  private:
    // Makes, sets up and queues the operation of asset at the asset's priority.
    void queueOperationForAsset(std::int64_t asset, const std::shared_ptr<MediaElement>& element,
                                const std::shared_ptr<platform::Dictionary>& options);

    const std::string identifier_;
    // Made at start-up, never replaced; the queue is safe from any thread.
    std::unique_ptr<platform::OperationQueue> operationQueue_;
    // Main thread only.
    std::unique_ptr<platform::AppleEventManager> events_;
    std::vector<std::unique_ptr<platform::AppleEventHandlerSlot>> handlers_;
};

}  // namespace reelkeep
