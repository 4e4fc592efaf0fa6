// ImporterAVThumbnailOperation: the thumbnail of one element: the frame at `position` of the
// asset's running time, as JPEG at the size the media layer gives it (the stored frame; with
// PicturesAsDisplayed, the frame turned and at its display aspect, as a player shows it).
// Every failure is an empty thumbnail, delivered like a picture.
//
// Ownership: as every ImporterAVOperation; the asset and generator live for the length of
// main. Threads: runs on a queue worker; reports on it.
#pragma once

#include <memory>

#include "ImporterAV/classes/ImporterAVOperation.h"

namespace reelkeep {

class ImporterAVThumbnailOperation : public ImporterAVOperation {
  public:
    // The timescale of the time asked for.
    static constexpr int kTimescale = 600;

    // Takes `position` from ThumbnailPosition of the options' MediaElementImageMetrics (0 when
    // absent).
    static std::shared_ptr<ImporterAVThumbnailOperation> initWithDelegate(
        std::shared_ptr<ImporterAVOperationDelegate> delegate,
        std::shared_ptr<MediaElement> element, std::shared_ptr<platform::Dictionary> options);

    float position() const { return position_; }
    // Records the settings used in the element's imageMetrics (a new dictionary).
    void applyMetrics();

  protected:
    void main() override;

  private:
    using ImporterAVOperation::ImporterAVOperation;
    float position_ = 0.0f;  // set before queueing
};

}  // namespace reelkeep
