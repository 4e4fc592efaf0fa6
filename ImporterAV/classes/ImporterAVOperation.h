// ImporterAVOperation: what every operation of the AV importer is: a queue operation with a
// delegate to report to, the element it works on and the options dictionary of its request;
// and what the picture operations share: how the request's picture settings set up a frame
// generator, and how the settings used are recorded in the element.
//
// The dispatcher recognises its operations among the queue's by this class.
//
// Ownership: the operation holds its delegate, element and options until it is destroyed; the
// queue owns the operation. Threads: the properties are set before the operation is queued and
// only read afterwards.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <string_view>

#include "Platform/Foundation/Dictionary.h"
#include "Platform/Operations/Operation.h"

namespace reelkeep {

class AVAssetImageGenerator;
class MediaElement;
class ImporterAVOperationDelegate;

class ImporterAVOperation : public platform::Operation {
  public:
    std::shared_ptr<ImporterAVOperationDelegate> delegate() const { return delegate_; }
    void setDelegate(std::shared_ptr<ImporterAVOperationDelegate> delegate) {
        delegate_ = std::move(delegate);
    }
    std::shared_ptr<MediaElement> element() const { return element_; }
    void setElement(std::shared_ptr<MediaElement> element) { element_ = std::move(element); }
    std::shared_ptr<platform::Dictionary> options() const { return options_; }
    void setOptions(std::shared_ptr<platform::Dictionary> options) {
        options_ = std::move(options);
    }

    // How many threads a picture operation may decode with: asked of the share, when one is
    // set, at the moment the operation sets up its decoding (so that it follows the work
    // running then), else 1.
    using DecodingThreadShare = std::function<int()>;
    int decodingThreads() const;
    void setDecodingThreadShare(DecodingThreadShare share) {
        decodingThreadShare_ = std::move(share);
    }

    // PicturesAsDisplayed of the request's MediaElementImageMetrics (false when absent).
    bool picturesAsDisplayed() const;

  protected:
    ImporterAVOperation(std::shared_ptr<ImporterAVOperationDelegate> delegate,
                        std::shared_ptr<MediaElement> element,
                        std::shared_ptr<platform::Dictionary> options);

    // Sets up a generator for the request: pictures as a player shows them (display matrix,
    // sample aspect) with PicturesAsDisplayed, the stored frame otherwise; the decoding threads.
    void configureGenerator(AVAssetImageGenerator& generator) const;

    // Stores in the element a new, immutable imageMetrics: its old entries, with the given keys
    // and PicturesAsDisplayed set to the values of the request's MediaElementImageMetrics (a
    // key the request lacks, or holds no number under, keeps what the element recorded before).
    void recordImageMetrics(std::initializer_list<std::string_view> keys);

  private:
    std::shared_ptr<ImporterAVOperationDelegate> delegate_;
    std::shared_ptr<MediaElement> element_;
    std::shared_ptr<platform::Dictionary> options_;
    DecodingThreadShare decodingThreadShare_;
};

}  // namespace reelkeep
