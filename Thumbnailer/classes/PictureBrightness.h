// PictureBrightness: how bright and how varied a picture is, as the thumbnailer judges a frame
// before it shows it: the mean and the standard deviation of the luma (BT.709 weights on the
// 8-bit colour, 0 to 255) over every pixel.
//
// A picture is too dark to show when its mean luma lies below kDarkMean (a black opening, a
// fade) or too flat when its deviation lies below kFlatDeviation (one colour, a title card's
// background); either way a better frame is looked for.
//
// A plain value; any thread.
#pragma once

#include "ImporterFF/classes/Image.h"

namespace reelkeep {

class PictureBrightness {
  public:
    static constexpr double kDarkMean = 20.0;
    static constexpr double kFlatDeviation = 8.0;

    // The measure of a picture; an empty picture measures 0 and 0 (dark).
    static PictureBrightness of(const Image& picture);

    double meanLuma() const { return mean_; }
    double lumaDeviation() const { return deviation_; }
    // Nearly black or flat: not worth showing while a better frame may be had.
    bool isDarkOrFlat() const { return mean_ < kDarkMean || deviation_ < kFlatDeviation; }

  private:
    double mean_ = 0.0;
    double deviation_ = 0.0;
};

}  // namespace reelkeep
