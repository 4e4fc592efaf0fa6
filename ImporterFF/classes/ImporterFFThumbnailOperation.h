// ImporterFFThumbnailOperation: the thumbnail of one element: one JPEG picture by ffmpeg at
// `position` of the running time, at the video's full picture size (the stored frame, or the
// frame as a player shows it: see ImporterFFOperation), passed on as ffmpeg wrote it.
//
// Ownership: as every ImporterFFOperation. Threads: runs on a queue worker; reports on it.
#pragma once

#include <memory>

#include "ImporterFF/classes/ImporterFFOperation.h"

namespace reelkeep {

class ImporterFFThumbnailOperation : public ImporterFFOperation {
  public:
    // Takes `position` from ThumbnailPosition of the options' MediaElementImageMetrics (0 when
    // absent).
    static std::shared_ptr<ImporterFFThumbnailOperation> initWithDelegate(
        std::shared_ptr<ImporterFFOperationDelegate> delegate,
        std::shared_ptr<MediaElement> element, std::shared_ptr<platform::Dictionary> options);

    float position() const { return position_; }
    // Records the position and PicturesAsDisplayed used in the element's imageMetrics (a new
    // dictionary).
    void applyMetrics();

  protected:
    void main() override;

  private:
    using ImporterFFOperation::ImporterFFOperation;
    float position_ = 0.0f;  // set before queueing
};

}  // namespace reelkeep
