// ImporterImageMetrics: the picture settings of a RequestAssets (its MediaElementImageMetrics):
// where the thumbnail is taken, the storyboard grid and cell size, and whether pictures are made
// as a player shows them. The host makes the dictionary from it; the operations read it back.
//
// Reading has no defaults, as the importers have none: a key that is absent or of another kind
// reads as 0 (false), so a request without a grid gets a storyboard without cells.
//
// Threads: a plain value; any thread.
#pragma once

#include <memory>
#include <optional>

#include "Platform/Foundation/Dictionary.h"

namespace reelkeep {

class ImporterImageMetrics {
  public:
    float thumbnailPosition = 0.5f;  // a fraction of the running time
    int storyboardRows = 4;
    int storyboardColumns = 5;
    int storyboardSize = 2;  // cell size code, 1 to 4
    // PicturesAsDisplayed; absent: the key is not sent (the importers then take stored frames).
    std::optional<bool> picturesAsDisplayed;

    // The MediaElementImageMetrics dictionary, immutable.
    std::shared_ptr<platform::Dictionary> dictionary() const;
    static ImporterImageMetrics fromDictionary(const platform::Dictionary& metrics);
    // The settings in an options dictionary; nothing when it holds no MediaElementImageMetrics
    // dictionary.
    static std::optional<ImporterImageMetrics> ofOptions(const platform::Dictionary& options);
};

}  // namespace reelkeep
