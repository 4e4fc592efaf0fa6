// ImporterAVStoryboardOperation: the storyboard of one element, made asynchronously: every
// frame is asked of the media layer at once, each result arrives on the layer's thread and
// takes the next cell in order, and the operation finishes by itself after the last result.
// The canvas geometry is StoryboardLayout's, shared with the FF storyboard. Frames come at the
// cell's size: filling it, or (PicturesAsDisplayed) as a player shows them, fitted inside it
// and centred on black.
//
// start runs in two halves: on a queue worker it opens the asset and makes the canvas and the
// generator; then, on the main thread, it looks at cancellation once and asks for the frames.
// The last result alone decides the outcome: it succeeded, and the canvas is encoded and
// reported; it failed, and empty data is reported. A grid without cells reports its canvas at
// once; a canvas that cannot be made asks for no frame and reports empty data.
//
// Ownership: owns its canvas, asset and generator; the generator's handler holds the
// operation until the last result. Threads: see above; frameIndex and the canvas are touched
// only by the half that runs at a time (the layer's thread once frames are asked for).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ImporterAV/classes/CMTime.h"
#include "ImporterAV/classes/ImporterAVOperation.h"
#include "ImporterFF/classes/BitmapContext.h"
#include "ImporterFF/classes/StoryboardLayout.h"

namespace reelkeep {

class AVAssetImageGenerator;
class AVURLAsset;
class Image;

class ImporterAVStoryboardOperation : public ImporterAVOperation {
  public:
    // Takes the grid from StoryboardRows and StoryboardColumns (32-bit values widened with their
    // sign) and the cell size from StoryboardSize of the options' MediaElementImageMetrics;
    // missing values count as 0.
    static std::shared_ptr<ImporterAVStoryboardOperation> initWithDelegate(
        std::shared_ptr<ImporterAVOperationDelegate> delegate,
        std::shared_ptr<MediaElement> element, std::shared_ptr<platform::Dictionary> options);

    bool isConcurrent() const { return true; }
    std::uint64_t rows() const { return layout_.rows(); }
    std::uint64_t columns() const { return layout_.columns(); }
    std::uint64_t frameWide() const { return layout_.frameWide(); }
    std::uint64_t frameHigh() const { return layout_.frameHigh(); }
    std::uint64_t frameIndex() const { return frameIndex_; }

    // The storyboard canvas, all black; null when its size cannot be made.
    std::unique_ptr<BitmapContext> createContext() const { return layout_.createContext(); }
    // Draws one frame into the cell of frame number index.
    void drawStoryboardFrameImage(const Image& image, std::uint64_t index);
    // Encodes the canvas (empty data when there is none), records the settings, and reports.
    void deliverStoryboard();
    // Records the settings and reports empty data.
    void cancelStoryboard();
    // Asks the generator for every frame.
    void generateStoryboard();
    // The frames' times: i / (n + 1) of the element's duration for i = 1 to n, in the asset
    // duration's timescale (600 when it has none).
    std::vector<CMTime> frameTimes() const;
    // Records the settings used in the element's imageMetrics (a new dictionary).
    void applyMetrics();

  protected:
    void start() override;

  private:
    using ImporterAVOperation::ImporterAVOperation;

    void startOnMainThread();
    // error: why the frame failed, "" when it did not or no reason was given.
    void frameResult(const Image* image, bool succeeded, const std::string& error);

    // Set before queueing.
    StoryboardLayout layout_{0, 0, 0};
    // Made in the first half of start.
    std::unique_ptr<BitmapContext> context_;
    std::shared_ptr<AVURLAsset> asset_;
    std::shared_ptr<AVAssetImageGenerator> imageGenerator_;
    // Frame results received; the layer's thread only.
    std::uint64_t frameIndex_ = 0;
    // The distinct reasons of the frames that failed, logged when the last frame is in.
    static constexpr std::size_t kMostErrors = 4;
    std::vector<std::string> errors_;
};

}  // namespace reelkeep
