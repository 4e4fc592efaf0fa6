/*
 * Holds the element and options of one operation, reads the picture settings out of the options,
 * and records results in the element. The three setting readers parse the options anew at each
 * call and fall back to a default when the settings are missing. The two recording methods change
 * the element that the completion methods later deliver.
 */
#include "ImporterCore/classes/ImporterOperation.h"

#include "ImporterFF/classes/ImporterEvents.h"
#include "ImporterFF/classes/ImporterImageMetrics.h"
#include "Platform/Foundation/FileAttributes.h"
#include "Shared/classes/MediaElement.h"

namespace reelkeep {

using platform::Dictionary;

// Replacing null options here lets the methods below dereference options_ untested; setOptions
// makes no such replacement, so it must be given a dictionary. The element gets no substitute and
// must be set before anything is recorded.
ImporterOperation::ImporterOperation(std::shared_ptr<MediaElement> element,
                                     std::shared_ptr<Dictionary> options)
    : element_(std::move(element)), options_(options ? std::move(options) : Dictionary::make()) {}

bool ImporterOperation::picturesAsDisplayed() const {
    const auto metrics = ImporterImageMetrics::ofOptions(*options_);
    // Two things can be absent, the settings as a whole and this one entry within them; either
    // gives false.
    return metrics && metrics->picturesAsDisplayed.value_or(false);
}

float ImporterOperation::requestedThumbnailPosition() const {
    const auto metrics = ImporterImageMetrics::ofOptions(*options_);
    return metrics ? metrics->thumbnailPosition : 0.0f;
}

StoryboardLayout ImporterOperation::requestedStoryboardLayout() const {
    const auto metrics = ImporterImageMetrics::ofOptions(*options_);
    // A layout of zeros stands for no storyboard settings, so callers need no separate test for
    // their absence.
    if (!metrics) return StoryboardLayout(0, 0, 0);
    return StoryboardLayout::ofRequestedCounts(metrics->storyboardRows, metrics->storyboardColumns,
                                               metrics->storyboardSize);
}

void ImporterOperation::recordFileAttributes() {
    using platform::Value;
    MediaElement& item = *element_;
    if (const auto attributes = platform::FileAttributes::ofItemAtPath(item.path().stringValue())) {
        item.setSize(Value::unsignedInteger(attributes->size()));
        item.setCreationDate(Value::date(attributes->creationDate()));
        item.setModifiedDate(Value::date(attributes->modificationDate()));
    } else {
        // Cleared rather than left alone, so that values from an earlier import do not pass for
        // those of a file that can no longer be looked at.
        item.setSize(Value());
        item.setCreationDate(Value());
        item.setModifiedDate(Value());
    }
}

void ImporterOperation::recordImageMetrics(std::initializer_list<std::string_view> keys) {
    const auto old = element_->imageMetrics();
    // Works on a mutable copy, so a holder of the old dictionary sees no change. With old entries
    // of 0.1 for one key and 4 for another, and a request sending 0.3 for the first, the result
    // holds 0.3 and 4.
    auto metrics = old ? old->copy(Dictionary::Mutability::Mutable) : Dictionary::make();
    if (const auto sent = ImporterEvents::imageMetrics(*options_)) {
        for (const auto key : keys) {
            // Only numbers, as the settings are: anything else a request put there (an array,
            // the element itself) could make the delivery an archive that no host reads back.
            const auto value = sent->valueForKey(key);
            if (value.isNumber()) metrics->setValue(value, key);
        }
    }
    // Stored even when the request sent no settings; the element then gets a copy of its old
    // entries, or an empty dictionary if it had none.
    element_->setImageMetrics(metrics->copy(Dictionary::Mutability::Immutable));
}

}  // namespace reelkeep
