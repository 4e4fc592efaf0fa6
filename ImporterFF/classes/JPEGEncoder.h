// JPEGEncoder: writes a picture as one complete baseline JPEG file.
//
// Owns one TurboJPEG compressor, made with the encoder and reused by every encode. The bytes
// are returned as a new buffer the caller owns. Never ends the process and never throws: every
// failure is empty data.
//
// Threads: one thread at a time (the handle is not shared); an encoder may move between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "ImporterFF/classes/BitmapContext.h"
#include "ImporterFF/classes/Image.h"
#include "ImporterFF/classes/ImageHandles.h"

namespace reelkeep {

class JPEGEncoder {
  public:
    // The lossy compression quality at which the importers write every thumbnail and
    // storyboard, on the scale from 0.0 (smallest file) to 1.0 (best quality).
    static constexpr double kPictureQuality = 0.5;
    // The largest side libjpeg writes; a larger picture encodes to empty data.
    static constexpr int kMaxSide = 65500;

    JPEGEncoder();
    JPEGEncoder(const JPEGEncoder&) = delete;
    JPEGEncoder& operator=(const JPEGEncoder&) = delete;
    JPEGEncoder(JPEGEncoder&&) noexcept = default;
    JPEGEncoder& operator=(JPEGEncoder&&) noexcept = default;
    ~JPEGEncoder() = default;

    // One JFIF file of the picture at the given quality (clamped to 0.0 to 1.0). The alpha is
    // left out and the premultiplied colour written as it stands, so transparent black comes
    // out black. Empty when the picture is empty or the encoder fails (a side above 65500
    // pixels, libjpeg's limit, or no memory).
    std::vector<std::uint8_t> encode(const Image& picture, double quality = kPictureQuality);
    // As above; no picture gives empty data.
    std::vector<std::uint8_t> encode(const std::optional<Image>& picture,
                                     double quality = kPictureQuality);
    // As above, of the canvas's current content: the same bytes as encoding its snapshot,
    // without copying the canvas first.
    std::vector<std::uint8_t> encode(const BitmapContext& canvas, double quality = kPictureQuality);

  private:
    std::vector<std::uint8_t> encodePixels(const std::uint8_t* pixels, int width, int height,
                                           std::size_t bytesPerRow, double quality);

    TjHandlePtr handle_;  // null when TurboJPEG could not make a compressor
};

}  // namespace reelkeep
