/*
 * Converts the picture settings to the dictionary sent with a request and back. Both directions
 * use the same keys, and the display flag is written only when it is set, so one that was never
 * set is still unset after the round trip.
 */
#include "ImporterFF/classes/ImporterImageMetrics.h"

#include "ImporterFF/classes/ImporterEvents.h"

namespace reelkeep {

using platform::Dictionary;
using platform::Value;

std::shared_ptr<Dictionary> ImporterImageMetrics::dictionary() const {
    auto metrics = Dictionary::make(
        {
            {std::string(ImporterEvents::kThumbnailPosition), Value::singleReal(thumbnailPosition)},
            {std::string(ImporterEvents::kStoryboardRows), Value::integer(storyboardRows)},
            {std::string(ImporterEvents::kStoryboardColumns), Value::integer(storyboardColumns)},
            {std::string(ImporterEvents::kStoryboardSize), Value::integer(storyboardSize)},
        },
        Dictionary::Mutability::Immutable);
    if (picturesAsDisplayed)
        metrics->setValue(Value::boolean(*picturesAsDisplayed),
                          ImporterEvents::kPicturesAsDisplayed);
    return metrics;
}

ImporterImageMetrics ImporterImageMetrics::fromDictionary(const Dictionary& metrics) {
    // The defaults of this new object do not survive: each of the four numbers is overwritten
    // below, so a missing row count reads as 0 and not as 4.
    ImporterImageMetrics read;
    read.thumbnailPosition = metrics.valueForKey(ImporterEvents::kThumbnailPosition).floatValue();
    read.storyboardRows = metrics.valueForKey(ImporterEvents::kStoryboardRows).intValue();
    read.storyboardColumns = metrics.valueForKey(ImporterEvents::kStoryboardColumns).intValue();
    read.storyboardSize = metrics.valueForKey(ImporterEvents::kStoryboardSize).intValue();
    const Value displayed = metrics.valueForKey(ImporterEvents::kPicturesAsDisplayed);
    if (!displayed.isAbsent()) read.picturesAsDisplayed = displayed.boolValue();
    return read;
}

std::optional<ImporterImageMetrics> ImporterImageMetrics::ofOptions(const Dictionary& options) {
    const auto metrics = ImporterEvents::imageMetrics(options);
    // Callers can thus tell missing settings from settings that are all 0.
    if (!metrics) return std::nullopt;
    return fromDictionary(*metrics);
}

}  // namespace reelkeep
