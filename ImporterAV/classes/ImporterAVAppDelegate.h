// ImporterAVAppDelegate: the AV importer's one long-lived object: the dispatcher that both
// importers share (ImporterAppDelegate: announcing, receiving, queueing the first missing asset,
// the completion chain, cancel and maximum), with the AV importer's own rules. It makes no tools
// test. What it does not read itself (an element of another importer, a file whose properties
// the media layer cannot read) it hands, exactly as it stands, to a running FF importer, which
// it never starts; it delivers nothing to the host for such an element.
//
// Ownership: as ImporterAppDelegate, and the process's frame memory budget, shared with the
// operations; make it with std::make_shared.
// Threads: as ImporterAppDelegate; the completion methods run on a queue worker, or on the media
// layer's thread for the storyboard.
#pragma once

#include <memory>

#include "ImporterAV/classes/ImporterAVOperationDelegate.h"
#include "ImporterCore/classes/ImporterAppDelegate.h"

namespace reelkeep {

class FrameMemoryBudget;

class ImporterAVAppDelegate : public ImporterAppDelegate, public ImporterAVOperationDelegate {
  public:
    ImporterAVAppDelegate();
    ~ImporterAVAppDelegate() override;

    // Sends a RequestAssets of the one element, with the options' picture settings and tool
    // bookmarks, to the running FF importer; nothing when none runs.
    void forwardRequestAssetsForElement(const std::shared_ptr<MediaElement>& element,
                                        const std::shared_ptr<platform::Dictionary>& options);

    // The decoding threads of a picture operation that starts now: the processors the process
    // may use, shared among the operations running and waiting that have not yet reported (at
    // most the queue's maximum). Any thread.
    int decodingThreadShare() const;
    // The budget for decoded and converted frames that every operation of the process shares.
    const std::shared_ptr<FrameMemoryBudget>& frameMemoryBudget() const { return budget_; }

  protected:
    std::shared_ptr<ImporterOperation> operationForAsset(
        std::int64_t asset, const std::shared_ptr<MediaElement>& element,
        const std::shared_ptr<platform::Dictionary>& options) override;
    // Gives the operation its way to its share of decoding threads.
    void willQueueOperation(ImporterOperation& operation) override;
    // Every request: the media layer needs no tools.
    bool canServeRequest(const platform::Dictionary& options) const override;
    // Forwards the element to the FF importer.
    void declineElement(const std::shared_ptr<MediaElement>& element,
                        const std::shared_ptr<platform::Dictionary>& options) override;

  private:
    // Made with the delegate, never replaced.
    const std::shared_ptr<FrameMemoryBudget> budget_;
};

}  // namespace reelkeep
