// ToneMapper: makes the 8-bit BT.709 picture that an SDR display shows of HDR and wide-gamut
// pixels, applied after the frame has been scaled to the picture's size, so that it costs little
// more than the plain conversion.
//
// Its input is non-linear R'G'B' at 16 bits, in planes (the frame's matrix and range already
// undone by the scaler); per pixel, in linear light:
//   1. the transfer undone: PQ (SMPTE ST 2084) to cd/m²; HLG (ARIB STD-B67) to scene light,
//      then its OOTF for a 1000 cd/m² display (system gamma 1.2), channel by channel as zimg,
//      and so ffmpeg's zscale and the FF importer, apply it (BT.2100 applies it to the
//      luminance; the two differ a little in saturated colours, and both importers agree);
//      an SDR signal as its display shows it (BT.1886: a power of 2.4);
//   2. BT.2020 primaries to BT.709 by the 3 x 3 matrix of ITU-R BT.2087; a colour outside
//      BT.709 is moved towards the grey of its own luminance until it fits (its hue and
//      luminance kept, its saturation lessened), never clipped channel by channel;
//   3. HDR tone-mapped by the EETF of ITU-R BT.2390 (in the PQ domain, from the peak that the
//      stream states, see ColourDescription::peakLuminance, to 100 cd/m²), applied to the
//      largest of R, G and B and the three scaled alike: the hue stays, no channel clips, and
//      everything below the knee (about a quarter of the way up in PQ) is left as mastered;
//   4. encoded for an SDR display (BT.1886's inverse, a power of 1 / 2.4), to 8 bits.
// Transfers, the OOTF and the curve are lookup tables of 4096 entries made when the mapper is
// made; what is left per pixel is nine multiplications, a square root and seven lookups. Where
// the processor has AVX2, eight pixels are mapped at a time by the same operations in the same
// order (no fused multiply-adds), so that the picture is the same to the bit (a 4K frame takes
// half the time).
//
// Ownership: owns its tables. Threads: any thread once made; convert does not change it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "ImporterAV/classes/ColourDescription.h"

namespace reelkeep {

class ToneMapper {
  public:
    // Whether pixels of this description need the mapper when shown as an SDR display shows
    // them (HDR, or BT.2020 primaries); the others convert plainly.
    static bool isNeeded(const ColourDescription& colour);

    explicit ToneMapper(const ColourDescription& colour);

    // Converts pixels R'G'B' 16-bit samples (native byte order, one row of each plane) into as
    // many packed RGB 8-bit ones.
    void convert(const std::uint16_t* red, const std::uint16_t* green, const std::uint16_t* blue,
                 std::uint8_t* to, std::size_t pixels) const;

    // What the mapper was made for: a converter keeps one while the description stays.
    bool isFor(const ColourDescription& colour) const;

  private:
    static constexpr std::size_t kTable = 4096;
    // toOutput_ is read four bytes at a time by the eight-pixel path: three bytes beyond its end.
    static constexpr std::size_t kOutputPadding = 3;

    // Pixels first ... pixels, one at a time.
    void convertEach(const std::uint16_t* red, const std::uint16_t* green,
                     const std::uint16_t* blue, std::uint8_t* to, std::size_t first,
                     std::size_t pixels) const;
    // Eight pixels at a time from the first, while ten are left (see the definition); gives
    // where it stopped.
    std::size_t convertEights(const std::uint16_t* red, const std::uint16_t* green,
                              const std::uint16_t* blue, std::uint8_t* to,
                              std::size_t pixels) const;

    ColourDescription::Dynamic dynamic_;
    bool wideGamut_;
    double peak_;
    std::array<float, kTable> toLinear_{};  // by the 12 high bits of a sample
    std::array<float, kTable> gain_{};      // tone gain by sqrt(max(R, G, B) / maximum_)
    std::array<std::uint8_t, kTable + kOutputPadding> toOutput_{};  // signal by linear light
    float maximum_ = 1.0f;  // the brightest linear value the curve is made for
    bool eights_ = false;   // the processor has AVX2
};

}  // namespace reelkeep
