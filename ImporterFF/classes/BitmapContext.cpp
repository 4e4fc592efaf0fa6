#include "ImporterFF/classes/BitmapContext.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace reelkeep {

namespace {

// Bilinear filtering: smooth and cheap, and libswscale widens its taps when it shrinks, so a
// frame scaled down into a cell does not alias. libswscale scales RGB by way of YUV; full
// chroma on input and output and accurate rounding keep colours (a solid colour stays within
// one step).
constexpr int kScaleFlags =
    SWS_BILINEAR | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP | SWS_ACCURATE_RND;

// The most that one libswscale pass shrinks a side by. Shrinking by more than about 85 times in
// one pass, libswscale refuses a picture of few pixels (one 20000 pixels wide and one high, say)
// because its filter would be too long; larger shrinks are made in passes of at most this.
constexpr int kMaxShrinkPerPass = 64;

// Rectangle coordinates are clamped to this before rounding to whole pixels, so that any finite
// double converts safely; it lies far beyond the largest canvas.
constexpr double kCoordinateLimit = 1e12;

std::int64_t pixelEdge(double coordinate) {
    return std::llround(std::clamp(coordinate, -kCoordinateLimit, kCoordinateLimit));
}

// Source-over for premultiplied pixels: result = source + destination × (1 − source alpha).
void blendRow(std::uint8_t* destination, const std::uint8_t* source, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i, source += 4, destination += 4) {
        const int keep = 255 - source[0];
        for (int channel = 0; channel < 4; ++channel) {
            const int value = source[channel] + (destination[channel] * keep + 127) / 255;
            destination[channel] = static_cast<std::uint8_t>(std::min(value, 255));
        }
    }
}

// One libswscale pass of ARGB pixels through context (made or replaced as the sizes ask); false
// when libswscale refuses.
bool scalePass(SwsContextPtr& context, const std::uint8_t* source, int sourceWidth,
               int sourceHeight, std::size_t sourceStride, std::uint8_t* destination, int width,
               int height, std::size_t stride) {
    // sws_getCachedContext hands back the same context while the parameters match and frees
    // it otherwise.
    context.reset(sws_getCachedContext(context.release(), sourceWidth, sourceHeight,
                                       AV_PIX_FMT_ARGB, width, height, AV_PIX_FMT_ARGB, kScaleFlags,
                                       nullptr, nullptr, nullptr));
    if (!context) return false;
    const std::uint8_t* const sources[4] = {source, nullptr, nullptr, nullptr};
    const int sourceStrides[4] = {static_cast<int>(sourceStride), 0, 0, 0};
    std::uint8_t* const destinations[4] = {destination, nullptr, nullptr, nullptr};
    const int destinationStrides[4] = {static_cast<int>(stride), 0, 0, 0};
    return sws_scale(context.get(), sources, sourceStrides, 0, sourceHeight, destinations,
                     destinationStrides) == height;
}

}  // namespace

