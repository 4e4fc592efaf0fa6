/*
 * Computes a storyboard's canvas and cell geometry from the four numbers fixed at construction.
 * createContext gets both sides from canvasSide and makes a bitmap only when both can be encoded;
 * fittedRect starts from cellRect and centres a picture inside that cell. Once both canvas sides
 * exist, the products in cellRect stay in range, because each is smaller than a side.
 */
#include "ImporterFF/classes/StoryboardLayout.h"

#include <algorithm>
#include <cmath>

#include "ImporterFF/classes/JPEGEncoder.h"

namespace reelkeep {

namespace {

// Border around the grid and gap between cells, in pixels.
constexpr std::uint64_t kBorder = 3;
constexpr std::uint64_t kGap = 1;

// count * (cell + gap) + 2 * border - gap, or nothing when it overflows.
std::optional<std::uint64_t> canvasSide(std::uint64_t count, std::uint64_t cell) {
    // The product counts a gap after the last cell too, hence the one taken off: two columns of
    // 128 give 2 * 129 + 5 = 263, which is 3 + 128 + 1 + 128 + 3.
    std::uint64_t side = 0;
    if (__builtin_mul_overflow(count, cell + kGap, &side)) return std::nullopt;
    if (__builtin_add_overflow(side, 2 * kBorder - kGap, &side)) return std::nullopt;
    return side;
}

}  // namespace

std::uint64_t StoryboardLayout::frameWideForSize(std::int64_t sizeCode) {
    return sizeCode >= 1 && sizeCode <= 4 ? 96 + 32 * static_cast<std::uint64_t>(sizeCode) : 0;
}

std::uint64_t StoryboardLayout::frameHighForSize(std::int64_t sizeCode) {
    return sizeCode >= 1 && sizeCode <= 4 ? 54 + 18 * static_cast<std::uint64_t>(sizeCode) : 0;
}

std::optional<std::uint64_t> StoryboardLayout::canvasWidth() const {
    return canvasSide(columns_, frameWide_);
}

std::optional<std::uint64_t> StoryboardLayout::canvasHeight() const {
    return canvasSide(rows_, frameHigh_);
}

std::unique_ptr<BitmapContext> StoryboardLayout::createContext() const {
    const auto width = canvasWidth();
    const auto height = canvasHeight();
    const auto encodable = [](std::optional<std::uint64_t> side) {
        return side && *side <= static_cast<std::uint64_t>(JPEGEncoder::kMaxSide);
    };
    // An absent side fails this test as well, so the dereferences below always have a value.
    if (!encodable(width) || !encodable(height)) return nullptr;
    return BitmapContext::create(static_cast<std::int64_t>(*width),
                                 static_cast<std::int64_t>(*height));
}

std::optional<Rect> StoryboardLayout::cellRect(std::uint64_t index) const {
    if (columns_ == 0) return std::nullopt;
    const std::uint64_t row = index / columns_;
    const std::uint64_t column = index % columns_;
    if (row >= rows_) return std::nullopt;
    return Rect{
        static_cast<double>(column * (frameWide_ + kGap) + kBorder),
        static_cast<double>((rows_ - row - 1) * (frameHigh_ + kGap) + kBorder),
        static_cast<double>(frameWide_),
        static_cast<double>(frameHigh_),
    };
}

std::optional<Rect> StoryboardLayout::fittedRect(std::uint64_t index, int width, int height) const {
    const auto cell = cellRect(index);
    if (!cell || width <= 0 || height <= 0) return std::nullopt;
    const double scale = std::min(cell->width / width, cell->height / height);
    // Rounding may not leave the cell or shrink a thin picture to nothing. A 1080 x 1920 picture
    // in a 160 x 90 cell scales by 0.046875 to 51 x 90 and sits 54 pixels in.
    const double fittedWidth = std::clamp(std::round(width * scale), 1.0, cell->width);
    const double fittedHeight = std::clamp(std::round(height * scale), 1.0, cell->height);
    return Rect{cell->x + std::floor((cell->width - fittedWidth) / 2),
                cell->y + std::floor((cell->height - fittedHeight) / 2), fittedWidth, fittedHeight};
}

}  // namespace reelkeep
