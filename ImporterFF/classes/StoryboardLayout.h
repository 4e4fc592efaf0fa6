// StoryboardLayout: the geometry of a storyboard, shared by both importers' storyboard
// operations: for R rows, C columns and cells of W x H pixels, a canvas of C * (W + 1) + 5 by
// R * (H + 1) + 5 pixels, a 3-pixel border and 1-pixel gaps left black; frame i goes to row
// i / C, column i % C (left to right, then top to bottom) and is taken at (i + 1) / (R * C + 1)
// of the running time.
//
// Counts are 64-bit unsigned (a negative count sent by a host becomes enormous, and is then
// refused by the canvas bounds); every product is overflow-checked.
//
// A plain value; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "ImporterFF/classes/BitmapContext.h"
#include "ImporterFF/classes/Rect.h"

namespace reelkeep {

class StoryboardLayout {
  public:
    // Cell width and height of a storyboard size code: 1 to 4 give 128 x 72, 160 x 90, 192 x 108,
    // 224 x 126; any other code gives 0 x 0.
    static std::uint64_t frameWideForSize(std::int64_t sizeCode);
    static std::uint64_t frameHighForSize(std::int64_t sizeCode);

    StoryboardLayout(std::uint64_t rows, std::uint64_t columns, std::int64_t sizeCode)
        : rows_(rows),
          columns_(columns),
          frameWide_(frameWideForSize(sizeCode)),
          frameHigh_(frameHighForSize(sizeCode)) {}

    // The layout of the counts a request carries; a negative count widens to one that no
    // canvas takes.
    static StoryboardLayout ofRequestedCounts(int rows, int columns, int sizeCode) {
        const auto widened = [](int count) {
            return static_cast<std::uint64_t>(static_cast<std::int64_t>(count));
        };
        return StoryboardLayout(widened(rows), widened(columns), sizeCode);
    }

    std::uint64_t rows() const { return rows_; }
    std::uint64_t columns() const { return columns_; }
    std::uint64_t frameWide() const { return frameWide_; }
    std::uint64_t frameHigh() const { return frameHigh_; }
    // rows x columns; only meaningful once canvasWidth and canvasHeight exist (which bounds it).
    std::uint64_t frameCount() const { return rows_ * columns_; }

    // The canvas size; none when the arithmetic overflows.
    std::optional<std::uint64_t> canvasWidth() const;
    std::optional<std::uint64_t> canvasHeight() const;

    // A canvas of the storyboard's size, all black; null when the size cannot be made: a side
    // beyond what a JPEG can hold (JPEGEncoder::kMaxSide), more pixels than a picture may have
    // (Image::kMaxBytes), or a grid so large that the arithmetic overflows. A canvas that could
    // not be encoded is refused before any frame is taken.
    std::unique_ptr<BitmapContext> createContext() const;

    // The cell of frame index in the canvas's drawing coordinates (origin bottom-left, y up);
    // none when the index lies outside the grid.
    std::optional<Rect> cellRect(std::uint64_t index) const;
    // A picture of width x height fitted inside that cell, its aspect kept, centred (whole
    // pixels); none outside the grid or for an empty picture.
    std::optional<Rect> fittedRect(std::uint64_t index, int width, int height) const;

  private:
    std::uint64_t rows_;
    std::uint64_t columns_;
    std::uint64_t frameWide_;
    std::uint64_t frameHigh_;
};

}  // namespace reelkeep
