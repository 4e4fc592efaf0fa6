// ImporterAVAppDelegate: the AV importer's one long-lived object. It announces the importer to
// the host, receives RequestAssets, RequestCancel and RequestMaxOps, decides for every element
// which operation comes next and queues it, and, each time an operation reports back, marks
// the element, delivers it to the host and queues the next operation of the element's chain.
// What it does not read itself (an element of another importer, a file whose properties the
// media layer cannot read) it hands to a running FF importer, which it never starts.
//
// Ownership: owns the operation queue and the event handlers; the operations it queues hold the
// delegate (std::shared_ptr), so make it with std::make_shared.
// Threads: the application methods, the event handlers and the three process methods run on the
// main thread; the completion methods run on the reporting operation's thread (a queue worker,
// or the media layer's thread for the storyboard) and send their events through the main
// thread, waiting for it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ImporterAV/classes/ImporterAVOperationDelegate.h"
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

class ImporterAVOperation;

class ImporterAVAppDelegate : public platform::ApplicationDelegate,
                              public ImporterAVOperationDelegate,
                              public std::enable_shared_from_this<ImporterAVAppDelegate> {
  public:
    ImporterAVAppDelegate();
    ~ImporterAVAppDelegate() override;

    void awakeFromNib() override;
    void applicationDidFinishLaunching() override;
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
    // Sends a RequestAssets of the one element, with the options' picture settings and tool
    // bookmarks, to the running FF importer; nothing when none runs.
    void forwardRequestAssetsForElement(const std::shared_ptr<MediaElement>& element,
                                        const std::shared_ptr<platform::Dictionary>& options);
    // The final send; any thread (the main thread sends while the caller waits). An event for a
    // program that does not run is dropped.
    void sendAppleEvent(platform::FourCharCode eventID, const std::string& target,
                        const platform::Bytes& payload);

    platform::OperationQueue* operationQueue() const { return operationQueue_.get(); }

    // The decoding threads of a picture operation that starts now: the processors the process
    // may use, shared among the operations running and waiting (at most the queue's maximum).
    // Any thread.
    int decodingThreadShare() const;
    void setOperationQueue(std::unique_ptr<platform::OperationQueue> queue);

  private:
    // Gives the operation its priority and its way to its share of decoding threads, and
    // queues it.
    void queueOperation(const std::shared_ptr<ImporterAVOperation>& operation, int priority);

    // Made at start-up, never replaced; the queue is safe from any thread.
    std::unique_ptr<platform::OperationQueue> operationQueue_;
    // Main thread only.
    std::unique_ptr<platform::AppleEventManager> events_;
    std::vector<std::unique_ptr<platform::AppleEventHandlerSlot>> handlers_;
};

}  // namespace reelkeep
