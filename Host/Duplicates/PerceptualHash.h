// PerceptualHash: a 64-bit hash of a picture that stays nearly the same when the picture is
// scaled, re-encoded, lightly cropped or mildly recoloured, and changes in about half its bits
// for another picture: the DCT hash. The picture, in grey, has its black bars cropped, is
// shrunk to 32 x 32 by area averaging, and its 8 x 8 lowest DCT frequencies are compared with
// their median, one bit each; a bit whose coefficient lies too near the median to tell is
// marked unsure, and two hashes are compared on the bits sure in both.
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

    // A frequency whose coefficient lies this close to the median (in units of the unscaled DCT
    // of the 32 x 32 levels: a cosine of amplitude 1 gives 256) decides nothing: compression
    // noise moves it across. Smooth pictures (a sky, a gradient) have many such.
    static constexpr double kUnsure = 48;
    // A picture with fewer sure bits is flat.
    static constexpr int kLeastSureBits = 16;

    // The bits, and which of them are sure (not within kUnsure of the median); unsure bits are
    // 0 in hash.
    struct Bits {
        std::uint64_t hash = 0;
        std::uint64_t sure = 0;
    };

    // The hash of a grey picture: width x height levels, rows bytesPerRow apart. None when the
    // picture is flat, too small after the crop, or the buffer is too short for its size.
    static std::optional<Bits> ofGrey(std::span<const std::uint8_t> grey, int width, int height,
                                      std::size_t bytesPerRow);

    // How many of the 64 bits differ.
    static int distance(std::uint64_t a, std::uint64_t b) { return std::popcount(a ^ b); }
    // The distance over the bits sure in both, scaled to 64 bits; none when fewer than
    // kLeastSureBits are sure in both (the two cannot be told apart or together).
    static std::optional<double> distance(const Bits& a, const Bits& b) {
        const std::uint64_t both = a.sure & b.sure;
        const int common = std::popcount(both);
        if (common < kLeastSureBits) return std::nullopt;
        return 64.0 * std::popcount((a.hash ^ b.hash) & both) / common;
    }
};

}  // namespace reelkeep
