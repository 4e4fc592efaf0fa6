// ImporterFFAppDelegate: the FF importer's one long-lived object: the dispatcher that both
// importers share (ImporterAppDelegate: announcing, receiving, queueing the first missing asset,
// the completion chain, cancel and maximum), with the FF importer's own rules. RequestAssets is
// taken from the host and from the AV importer, which hands on what it cannot read. A request
// whose ffmpeg or ffprobe bookmark does not lead to a file this process may execute is refused
// whole, as is every element of another importer and every element whose properties cannot be
// read: refused means the error flag set and the element delivered as it stands.
//
// The tools that the operations run belong to one TaskGroup of the delegate's: at termination
// their process groups are ended (the operations themselves are not waited for). Their watchdog
// is Task::DefaultWatchdog, or the milliseconds that the environment variable
// REELKEEP_TOOL_WATCHDOG_MS gives (read once, at launch; for tests of hanging tools).
//
// Which filters each ffmpeg program has (ImporterFFToolFilters) is remembered by one object of
// the delegate's, made at launch and shared with the operations like the group, so that each
// program is asked once in the importer's life.
//
// Ownership: as ImporterAppDelegate, and it owns the tools' group and the filters' memory (both
// shared with the operations); make it with std::make_shared. Threads: as ImporterAppDelegate;
// the refusals of a request are delivered on the main thread before the request's processing
// returns.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ImporterCore/classes/ImporterAppDelegate.h"
#include "ImporterFF/classes/ImporterFFOperationDelegate.h"

namespace reelkeep {

namespace platform {
class TaskGroup;
}

class ImporterFFToolFilters;

class ImporterFFAppDelegate : public ImporterAppDelegate, public ImporterFFOperationDelegate {
  public:
    ImporterFFAppDelegate();
    ~ImporterFFAppDelegate() override;

    // Makes the tools' group and the memory of their filters, then starts as every importer
    // does.
    void applicationDidFinishLaunching() override;
    // Removes the handlers, then ends the process groups of the tools that still run.
    void applicationWillTerminate() override;

    std::optional<std::string> pathWithBookmarkData(const platform::Value& bookmark) const;

    // The environment variable that shortens (or lengthens) the tools' watchdog.
    static constexpr const char* kWatchdogVariable = "REELKEEP_TOOL_WATCHDOG_MS";

  protected:
    std::shared_ptr<ImporterOperation> operationForAsset(
        std::int64_t asset, const std::shared_ptr<MediaElement>& element,
        const std::shared_ptr<platform::Dictionary>& options) override;
    // Gives the operation the tools' group and the memory of their filters.
    void willQueueOperation(ImporterOperation& operation) override;
    // The tools test: both bookmarks resolve to files this process may execute.
    bool canServeRequest(const platform::Dictionary& options) const override;
    // Refuses the element: the error flag set, delivered at once without pictures.
    void declineElement(const std::shared_ptr<MediaElement>& element,
                        const std::shared_ptr<platform::Dictionary>& options) override;
    // The host, and the AV importer forwarding what it cannot read.
    std::vector<std::string> requestAssetsSenders() const override;

  private:
    // Made at start-up, never replaced; safe from any thread.
    std::shared_ptr<platform::TaskGroup> tools_;
    // Which filters each ffmpeg program has, asked once per program for the process's life.
    std::shared_ptr<ImporterFFToolFilters> toolFilters_;
};

}  // namespace reelkeep
