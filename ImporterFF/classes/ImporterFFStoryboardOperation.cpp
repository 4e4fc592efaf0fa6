/*
 * Turns an element's running time into one JPEG grid of frames. The layout is fixed at creation;
 * main() then makes the canvas, has ffmpeg take one frame per cell, decodes it and draws it under
 * the same index, and ends in deliverStoryboard(). A run not cancelled at its start reports to the
 * delegate, with empty data when there is no canvas.
 */
#include "ImporterFF/classes/ImporterFFStoryboardOperation.h"

#include "ImporterFF/classes/Image.h"
#include "ImporterFF/classes/ImporterEvents.h"
#include "ImporterFF/classes/ImporterFFOperationDelegate.h"
#include "ImporterFF/classes/JPEGDecoder.h"
#include "ImporterFF/classes/JPEGEncoder.h"
#include "Shared/classes/MediaElement.h"

namespace reelkeep {

using platform::Dictionary;

std::shared_ptr<ImporterFFStoryboardOperation> ImporterFFStoryboardOperation::initWithDelegate(
    std::shared_ptr<ImporterFFOperationDelegate> delegate, std::shared_ptr<MediaElement> element,
    std::shared_ptr<Dictionary> options) {
    auto operation =
        std::shared_ptr<ImporterFFStoryboardOperation>(new ImporterFFStoryboardOperation(
            std::move(delegate), std::move(element), std::move(options)));
    operation->layout_ = operation->requestedStoryboardLayout();
    return operation;
}

void ImporterFFStoryboardOperation::main() {
    if (isCancelled()) return;
    context_ = createContext();
    // Without a canvas no frame could be drawn: the empty storyboard goes out at once. A cell of
    // no pixels cannot show a frame either, so no tool is run for it.
    if (context_ && frameWide() > 0 && frameHigh() > 0) {
        const std::uint64_t frames = layout_.frameCount();  // bounded by the canvas size
        const float duration = element()->duration().floatValue();
        JPEGDecoder decoder;
        for (std::uint64_t i = 0; i < frames; ++i) {
            // Dividing by frames + 1 keeps both ends of the film out: 20 frames of a 105 s film
            // are taken every 5 s, from 5 s to 100 s.
            const float seconds =
                duration / static_cast<float>(frames + 1) * static_cast<float>(i + 1);
            const platform::Bytes data =
                ffmpegJPEGDataAtSeconds(seconds, static_cast<std::int32_t>(frameWide()),
                                        static_cast<std::int32_t>(frameHigh()), Framing::Cell);
            // A frame that cannot be taken or decoded leaves its cell black; the index still
            // advances, so later frames keep their places.
            if (data.empty()) continue;
            if (const auto image = decoder.decode(data)) drawStoryboardFrameImage(*image, i);
        }
    }
    deliverStoryboard();
}

void ImporterFFStoryboardOperation::drawStoryboardFrameImage(const Image& image,
                                                             std::uint64_t index) {
    const auto cell = layout_.cellRect(index);
    if (context_ && cell) context_->drawImage(image, *cell);
}

void ImporterFFStoryboardOperation::deliverStoryboard() {
    platform::Bytes data;
    if (context_) data = JPEGEncoder().encode(*context_);
    // Comes before the report, so that the delegate receives the element with its metrics already
    // recorded.
    applyMetrics();
    delegate()->didFinishOperationForElementStoryboard(element(), options(), data);
}

void ImporterFFStoryboardOperation::applyMetrics() {
    recordImageMetrics({ImporterEvents::kStoryboardSize, ImporterEvents::kStoryboardRows,
                        ImporterEvents::kStoryboardColumns, ImporterEvents::kPicturesAsDisplayed});
}

}  // namespace reelkeep
