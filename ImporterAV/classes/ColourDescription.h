// ColourDescription: what a video track and its frames say about their colours: primaries,
// transfer, matrix, range and bit depth, the mastering display's and the content's light levels,
// and a Dolby Vision configuration record. Read from libavformat's stream (its parameters and
// side data) and refined by each decoded frame, which may state what the container left out (an
// HEVC stream's mastering SEI, say).
//
// The codes are libavutil's (AVColorPrimaries, AVColorTransferCharacteristic, AVColorSpace,
// AVColorRange) kept as plain integers, so that no libav header reaches this header's users; a
// code that names none counts as unspecified.
//
// A value type; any thread.
#pragma once

struct AVFrame;
struct AVStream;

namespace reelkeep {

struct ColourDescription {
    // The colour codes; 2 is libavutil's "unspecified" for the first three, 0 for the range.
    int primaries = 2;
    int transfer = 2;
    int matrix = 2;
    int range = 0;
    int bitDepth = 8;
    // Mastering display's peak, and the content's brightest pixel (MaxCLL), in cd/m²; 0 when
    // not stated.
    double masteringPeak = 0.0;
    double maxContentLight = 0.0;
    // The Dolby Vision profile and base-layer compatibility (0 when there is no configuration
    // record).
    int doviProfile = 0;
    int doviCompatibility = 0;

    // What the stream states.
    static ColourDescription ofStream(const AVStream& stream);
    // This description with what the frame states in its place (its codes, where specified, and
    // its light-level side data).
    ColourDescription withFrame(const AVFrame& frame) const;

    // The transfer an SDR display must be given: the stated one, or for a Dolby Vision stream
    // that states none, its base layer's (profile 5 has no compatible base layer and is taken as
    // PQ, which is near but not right: its picture is coded in IPT).
    enum class Dynamic { SDR, PQ, HLG };
    Dynamic dynamic() const;
    // Whether the primaries are BT.2020's (wide gamut), stated or implied by an HDR transfer
    // that names no primaries.
    bool wideGamut() const;
    // The matrix to convert with: the stated one, else BT.2020 for HDR and wide-gamut frames,
    // else BT.709 from 720 lines up and BT.601 below, as players do (libswscale's SWS_CS_*
    // numbering equals libavutil's matrix codes).
    int effectiveMatrix(int height) const;
    // The peak brightness to tone-map from, in cd/m²: the mastering display's, else the
    // content's brightest pixel, else 1000 (what most HDR10 masters use, and HLG's reference
    // display), bounded to 100 ... 10000.
    double peakLuminance() const;
};

}  // namespace reelkeep
