// A rectangle in a bitmap's drawing coordinates: origin at the bottom-left corner of the
// bitmap, x to the right, y upwards, in pixels. A plain value.
#pragma once

namespace reelkeep {

struct Rect {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
};

}  // namespace reelkeep