std::unique_ptr<BitmapContext> BitmapContext::create(std::int64_t width, std::int64_t height) {
    if (!Image::isSupportedSize(width, height)) return nullptr;
    const auto w = static_cast<int>(width);
    const auto h = static_cast<int>(height);
    try {
        std::vector<std::uint8_t> pixels(Image::bytesPerRowForWidth(w) *
                                         static_cast<std::size_t>(h));
        return std::unique_ptr<BitmapContext>(new BitmapContext(w, h, std::move(pixels)));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

BitmapContext::BitmapContext(int width, int height, std::vector<std::uint8_t> pixels)
    : width_(width),
      height_(height),
      bytesPerRow_(Image::bytesPerRowForWidth(width)),
      pixels_(std::move(pixels)) {}

BitmapContext::~BitmapContext() = default;

std::optional<Image> BitmapContext::snapshot() const {
    try {
        std::vector<std::uint8_t> copy = pixels_;
        return Image(width_, height_, std::move(copy), false);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

bool BitmapContext::scale(const Image& picture, int width, int height) {
    const std::uint8_t* source = picture.pixels().data();
    int sourceWidth = picture.width();
    int sourceHeight = picture.height();
    std::size_t sourceStride = picture.bytesPerRow();
    try {
        // Passes that shrink by kMaxShrinkPerPass at most, until one pass reaches the size.
        std::vector<std::uint8_t> step;
        while (sourceWidth > width * kMaxShrinkPerPass ||
               sourceHeight > height * kMaxShrinkPerPass) {
            const int stepWidth =
                std::max(width, (sourceWidth + kMaxShrinkPerPass - 1) / kMaxShrinkPerPass);
            const int stepHeight =
                std::max(height, (sourceHeight + kMaxShrinkPerPass - 1) / kMaxShrinkPerPass);
            const std::size_t stepStride = Image::bytesPerRowForWidth(stepWidth);
            std::vector<std::uint8_t> next(stepStride * static_cast<std::size_t>(stepHeight));
            SwsContextPtr context;
            if (!scalePass(context, source, sourceWidth, sourceHeight, sourceStride, next.data(),
                           stepWidth, stepHeight, stepStride)) {
                return false;
            }
            step = std::move(next);
            source = step.data();
            sourceWidth = stepWidth;
            sourceHeight = stepHeight;
            sourceStride = stepStride;
        }
        const std::size_t stride = Image::bytesPerRowForWidth(width);
        scaled_.resize(stride * static_cast<std::size_t>(height));
        return scalePass(scaler_, source, sourceWidth, sourceHeight, sourceStride, scaled_.data(),
                         width, height, stride);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool BitmapContext::drawImage(const Image& picture, const Rect& rect) {
    if (picture.empty()) return false;
    if (!std::isfinite(rect.x) || !std::isfinite(rect.y) || !std::isfinite(rect.width) ||
        !std::isfinite(rect.height)) {
        return false;
    }

    // The rectangle's edges in drawing coordinates (bottom-left origin), in whole pixels.
    const std::int64_t x0 = pixelEdge(rect.x);
    const std::int64_t x1 = pixelEdge(rect.x + rect.width);
    const std::int64_t y0 = pixelEdge(rect.y);
    const std::int64_t y1 = pixelEdge(rect.y + rect.height);
    const std::int64_t left = std::min(x0, x1);
    const std::int64_t right = std::max(x0, x1);
    const std::int64_t bottom = std::min(y0, y1);
    const std::int64_t top = std::max(y0, y1);

    const std::int64_t scaledWidth = right - left;
    const std::int64_t scaledHeight = top - bottom;
    if (scaledWidth == 0 || scaledHeight == 0) return true;
    if (!Image::isSupportedSize(scaledWidth, scaledHeight)) return false;

    const std::int64_t visibleLeft = std::max<std::int64_t>(left, 0);
    const std::int64_t visibleRight = std::min<std::int64_t>(right, width_);
    const std::int64_t visibleBottom = std::max<std::int64_t>(bottom, 0);
    const std::int64_t visibleTop = std::min<std::int64_t>(top, height_);
    if (visibleLeft >= visibleRight || visibleBottom >= visibleTop) return true;

    const std::uint8_t* source = picture.pixels().data();
    std::size_t sourceStride = picture.bytesPerRow();
    if (scaledWidth != picture.width() || scaledHeight != picture.height()) {
        if (!scale(picture, static_cast<int>(scaledWidth), static_cast<int>(scaledHeight))) {
            return false;
        }
        source = scaled_.data();
        sourceStride = Image::bytesPerRowForWidth(static_cast<int>(scaledWidth));
    }

    // Stored rows run from the top: drawing y = top is the top edge of stored row
    // height_ - top, where the picture's first row goes.
    const std::int64_t pictureTopRow = height_ - top;
    const std::int64_t count = visibleRight - visibleLeft;
    for (std::int64_t row = height_ - visibleTop; row < height_ - visibleBottom; ++row) {
        const std::uint8_t* from = source +
                                   static_cast<std::size_t>(row - pictureTopRow) * sourceStride +
                                   static_cast<std::size_t>(visibleLeft - left) * 4;
        std::uint8_t* to = pixels_.data() + static_cast<std::size_t>(row) * bytesPerRow_ +
                           static_cast<std::size_t>(visibleLeft) * 4;
        if (picture.isOpaque()) {
            std::memcpy(to, from, static_cast<std::size_t>(count) * 4);
        } else {
            blendRow(to, from, count);
        }
    }
    return true;
}

}  // namespace reelkeep
