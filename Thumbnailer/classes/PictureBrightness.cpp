/*
 * Makes one pass over the pixels, summing luma and its square, and derives both the mean and the
 * deviation from the two sums.
 */
#include "Thumbnailer/classes/PictureBrightness.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace reelkeep {

PictureBrightness PictureBrightness::of(const Image& picture) {
    PictureBrightness measure;
    if (picture.empty()) return measure;
    // Integer luma in 1/256 steps (BT.709: 54, 183, 19 of 256), summed exactly.
    std::uint64_t sum = 0;
    std::uint64_t squares = 0;
    const auto pixels = picture.pixels();
    for (int y = 0; y < picture.height(); ++y) {
        const std::uint8_t* row =
            pixels.data() + static_cast<std::size_t>(y) * picture.bytesPerRow();
        for (int x = 0; x < picture.width(); ++x) {
            const std::uint8_t* p = row + static_cast<std::size_t>(x) * Image::kBytesPerPixel;
            // Byte 0 is alpha and is left out. The weights add up to 256 and 128 rounds to
            // nearest, so white gives (256 * 255 + 128) >> 8 = 255.
            const std::uint64_t luma = (54u * p[1] + 183u * p[2] + 19u * p[3] + 128u) >> 8;
            sum += luma;
            squares += luma * luma;
        }
    }
    const double count = static_cast<double>(picture.width()) * picture.height();
    measure.mean_ = static_cast<double>(sum) / count;
    const double variance = static_cast<double>(squares) / count - measure.mean_ * measure.mean_;
    // Rounding can take the variance of a flat picture just below 0, where sqrt would give NaN.
    measure.deviation_ = std::sqrt(std::max(0.0, variance));
    return measure;
}

}  // namespace reelkeep
