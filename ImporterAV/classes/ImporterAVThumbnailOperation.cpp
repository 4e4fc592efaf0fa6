/*
 * Decodes one frame of an element's video and hands it to the delegate as a JPEG, all within a
 * single call of main. Data starts empty and is filled only when a frame was decoded and encoded,
 * so the failures share the closing steps of a success.
 */
#include "ImporterAV/classes/ImporterAVThumbnailOperation.h"

#include "ImporterAV/classes/AVAssetImageGenerator.h"
#include "ImporterAV/classes/AVURLAsset.h"
#include "ImporterAV/classes/ImporterAVOperationDelegate.h"
#include "ImporterCore/classes/ImporterMessageLog.h"
#include "ImporterFF/classes/ImporterEvents.h"
#include "ImporterFF/classes/JPEGEncoder.h"
#include "Shared/classes/MediaElement.h"

namespace reelkeep {

std::shared_ptr<ImporterAVThumbnailOperation> ImporterAVThumbnailOperation::initWithDelegate(
    std::shared_ptr<ImporterAVOperationDelegate> delegate, std::shared_ptr<MediaElement> element,
    std::shared_ptr<platform::Dictionary> options) {
    auto operation = std::shared_ptr<ImporterAVThumbnailOperation>(new ImporterAVThumbnailOperation(
        std::move(delegate), std::move(element), std::move(options)));
    operation->position_ = operation->requestedThumbnailPosition();
    return operation;
}

void ImporterAVThumbnailOperation::main() {
    platform::Bytes data;
    // The only look at cancellation: here main returns with nothing reported, while past this
    // point it runs through to the delegate call.
    if (isCancelled()) return;
    const auto asset = AVURLAsset::initWithURL(element()->path().stringValue(),
                                               {.preferPreciseDurationAndTiming = true});
    // Without a video track the data stays empty and, unlike a failed decode, no log line is
    // written.
    if (!asset->tracksWithMediaType(MediaType::Video).empty()) {
        const auto generator = AVAssetImageGenerator::assetImageGeneratorWithAsset(asset);
        configureGenerator(*generator);
        // The position of the asset's own running time, its fraction kept; a duration without
        // a timescale is 0 seconds.
        const CMTime duration = asset->duration();
        // Position is a fraction of the length, not a time: 0.25 of a duration of 54000 / 600,
        // which is 90 seconds, gives 22.5. Working in doubles matters, since value / timescale in
        // integers would drop the part below a second.
        const double seconds = duration.timescale == 0
                                   ? 0.0
                                   : static_cast<double>(position_) *
                                         static_cast<double>(duration.value) / duration.timescale;
        std::string error;
        if (const auto image = generator->copyCGImageAtTime(
                CMTime::makeWithSeconds(seconds, kTimescale), nullptr, &error)) {
            data = JPEGEncoder().encode(*image, JPEGEncoder::kPictureQuality);
        } else {
            // Why, for the log that the host keeps under the file.
            ImporterMessageLog::write(
                {ImporterMessageLog::line(element()->path().stringValue(), "libav, thumbnail",
                                          error.empty() ? "no frame could be decoded" : error)});
        }
    }
    // Reached with or without a picture, so an empty thumbnail records its settings too, and does
    // so before the delegate looks at the element.
    applyMetrics();
    markReported();
    delegate()->didFinishOperationForElementThumbnail(element(), options(), data);
}

void ImporterAVThumbnailOperation::applyMetrics() {
    recordImageMetrics({ImporterEvents::kThumbnailPosition, ImporterEvents::kPicturesAsDisplayed});
}

}  // namespace reelkeep
