// AVAssetTrack: one video or audio track of an asset, as the container and the codec
// parameters describe it: its media type, natural (stored) size, nominal frame rate, format
// descriptions, and how a player shows its pictures (the display matrix as a quarter turn or
// flip, and the sample aspect ratio).
//
// A plain value made by AVURLAsset, holding no libav object; any thread.
#pragma once

#include <vector>

#include "ImporterAV/classes/CMFormatDescription.h"
#include "ImporterAV/classes/MediaType.h"

namespace reelkeep {

class AVAssetTrack {
  public:
    struct Size {
        double width = 0.0;
        double height = 0.0;
    };
    // How a stored picture is turned to be shown: a point (x, y) of the stored picture goes to
    // (a x + c y, b x + d y) of the shown one, moved back into place, in picture coordinates
    // (y downwards), with coefficients -1, 0 or 1: the quarter turns and the flips. A display
    // matrix that is none of these (a free angle, a skew) counts as the identity.
    struct Transform {
        int a = 1, b = 0, c = 0, d = 1;
        // True for the quarter and three-quarter turns (and their flips): width and height trade
        // places.
        bool swapsAxes() const { return a == 0; }
        bool isIdentity() const { return a == 1 && b == 0 && c == 0 && d == 1; }
    };
    // A sample (pixel) aspect ratio, reduced; 1:1 for square pixels and where the file says
    // nothing.
    struct Ratio {
        int numerator = 1;
        int denominator = 1;
    };

    // The track's number in its container (0 for the first stream).
    int trackID() const { return trackID_; }
    MediaType mediaType() const { return mediaType_; }
    // The stored picture size of a video track, as the codec parameters state it; 0 x 0 for
    // audio.
    Size naturalSize() const { return naturalSize_; }
    // Frames per second: the container's average rate, else its base rate; 0 when unknown or
    // not finite.
    float nominalFrameRate() const { return nominalFrameRate_; }
    // One description of the track's samples.
    const std::vector<CMFormatDescription>& formatDescriptions() const { return descriptions_; }
    Transform preferredTransform() const { return transform_; }
    Ratio pixelAspectRatio() const { return pixelAspect_; }

  private:
    friend class AVURLAsset;
    AVAssetTrack(int trackID, MediaType mediaType) : trackID_(trackID), mediaType_(mediaType) {}

    int trackID_;
    MediaType mediaType_;
    Size naturalSize_;
    float nominalFrameRate_ = 0.0f;
    std::vector<CMFormatDescription> descriptions_;
    Transform transform_;
    Ratio pixelAspect_;
};

}  // namespace reelkeep
