#include "ImporterFF/classes/ImporterFFStoryboardOperation.h"

#include "ImporterFF/classes/Image.h"
#include "ImporterFF/classes/ImporterEvents.h"
#include "ImporterFF/classes/ImporterFFOperationDelegate.h"
#include "ImporterFF/classes/JPEGDecoder.h"
#include "ImporterFF/classes/JPEGEncoder.h"
#include "Shared/classes/MediaElement.h"

namespace reelkeep {

using platform::Dictionary;

namespace {

// Border around the grid and gap between cells, in pixels.
constexpr std::uint64_t kBorder = 3;
constexpr std::uint64_t kGap = 1;

// count * (cell + gap) + 2 * border - gap, or nothing when it overflows.
std::optional<std::uint64_t> canvasSide(std::uint64_t count, std::uint64_t cell) {
    std::uint64_t side = 0;
    if (__builtin_mul_overflow(count, cell + kGap, &side)) return std::nullopt;
    if (__builtin_add_overflow(side, 2 * kBorder - kGap, &side)) return std::nullopt;
    return side;
}

}  // namespace

std::shared_ptr<ImporterFFStoryboardOperation> ImporterFFStoryboardOperation::initWithDelegate(
    std::shared_ptr<ImporterFFOperationDelegate> delegate, std::shared_ptr<MediaElement> element,
    std::shared_ptr<Dictionary> options) {
    auto operation =
        std::shared_ptr<ImporterFFStoryboardOperation>(new ImporterFFStoryboardOperation(
            std::move(delegate), std::move(element), std::move(options)));
    if (const auto metrics = ImporterEvents::imageMetrics(*operation->options())) {
        const auto widened = [&](std::string_view key) {
            return static_cast<std::uint64_t>(
                static_cast<std::int64_t>(metrics->valueForKey(key).intValue()));
        };
        operation->rows_ = widened(ImporterEvents::kStoryboardRows);
        operation->columns_ = widened(ImporterEvents::kStoryboardColumns);
        const std::int64_t size = metrics->valueForKey(ImporterEvents::kStoryboardSize).intValue();
        operation->frameWide_ = frameWideForSize(size);
        operation->frameHigh_ = frameHighForSize(size);
    }
    return operation;
}

std::uint64_t ImporterFFStoryboardOperation::frameWideForSize(std::int64_t sizeCode) {
    return sizeCode >= 1 && sizeCode <= 4 ? 96 + 32 * static_cast<std::uint64_t>(sizeCode) : 0;
}

std::uint64_t ImporterFFStoryboardOperation::frameHighForSize(std::int64_t sizeCode) {
    return sizeCode >= 1 && sizeCode <= 4 ? 54 + 18 * static_cast<std::uint64_t>(sizeCode) : 0;
}

std::unique_ptr<BitmapContext> ImporterFFStoryboardOperation::createContext() const {
    const auto width = canvasSide(columns_, frameWide_);
    const auto height = canvasSide(rows_, frameHigh_);
    // A canvas that could not be encoded is no use: refuse it before any frame is taken.
    const auto encodable = [](std::optional<std::uint64_t> side) {
        return side && *side <= static_cast<std::uint64_t>(JPEGEncoder::kMaxSide);
    };
    if (!encodable(width) || !encodable(height)) return nullptr;
    return BitmapContext::create(static_cast<std::int64_t>(*width),
                                 static_cast<std::int64_t>(*height));
}

void ImporterFFStoryboardOperation::main() {
    if (isCancelled()) return;
    context_ = createContext();
    // Without a canvas no frame could be drawn: the empty storyboard goes out at once. A cell of
    // no pixels cannot show a frame either, so no tool is run for it.
    if (context_ && frameWide_ > 0 && frameHigh_ > 0) {
        const std::uint64_t frames = rows_ * columns_;  // bounded by the canvas size
        const float duration = element()->duration().floatValue();
        JPEGDecoder decoder;
        for (std::uint64_t i = 0; i < frames; ++i) {
            const float seconds =
                duration / static_cast<float>(frames + 1) * static_cast<float>(i + 1);
            const platform::Bytes data =
                ffmpegJPEGDataAtSeconds(seconds, static_cast<std::int32_t>(frameWide_),
                                        static_cast<std::int32_t>(frameHigh_), Framing::Cell);
            if (data.empty()) continue;
            if (const auto image = decoder.decode(data)) drawStoryboardFrameImage(*image, i);
        }
    }
    deliverStoryboard();
}

void ImporterFFStoryboardOperation::drawStoryboardFrameImage(const Image& image,
                                                             std::uint64_t index) {
    if (!context_ || columns_ == 0) return;
    const std::uint64_t row = index / columns_;
    const std::uint64_t column = index % columns_;
    if (row >= rows_) return;
    const Rect cell{
        static_cast<double>(column * (frameWide_ + kGap) + kBorder),
        static_cast<double>((rows_ - row - 1) * (frameHigh_ + kGap) + kBorder),
        static_cast<double>(frameWide_),
        static_cast<double>(frameHigh_),
    };
    context_->drawImage(image, cell);
}

void ImporterFFStoryboardOperation::deliverStoryboard() {
    platform::Bytes data;
    if (context_) data = JPEGEncoder().encode(*context_);
    applyMetrics();
    delegate()->didFinishOperationForElementStoryboard(element(), options(), data);
}

void ImporterFFStoryboardOperation::applyMetrics() {
    recordImageMetrics({ImporterEvents::kStoryboardSize, ImporterEvents::kStoryboardRows,
                        ImporterEvents::kStoryboardColumns, ImporterEvents::kPicturesAsDisplayed});
}

}  // namespace reelkeep
