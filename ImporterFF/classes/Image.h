// Image: a decoded picture held in memory, as the bitmap canvas draws and the JPEG encoder
// writes it: 8-bit ARGB with alpha first and the colour premultiplied by alpha, rows from the
// top down, each row padded to a multiple of kRowAlignment bytes.
//
// An Image is a plain value that owns its pixels; copying copies them. A moved-from image is
// empty (0 by 0) and draws and encodes as nothing. Pictures come from JPEG decoding, from raw
// pixels (a frame that the media layer decoded), or from a canvas snapshot.
//
// Threads: a value; any thread, one at a time per object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace reelkeep {

class Image {
  public:
    // The largest side a JPEG file can state.
    static constexpr int kMaxSide = 65535;
    // The most pixel memory one picture or canvas may take: 256 MiB, an 8K frame with room to
    // spare; beyond it a size is taken for garbage rather than allocated.
    static constexpr std::size_t kMaxBytes = std::size_t{256} << 20;
    // Row padding: libswscale works on 16-byte aligned rows without its slow path.
    static constexpr std::size_t kRowAlignment = 16;
    static constexpr std::size_t kBytesPerPixel = 4;

    // Byte order of raw pixels handed to fromPixels.
    enum class PixelLayout {
        ARGBPremultiplied,  // A, R, G, B; colour already multiplied by alpha (our own form)
        ARGB,               // A, R, G, B; straight alpha (libav's AV_PIX_FMT_ARGB)
        RGB,                // R, G, B; opaque (libav's AV_PIX_FMT_RGB24)
    };

    // Whether a picture or canvas of this size may be made: both sides 1 to kMaxSide and the
    // padded pixels within kMaxBytes.
    static bool isSupportedSize(std::int64_t width, std::int64_t height);
    // Row length in bytes for a picture of this width (padded to kRowAlignment).
    static std::size_t bytesPerRowForWidth(int width);

    // A picture copied from packed raw pixels, top row first, rows bytesPerRow bytes apart
    // (the last row needs only its pixels). None when the size is not supported, a row is
    // shorter than its pixels, the buffer is too short, or memory runs out.
    static std::optional<Image> fromPixels(int width, int height, PixelLayout layout,
                                           std::span<const std::uint8_t> pixels,
                                           std::size_t bytesPerRow);

    // The picture of a JPEG file, opaque; none when the bytes are no JPEG, are damaged beyond
    // repair, end early, or state a size that is not supported. Makes a decoder for the one
    // call; JPEGDecoder keeps one for many.
    static std::optional<Image> decodeJPEG(std::span<const std::uint8_t> bytes);

    Image(const Image&) = default;
    Image& operator=(const Image&) = default;
    Image(Image&& other) noexcept;
    Image& operator=(Image&& other) noexcept;
    ~Image() = default;

    int width() const { return width_; }
    int height() const { return height_; }
    std::size_t bytesPerRow() const { return bytesPerRow_; }
    bool empty() const { return width_ == 0 || height_ == 0; }
    // height() rows of bytesPerRow() bytes; padding bytes are zero.
    std::span<const std::uint8_t> pixels() const { return pixels_; }
    // True when every pixel is known to be fully opaque (decoded JPEGs, RGB frames); drawing
    // then replaces the canvas pixels instead of blending over them.
    bool isOpaque() const { return opaque_; }

  private:
    friend class BitmapContext;
    friend class JPEGDecoder;

    // Adopts pixels laid out as described above (size height * bytesPerRowForWidth(width)).
    Image(int width, int height, std::vector<std::uint8_t> pixels, bool opaque);

    int width_ = 0;
    int height_ = 0;
    std::size_t bytesPerRow_ = 0;
    std::vector<std::uint8_t> pixels_;
    bool opaque_ = false;
};

}  // namespace reelkeep
