// PerceptualHash: a 64-bit hash of a picture that stays nearly the same when the picture is
// scaled, re-encoded, lightly cropped or mildly recoloured, and changes in about half its bits
// for another picture: the DCT hash. The picture, in grey, has its black bars cropped, is
// shrunk to 32 x 32 by area averaging, and its 8 x 8 lowest DCT frequencies are compared with
// their median, one bit each.
//
// A picture that is flat after the crop (all black, a fade, one colour: nothing to tell it from
// another such picture) gets no hash: it matches nothing.
//
// Stateless; any thread.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace reelkeep {

class PerceptualHash {
  public:
    // A row or column of the border whose pixels are all at most this grey level (0 to 255) is
    // a bar; JPEG's ringing lifts a black bar by a few levels, never this far.
    static constexpr int kBarLevel = 40;
    // A picture whose grey levels spread less than this (standard deviation) is flat.
    static constexpr double kFlatDeviation = 4.0;
    // What is left after the bars are cropped must be at least this many pixels each way.
    static constexpr int kSmallestPicture = 8;

    // The hash of a grey picture: width x height levels, rows bytesPerRow apart. None when the
    // picture is flat, too small after the crop, or the buffer is too short for its size.
    static std::optional<std::uint64_t> ofGrey(std::span<const std::uint8_t> grey, int width,
                                               int height, std::size_t bytesPerRow);

    // How many of the 64 bits differ.
    static int distance(std::uint64_t a, std::uint64_t b) { return std::popcount(a ^ b); }
};

}  // namespace reelkeep
