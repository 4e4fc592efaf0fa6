// ImporterOperation: what the operations of both importers are alike: a queue operation on one
// element with the options dictionary of its request, and what their picture operations share:
// whether the request asks for pictures as a player shows them, and how the picture settings
// used are recorded in the element; what their properties operations share: the facts of the
// file system. ImporterFFOperation and ImporterAVOperation derive from it
// and add their delegate and their own means of reading a file.
//
// The shared dispatcher (ImporterAppDelegate) recognises its operations among the queue's by
// this class: an importer's queue holds only the operations its delegate queued.
//
// Ownership: the operation holds its element and options until it is destroyed; the queue owns
// the operation. Threads: the properties are set before the operation is queued and only read
// afterwards; recordImageMetrics runs on the thread that runs the operation.
#pragma once

#include <initializer_list>
#include <memory>
#include <string_view>

#include "ImporterFF/classes/StoryboardLayout.h"
#include "Platform/Foundation/Dictionary.h"
#include "Platform/Operations/Operation.h"

namespace reelkeep {

class MediaElement;

class ImporterOperation : public platform::Operation {
  public:
    std::shared_ptr<MediaElement> element() const { return element_; }
    void setElement(std::shared_ptr<MediaElement> element) { element_ = std::move(element); }
    std::shared_ptr<platform::Dictionary> options() const { return options_; }
    void setOptions(std::shared_ptr<platform::Dictionary> options) {
        options_ = std::move(options);
    }

    // PicturesAsDisplayed of the request's MediaElementImageMetrics (false when absent).
    bool picturesAsDisplayed() const;
    // ThumbnailPosition of the request's MediaElementImageMetrics (0 when they are absent).
    float requestedThumbnailPosition() const;
    // The grid of StoryboardRows and StoryboardColumns (32-bit values widened with their sign)
    // and the cells of StoryboardSize of the request's MediaElementImageMetrics; no cells when
    // they are absent.
    StoryboardLayout requestedStoryboardLayout() const;

  protected:
    // Options that are null become an empty dictionary.
    ImporterOperation(std::shared_ptr<MediaElement> element,
                      std::shared_ptr<platform::Dictionary> options);

    // Stores in the element a new, immutable imageMetrics: its old entries, with the given keys
    // set to the values of the request's MediaElementImageMetrics (a key the request lacks, or
    // holds no number under, keeps what the element recorded before).
    void recordImageMetrics(std::initializer_list<std::string_view> keys);

    // Sets the element's size, creation date and modification date from the file at its path;
    // all three absent when the file cannot be looked at.
    void recordFileAttributes();

  private:
    std::shared_ptr<MediaElement> element_;
    std::shared_ptr<platform::Dictionary> options_;
};

}  // namespace reelkeep
