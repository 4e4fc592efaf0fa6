/*
 * Takes one picture at a fraction of the running time and hands ffmpeg's bytes to the delegate
 * without decoding them; the fraction is read from the options at creation, before main() uses it.
 */
#include "ImporterFF/classes/ImporterFFThumbnailOperation.h"

#include "ImporterFF/classes/ImporterEvents.h"
#include "ImporterFF/classes/ImporterFFOperationDelegate.h"
#include "Shared/classes/MediaElement.h"

namespace reelkeep {

using platform::Dictionary;

std::shared_ptr<ImporterFFThumbnailOperation> ImporterFFThumbnailOperation::initWithDelegate(
    std::shared_ptr<ImporterFFOperationDelegate> delegate, std::shared_ptr<MediaElement> element,
    std::shared_ptr<Dictionary> options) {
    auto operation = std::shared_ptr<ImporterFFThumbnailOperation>(new ImporterFFThumbnailOperation(
        std::move(delegate), std::move(element), std::move(options)));
    operation->position_ = operation->requestedThumbnailPosition();
    return operation;
}

void ImporterFFThumbnailOperation::main() {
    if (isCancelled()) return;
    // A position of 0.5 in a 90 s film asks for the frame at 45 s.
    const float seconds = position_ * element()->duration().floatValue();
    const platform::Bytes data =
        ffmpegJPEGDataAtSeconds(seconds, element()->pixelsWide().intValue(),
                                element()->pixelsHigh().intValue(), Framing::WholeFrame);
    // Recorded before the report and whether or not data is empty, so a failed picture also leaves
    // its settings on the element.
    applyMetrics();
    delegate()->didFinishOperationForElementThumbnail(element(), options(), data);
}

void ImporterFFThumbnailOperation::applyMetrics() {
    recordImageMetrics({ImporterEvents::kThumbnailPosition, ImporterEvents::kPicturesAsDisplayed});
}

}  // namespace reelkeep
