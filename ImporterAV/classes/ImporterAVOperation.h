// ImporterAVOperation: what every operation of the AV importer is: an ImporterOperation (the
// element it works on and the options dictionary of its request) with a delegate to report to;
// and what the picture operations share: how the request's picture settings and the
// dispatcher's share of decoding threads set up a frame generator.
//
// Ownership: the operation holds its delegate, element and options until it is destroyed; the
// queue owns the operation. Threads: the properties are set before the operation is queued and
// only read afterwards.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "ImporterCore/classes/ImporterOperation.h"
#include "Platform/Foundation/Dictionary.h"

namespace reelkeep {

class AVAssetImageGenerator;
class FrameMemoryBudget;
class MediaElement;
class ImporterAVOperationDelegate;

class ImporterAVOperation : public ImporterOperation {
  public:
    std::shared_ptr<ImporterAVOperationDelegate> delegate() const { return delegate_; }
    void setDelegate(std::shared_ptr<ImporterAVOperationDelegate> delegate) {
        delegate_ = std::move(delegate);
    }

    // How many threads a picture operation may decode with: asked of the share, when one is
    // set, at the moment the operation sets up its decoding (so that it follows the work
    // running then), else 1.
    using DecodingThreadShare = std::function<int()>;
    int decodingThreads() const;
    void setDecodingThreadShare(DecodingThreadShare share) {
        decodingThreadShare_ = std::move(share);
    }
    // The process's budget for decoded and converted frames, which admits the operation's
    // decoders (none: no bound).
    void setFrameMemoryBudget(std::shared_ptr<FrameMemoryBudget> budget) {
        frameMemoryBudget_ = std::move(budget);
    }

    // Whether the operation has handed its result to its delegate: its decoding is over, though
    // it may not have ended yet (the delegate's completion runs on its thread and queues the
    // element's next operation). Any thread.
    bool hasReported() const { return reported_.load(); }

  protected:
    // Called just before the operation hands its result to its delegate.
    void markReported() { reported_.store(true); }

    ImporterAVOperation(std::shared_ptr<ImporterAVOperationDelegate> delegate,
                        std::shared_ptr<MediaElement> element,
                        std::shared_ptr<platform::Dictionary> options);

    // Sets up a generator for the request: pictures as a player shows them (display matrix,
    // sample aspect) with PicturesAsDisplayed, the stored frame otherwise; the decoding threads
    // and the memory budget.
    void configureGenerator(AVAssetImageGenerator& generator) const;

  private:
    std::shared_ptr<ImporterAVOperationDelegate> delegate_;
    DecodingThreadShare decodingThreadShare_;
    std::shared_ptr<FrameMemoryBudget> frameMemoryBudget_;
    std::atomic<bool> reported_ = false;
};

}  // namespace reelkeep
