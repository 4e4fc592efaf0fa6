// FrameConverter: turns a decoded frame into a picture of the size and orientation asked for,
// in one libswscale pass straight from the decoder's pixel format (a storyboard cell is scaled
// from the frame itself, never from a full-size RGB copy of it).
//
// Colours: as stored, the frame's matrix and range (BT.709 from 720 lines up and BT.601 below
// where it states none) to full-range RGB. As displayed, also what an SDR display shows: HDR
// tone-mapped and BT.2020 primaries mapped to BT.709 by a ToneMapper, on the picture once it has
// been scaled to its size; and a frame flagged interlaced is made from its top field alone (the
// lines of one moment, scaled to the frame's height), so that moving pictures show no combs.
//
// Geometry: the stored picture, widened or narrowed by the sample aspect ratio (width x ratio,
// truncated; 800 x 640 at 64:45 shows as 1137 x 640) when `aspect` is given, turned by
// `transform`, and then, when a maximum size is given, either fitted inside it with its aspect
// kept (scaled up or down) or scaled to fill it exactly.
//
// Ownership: owns its scaling context and scratch buffers, reused while sizes stay the same.
// Threads: one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "ImporterAV/classes/AVAssetTrack.h"
#include "ImporterAV/classes/ColourDescription.h"
#include "ImporterAV/classes/ToneMapper.h"
#include "ImporterFF/classes/Image.h"
#include "ImporterFF/classes/ImageHandles.h"

struct AVFrame;

namespace reelkeep {

class FrameConverter {
  public:
    struct Geometry {
        AVAssetTrack::Transform transform;
        AVAssetTrack::Ratio aspect;  // 1:1 leaves the stored size
        int maximumWidth = 0;        // 0 x 0: the picture's own size
        int maximumHeight = 0;
        bool fill = false;  // fill the maximum size exactly instead of fitting inside it
    };
    // How colours and fields are shown.
    struct Rendering {
        bool asDisplayed = false;  // as an SDR display shows them, fields deinterlaced
        ColourDescription stream;  // what the track states; a frame may state more
    };
    struct Size {
        int width = 0;
        int height = 0;
    };

    // The size of the picture made from a stored picture of width x height; 0 x 0 when that
    // size cannot be a picture (Image::isSupportedSize).
    static Size pictureSize(int width, int height, const Geometry& geometry);

    FrameConverter() = default;
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    // The frame's picture, opaque; none when its size or pixel format cannot be converted.
    std::optional<Image> imageOfFrame(const AVFrame& frame, const Geometry& geometry,
                                      const Rendering& rendering);
    std::optional<Image> imageOfFrame(const AVFrame& frame, const Geometry& geometry) {
        return imageOfFrame(frame, geometry, Rendering());
    }

  private:
    SwsContextPtr scaler_;
    std::vector<std::uint8_t> scaled_;
    // A band of 16-bit R'G'B' rows for the tone mapper, reused while it is large enough.
    struct Release {
        void operator()(std::uint8_t* bytes) const;
    };
    std::unique_ptr<std::uint8_t, Release> deep_;
    std::size_t deepSize_ = 0;
    std::unique_ptr<ToneMapper> toneMapper_;
    std::vector<std::uint8_t> turned_;
};

}  // namespace reelkeep
