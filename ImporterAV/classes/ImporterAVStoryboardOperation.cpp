/*
 * Builds one JPEG sheet of frames spread over an element's duration and hands it to the delegate.
 * Control passes from start to startOnMainThread and generateStoryboard, then to frameResult once
 * per frame, whose last call picks deliverStoryboard or cancelStoryboard. The generator's results
 * carry no cell number, so frameIndex_ is both the count of results and the next cell to draw.
 * start returns before the work is over, so each closing path has to call finish itself.
 */
#include "ImporterAV/classes/ImporterAVStoryboardOperation.h"

#include <algorithm>

#include "ImporterAV/classes/AVAssetImageGenerator.h"
#include "ImporterAV/classes/AVURLAsset.h"
#include "ImporterAV/classes/ImporterAVOperationDelegate.h"
#include "ImporterCore/classes/ImporterMessageLog.h"
#include "ImporterFF/classes/Image.h"
#include "ImporterFF/classes/ImporterEvents.h"
#include "ImporterFF/classes/JPEGEncoder.h"
#include "Platform/Application/Application.h"
#include "Shared/classes/MediaElement.h"

namespace reelkeep {

using platform::Dictionary;

namespace {

// The timescale of frame times when the asset's duration has none.
constexpr std::int32_t kFallbackTimescale = 600;

}  // namespace

std::shared_ptr<ImporterAVStoryboardOperation> ImporterAVStoryboardOperation::initWithDelegate(
    std::shared_ptr<ImporterAVOperationDelegate> delegate, std::shared_ptr<MediaElement> element,
    std::shared_ptr<Dictionary> options) {
    auto operation =
        std::shared_ptr<ImporterAVStoryboardOperation>(new ImporterAVStoryboardOperation(
            std::move(delegate), std::move(element), std::move(options)));
    // Must happen before start: the canvas, the generator's size and the frame times all come from
    // layout_, which is 0 by 0 until this line.
    operation->layout_ = operation->requestedStoryboardLayout();
    return operation;
}

void ImporterAVStoryboardOperation::start() {
    asset_ = AVURLAsset::initWithURL(element()->path().stringValue(),
                                     {.preferPreciseDurationAndTiming = true});
    context_ = createContext();
    imageGenerator_ = AVAssetImageGenerator::assetImageGeneratorWithAsset(asset_);
    configureGenerator(*imageGenerator_);
    // The size mode goes with the rectangle drawStoryboardFrameImage picks: FitInside with
    // fittedRect, Fill with cellRect. Change one and the other has to follow, or frames are
    // stretched.
    imageGenerator_->setMaximumSize(static_cast<int>(frameWide()), static_cast<int>(frameHigh()),
                                    picturesAsDisplayed()
                                        ? AVAssetImageGenerator::SizeMode::FitInside
                                        : AVAssetImageGenerator::SizeMode::Fill);

    // The queued closure outlives this call, as Wait::No does not wait for it; the shared pointer
    // keeps the operation alive until the closure has run.
    const auto self = std::static_pointer_cast<ImporterAVStoryboardOperation>(shared_from_this());
    auto* application = platform::Application::shared();
    // Without a running application shell (a test's own queue, or a shell that is ending) the
    // second half runs here.
    if (!application || !application->performOnMainThread([self] { self->startOnMainThread(); },
                                                          platform::Application::Wait::No))
        startOnMainThread();
}

void ImporterAVStoryboardOperation::startOnMainThread() {
    // A cancelled operation finishes without a report: the delegate is not called and no metrics
    // are recorded.
    if (isCancelled()) {
        finish();
        return;
    }
    generateStoryboard();
}

void ImporterAVStoryboardOperation::generateStoryboard() {
    if (!context_) {
        cancelStoryboard();
        finish();
        return;
    }
    // A grid without cells gets no result to finish on, and a cell of no pixels cannot show a
    // frame: the canvas goes out as it is.
    const std::uint64_t count = layout_.frameCount();  // bounded by the canvas size
    if (count == 0 || frameWide() == 0 || frameHigh() == 0) {
        deliverStoryboard();
        finish();
        return;
    }
    const auto self = std::static_pointer_cast<ImporterAVStoryboardOperation>(shared_from_this());
    // The two times handed to the handler are ignored, so cells fill in the order of arrival. A
    // result that is neither a picture nor Failed counts as a failure with an empty text, which
    // leaves no log line.
    imageGenerator_->generateCGImagesAsynchronouslyForTimes(
        frameTimes(), [self](CMTime, const Image* image, CMTime,
                             AVAssetImageGenerator::Result result, const std::string& error) {
            self->frameResult(image, result == AVAssetImageGenerator::Result::Succeeded && image,
                              result == AVAssetImageGenerator::Result::Failed ? error : "");
        });
}

// Runs once per requested time. A failed frame still uses up its cell, so later frames keep their
// places: in a grid of 12, a failure of the fifth result leaves cell 4 black and the sixth goes to
// cell 5.
void ImporterAVStoryboardOperation::frameResult(const Image* image, bool succeeded,
                                                const std::string& error) {
    const std::uint64_t index = frameIndex_;
    if (succeeded) drawStoryboardFrameImage(*image, index);
    // At most kMostErrors different texts are kept; a fifth one is dropped, which bounds the log
    // however large the grid is.
    if (!succeeded && !error.empty() &&
        std::find(errors_.begin(), errors_.end(), error) == errors_.end() &&
        errors_.size() < kMostErrors)
        errors_.push_back(error);
    frameIndex_ = index + 1;
    // Equality is enough because the index grows by one per result and frameTimes gives exactly
    // frameCount() times.
    if (frameIndex_ != layout_.frameCount()) return;
    // Each kind of failure once, under the file, for the log that the host keeps.
    std::vector<std::string> lines;
    for (const std::string& each : errors_)
        lines.push_back(
            ImporterMessageLog::line(element()->path().stringValue(), "libav, storyboard", each));
    ImporterMessageLog::write(lines);
    if (succeeded)
        deliverStoryboard();
    else
        cancelStoryboard();
    finish();
}

std::vector<CMTime> ImporterAVStoryboardOperation::frameTimes() const {
    std::vector<CMTime> times;
    const std::uint64_t count = layout_.frameCount();
    const std::int32_t timescale = asset_ && asset_->duration().timescale > 0
                                       ? asset_->duration().timescale
                                       : kFallbackTimescale;
    // Dividing by count + 1 keeps frames off both ends of the film. For 130 seconds and 12 cells
    // the step is 10, giving 10, 20 and so on to 120. The length is the element's; the asset lends
    // only its timescale.
    const float step = element()->duration().floatValue() / static_cast<float>(count + 1);
    for (std::uint64_t i = 1; i <= count; ++i)
        times.push_back(
            CMTime::makeWithSeconds(static_cast<double>(static_cast<float>(i) * step), timescale));
    return times;
}

void ImporterAVStoryboardOperation::drawStoryboardFrameImage(const Image& image,
                                                             std::uint64_t index) {
    const auto rect = picturesAsDisplayed()
                          ? layout_.fittedRect(index, image.width(), image.height())
                          : layout_.cellRect(index);
    // Without a rectangle nothing is drawn and the cell keeps its black.
    if (context_ && rect) context_->drawImage(image, *rect);
}

void ImporterAVStoryboardOperation::deliverStoryboard() {
    platform::Bytes data;
    if (context_) data = JPEGEncoder().encode(*context_, JPEGEncoder::kPictureQuality);
    // Metrics go in before the delegate is called, so that it finds them on the element along with
    // the data.
    applyMetrics();
    markReported();
    delegate()->didFinishOperationForElementStoryboard(element(), options(), data);
}

// Uses the same callback as a success; only the empty data tells the delegate that there is no
// storyboard.
void ImporterAVStoryboardOperation::cancelStoryboard() {
    applyMetrics();
    markReported();
    delegate()->didFinishOperationForElementStoryboard(element(), options(), {});
}

void ImporterAVStoryboardOperation::applyMetrics() {
    recordImageMetrics({ImporterEvents::kStoryboardSize, ImporterEvents::kStoryboardRows,
                        ImporterEvents::kStoryboardColumns, ImporterEvents::kPicturesAsDisplayed});
}

}  // namespace reelkeep
