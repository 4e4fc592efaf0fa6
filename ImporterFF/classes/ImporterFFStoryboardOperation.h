// ImporterFFStoryboardOperation: the storyboard of one element: rows x columns frames taken by
// ffmpeg at even steps across the running time, each drawn into its cell of one canvas, encoded
// once as JPEG. A cell shows the stored frame filling it, or the frame as a player shows it fitted
// inside it (see ImporterFFOperation).
//
// Canvas geometry for R rows, C columns and cells of W x H: C * (W + 1) + 5 by R * (H + 1) + 5
// pixels, a 3-pixel border and 1-pixel gaps left black; frame i goes to row i / C, column i % C,
// and is taken at (i + 1) / (R * C + 1) of the duration.
//
// Ownership: owns its canvas (made when it runs). Threads: runs on a queue worker; reports on it.
#pragma once

#include <cstdint>
#include <memory>

#include "ImporterFF/classes/BitmapContext.h"
#include "ImporterFF/classes/ImporterFFOperation.h"

namespace reelkeep {

class Image;

class ImporterFFStoryboardOperation : public ImporterFFOperation {
  public:
    // Takes the grid from StoryboardRows and StoryboardColumns (32-bit values widened with their
    // sign) and the cell size from StoryboardSize of the options' MediaElementImageMetrics;
    // missing values count as 0.
    static std::shared_ptr<ImporterFFStoryboardOperation> initWithDelegate(
        std::shared_ptr<ImporterFFOperationDelegate> delegate,
        std::shared_ptr<MediaElement> element, std::shared_ptr<platform::Dictionary> options);

    // Cell width and height of a storyboard size code: 1 to 4 give 128 x 72, 160 x 90, 192 x 108,
    // 224 x 126; any other code gives 0 x 0.
    static std::uint64_t frameWideForSize(std::int64_t sizeCode);
    static std::uint64_t frameHighForSize(std::int64_t sizeCode);

    std::uint64_t rows() const { return rows_; }
    std::uint64_t columns() const { return columns_; }
    std::uint64_t frameWide() const { return frameWide_; }
    std::uint64_t frameHigh() const { return frameHigh_; }

    // A canvas of the storyboard's size, all black; null when the size cannot be made: a side
    // beyond what a JPEG can hold (JPEGEncoder::kMaxSide), more pixels than a picture may have
    // (Image::kMaxBytes), or a grid so large that the arithmetic overflows.
    std::unique_ptr<BitmapContext> createContext() const;
    // Draws one frame scaled into the cell of frame number index.
    void drawStoryboardFrameImage(const Image& image, std::uint64_t index);
    // Encodes the canvas (empty data when there is none), records the grid, and reports.
    void deliverStoryboard();
    // Records the grid and PicturesAsDisplayed used in the element's imageMetrics (a new
    // dictionary).
    void applyMetrics();

  protected:
    void main() override;

  private:
    using ImporterFFOperation::ImporterFFOperation;

    // Set before queueing.
    std::uint64_t rows_ = 0;
    std::uint64_t columns_ = 0;
    std::uint64_t frameWide_ = 0;
    std::uint64_t frameHigh_ = 0;
    // Owned by the running operation.
    std::unique_ptr<BitmapContext> context_;
};

}  // namespace reelkeep
