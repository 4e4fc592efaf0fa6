// BitmapContext: an in-memory bitmap canvas that pictures are drawn into, such as the grid of
// a storyboard.
//
// Pixels are 8-bit ARGB, alpha first, colour premultiplied by alpha (the Image form), and every
// byte starts at zero: transparent black. Drawing coordinates have their origin at the
// bottom-left corner, y upwards; pixels() and snapshot() hold the rows from the top down. The
// canvas owns its pixels and a cached libswscale context for scaling pictures; snapshots are
// independent copies.
//
// Threads: one thread at a time (the scaler is not shared); a canvas may move between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "ImporterFF/classes/Image.h"
#include "ImporterFF/classes/ImageHandles.h"
#include "ImporterFF/classes/Rect.h"

namespace reelkeep {

class BitmapContext {
  public:
    // A canvas of width by height pixels, all zero; null when the size is not supported
    // (Image::isSupportedSize: a side below 1 or above 65535, or more than Image::kMaxBytes)
    // or memory runs out.
    static std::unique_ptr<BitmapContext> create(std::int64_t width, std::int64_t height);

    BitmapContext(const BitmapContext&) = delete;
    BitmapContext& operator=(const BitmapContext&) = delete;
    ~BitmapContext();

    int width() const { return width_; }
    int height() const { return height_; }
    std::size_t bytesPerRow() const { return bytesPerRow_; }
    // height() rows of bytesPerRow() bytes, the top row first.
    std::span<const std::uint8_t> pixels() const { return pixels_; }

    // Draws the picture scaled to fill rect exactly (bilinear filtering; a picture already of
    // the rectangle's size is copied as it is), over what is there (source-over; an opaque
    // picture replaces it). The rectangle's edges are rounded to whole pixels; nothing outside
    // it changes, and what lies outside the canvas is clipped. Returns false when nothing could
    // be drawn: an empty picture, a rectangle that is not finite or is larger than the largest
    // supported picture, or a scaler failure. A rectangle of no area or wholly outside the
    // canvas draws nothing and returns true.
    bool drawImage(const Image& picture, const Rect& rect);

    // A copy of the current content; none when memory runs out.
    std::optional<Image> snapshot() const;

  private:
    BitmapContext(int width, int height, std::vector<std::uint8_t> pixels);

    // Scales picture to width by height into scaled_, in several passes where a side shrinks by
    // more than libswscale takes in one; false when libswscale fails or memory runs out.
    bool scale(const Image& picture, int width, int height);

    // Constant after construction.
    int width_;
    int height_;
    std::size_t bytesPerRow_;

    std::vector<std::uint8_t> pixels_;
    // Scratch for the scaled picture, kept between draws of the same size.
    std::vector<std::uint8_t> scaled_;
    // Reused while source and destination sizes stay the same (one size for a storyboard).
    SwsContextPtr scaler_;
};

}  // namespace reelkeep
