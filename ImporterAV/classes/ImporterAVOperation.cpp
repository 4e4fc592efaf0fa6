#include "ImporterAV/classes/ImporterAVOperation.h"

#include <algorithm>

#include "ImporterAV/classes/AVAssetImageGenerator.h"
#include "ImporterFF/classes/ImporterEvents.h"
#include "ImporterFF/classes/ImporterImageMetrics.h"
#include "Shared/classes/MediaElement.h"

namespace reelkeep {

using platform::Dictionary;

ImporterAVOperation::ImporterAVOperation(std::shared_ptr<ImporterAVOperationDelegate> delegate,
                                         std::shared_ptr<MediaElement> element,
                                         std::shared_ptr<Dictionary> options)
    : delegate_(std::move(delegate)),
      element_(std::move(element)),
      options_(options ? std::move(options) : Dictionary::make()) {}

int ImporterAVOperation::decodingThreads() const {
    return decodingThreadShare_ ? std::max(1, decodingThreadShare_()) : 1;
}

bool ImporterAVOperation::picturesAsDisplayed() const {
    const auto metrics = ImporterImageMetrics::ofOptions(*options_);
    return metrics && metrics->picturesAsDisplayed.value_or(false);
}

void ImporterAVOperation::configureGenerator(AVAssetImageGenerator& generator) const {
    const bool displayed = picturesAsDisplayed();
    generator.setAppliesPreferredTrackTransform(displayed);
    generator.setApertureMode(displayed ? AVAssetImageGenerator::ApertureMode::ProductionAperture
                                        : AVAssetImageGenerator::ApertureMode::EncodedPixels);
    generator.setDecodingThreads(decodingThreads());
}

void ImporterAVOperation::recordImageMetrics(std::initializer_list<std::string_view> keys) {
    const auto old = element_->imageMetrics();
    auto metrics = old ? old->copy(Dictionary::Mutability::Mutable) : Dictionary::make();
    if (const auto sent = ImporterEvents::imageMetrics(*options_)) {
        // Only numbers, as the settings are: anything else a request put there (an array, the
        // element itself) could make the delivery an archive that no host reads back.
        const auto record = [&](std::string_view key) {
            const auto value = sent->valueForKey(key);
            if (value.isNumber()) metrics->setValue(value, key);
        };
        for (const auto key : keys) record(key);
        record(ImporterEvents::kPicturesAsDisplayed);
    }
    element_->setImageMetrics(metrics->copy(Dictionary::Mutability::Immutable));
}

}  // namespace reelkeep
