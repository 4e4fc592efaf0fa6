// ImporterFFStoryboardOperation: the storyboard of one element: rows x columns frames taken by
// ffmpeg at even steps across the running time, each drawn into its cell of one canvas, encoded
// once as JPEG. A cell shows the stored frame filling it, or the frame as a player shows it fitted
// inside it (see ImporterFFOperation).
//
// The canvas geometry is StoryboardLayout's, which the AV storyboard shares.
//
// Ownership: owns its canvas (made when it runs). Threads: runs on a queue worker; reports on it.
#pragma once

#include <cstdint>
#include <memory>

#include "ImporterFF/classes/BitmapContext.h"
#include "ImporterFF/classes/ImporterFFOperation.h"
#include "ImporterFF/classes/StoryboardLayout.h"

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

    std::uint64_t rows() const { return layout_.rows(); }
    std::uint64_t columns() const { return layout_.columns(); }
    std::uint64_t frameWide() const { return layout_.frameWide(); }
    std::uint64_t frameHigh() const { return layout_.frameHigh(); }

    // A canvas of the storyboard's size, all black; null when the size cannot be made
    // (StoryboardLayout::createContext).
    std::unique_ptr<BitmapContext> createContext() const { return layout_.createContext(); }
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
    StoryboardLayout layout_{0, 0, 0};
    // Owned by the running operation.
    std::unique_ptr<BitmapContext> context_;
};

}  // namespace reelkeep
