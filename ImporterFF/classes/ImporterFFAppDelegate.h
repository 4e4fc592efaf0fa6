// ImporterFFAppDelegate: the FF importer's one long-lived object. It announces the importer to
// the host, receives RequestAssets, RequestCancel and RequestMaxOps, decides for every element
// which operation comes next and queues it, and, each time an operation reports back, marks the
// element, delivers it to the host and queues the next operation of the element's chain.
//
// The tools that the operations run belong to one TaskGroup of the delegate's: at termination
// their process groups are ended (the operations themselves are not waited for). Their watchdog
// is Task::DefaultWatchdog, or the milliseconds that the environment variable
// REELKEEP_TOOL_WATCHDOG_MS gives (read once, at launch; for tests of hanging tools).
//
// Ownership: owns the operation queue, the tools' group and the event handlers; the operations
// it queues hold the delegate (std::shared_ptr), so make it with std::make_shared.
// Threads: the application methods, the event handlers and the three process methods run on the
// main thread; the completion methods run on the reporting operation's worker thread and send
// their deliveries through the main thread, waiting for it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ImporterFF/classes/ImporterFFOperationDelegate.h"
#include "Platform/Application/ApplicationDelegate.h"
#include "Platform/Events/FourCharCode.h"
#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/Value.h"

namespace reelkeep {

namespace platform {
class Application;
class AppleEventManager;
class AppleEventHandlerSlot;
class OperationQueue;
class TaskGroup;
}  // namespace platform

class ImporterFFOperation;

class ImporterFFAppDelegate : public platform::ApplicationDelegate,
                              public ImporterFFOperationDelegate,
                              public std::enable_shared_from_this<ImporterFFAppDelegate> {
  public:
    ImporterFFAppDelegate();
    ~ImporterFFAppDelegate() override;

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

    // The completion chain. Worker threads.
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
    std::optional<std::string> pathWithBookmarkData(const platform::Value& bookmark) const;

    platform::OperationQueue* operationQueue() const { return operationQueue_.get(); }
    void setOperationQueue(std::unique_ptr<platform::OperationQueue> queue);

    // The environment variable that shortens (or lengthens) the tools' watchdog.
    static constexpr const char* kWatchdogVariable = "REELKEEP_TOOL_WATCHDOG_MS";

  private:
    void refuse(const std::shared_ptr<MediaElement>& element);
    // Gives the operation the priority and the tools' group, and queues it.
    void queue(const std::shared_ptr<ImporterFFOperation>& operation, int priority);
    bool toolsAreExecutable(const platform::Dictionary& options) const;

    // Made at start-up, never replaced; both are safe from any thread.
    std::unique_ptr<platform::OperationQueue> operationQueue_;
    std::shared_ptr<platform::TaskGroup> tools_;
    // Main thread only.
    std::unique_ptr<platform::AppleEventManager> events_;
    std::vector<std::unique_ptr<platform::AppleEventHandlerSlot>> handlers_;
};

}  // namespace reelkeep
