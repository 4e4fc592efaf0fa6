/*
 * Turns the request's picture settings and the dispatcher's thread share and memory budget into
 * the settings of a frame generator.
 */
#include "ImporterAV/classes/ImporterAVOperation.h"

#include <algorithm>

#include "ImporterAV/classes/AVAssetImageGenerator.h"

namespace reelkeep {

ImporterAVOperation::ImporterAVOperation(std::shared_ptr<ImporterAVOperationDelegate> delegate,
                                         std::shared_ptr<MediaElement> element,
                                         std::shared_ptr<platform::Dictionary> options)
    : ImporterOperation(std::move(element), std::move(options)), delegate_(std::move(delegate)) {}

// A share below 1 is raised to 1. The answer is not kept, so two calls may differ as other
// operations start or report.
int ImporterAVOperation::decodingThreads() const {
    return decodingThreadShare_ ? std::max(1, decodingThreadShare_()) : 1;
}

// One flag drives the transform, the aperture and the rendering, so that they agree on either the
// displayed or the stored picture.
void ImporterAVOperation::configureGenerator(AVAssetImageGenerator& generator) const {
    const bool displayed = picturesAsDisplayed();
    generator.setAppliesPreferredTrackTransform(displayed);
    generator.setApertureMode(displayed ? AVAssetImageGenerator::ApertureMode::ProductionAperture
                                        : AVAssetImageGenerator::ApertureMode::EncodedPixels);
    generator.setRendersAsDisplayed(displayed);
    generator.setDecodingThreads(decodingThreads());
    generator.setFrameMemoryBudget(frameMemoryBudget_);
}

}  // namespace reelkeep
