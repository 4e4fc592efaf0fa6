#include "ImporterAV/classes/ImporterAVOperation.h"

#include "ImporterAV/classes/AVAssetImageGenerator.h"

namespace reelkeep {

ImporterAVOperation::ImporterAVOperation(std::shared_ptr<ImporterAVOperationDelegate> delegate,
                                         std::shared_ptr<MediaElement> element,
                                         std::shared_ptr<platform::Dictionary> options)
    : ImporterOperation(std::move(element), std::move(options)), delegate_(std::move(delegate)) {}

void ImporterAVOperation::configureGenerator(AVAssetImageGenerator& generator) const {
    const bool displayed = picturesAsDisplayed();
    generator.setAppliesPreferredTrackTransform(displayed);
    generator.setApertureMode(displayed ? AVAssetImageGenerator::ApertureMode::ProductionAperture
                                        : AVAssetImageGenerator::ApertureMode::EncodedPixels);
    generator.setRendersAsDisplayed(displayed);
    generator.setDecodingThreads(decodingThreads());
}

}  // namespace reelkeep
