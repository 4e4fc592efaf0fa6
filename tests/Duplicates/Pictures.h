// Pictures for the fingerprint tests: a smooth made-up scene (bands, blobs and edges that a
// seed chooses), drawn at any size, so that drawing it at two sizes is scaling it; letterboxed
// and cropped variants; and storyboards of such scenes.
#pragma once

#include <cstdint>
#include <vector>

#include "ImporterFF/classes/Image.h"

namespace reelkeep::test {

struct Grey {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> levels;  // rows of width
};

// The scene of seed, seen through the window [left, right] x [top, bottom] of it (fractions),
// at width x height, with levels times gain plus offset.
Grey scene(int seed, int width, int height, double gain = 1.0, double offset = 0.0,
           double left = 0.0, double top = 0.0, double right = 1.0, double bottom = 1.0);
// picture fitted into width x height with its aspect kept, centred on black.
Grey letterboxed(const Grey& picture, int width, int height);
// A storyboard of rows x columns cells of cellWide x cellHigh: cell i shows the scene seeds[i]
// (a negative seed: a black cell), letterboxed to aspect when aspect > 0.
Image storyboard(const std::vector<int>& seeds, int rows, int columns, int cellWide, int cellHigh,
                 double aspect = 0.0);

}  // namespace reelkeep::test
