/*
 * Brings raw pixels into the padded, premultiplied ARGB form and moves finished pictures between
 * owners. fromPixels checks the size, then the source buffer, and only then allocates, so its
 * pixel loop runs without bounds checks. The row length is derived from the width in one place,
 * and the private constructor relies on its caller having laid out the vector by that same
 * formula. JPEG bytes are handed to JPEGDecoder.
 */
#include "ImporterFF/classes/Image.h"

#include <new>
#include <utility>

#include "ImporterFF/classes/JPEGDecoder.h"

namespace reelkeep {

namespace {

// c × a / 255, rounded: a straight colour sample premultiplied by its alpha.
std::uint8_t premultiply(std::uint8_t colour, std::uint8_t alpha) {
    // The operands widen to int, so the product (at most 65025) cannot overflow. Adding 127 rounds
    // to the nearest value: colour 201 at alpha 128 gives 25728 + 127 = 25855, and 25855 / 255 is
    // 101, where plain division would give 100. The result never exceeds alpha.
    return static_cast<std::uint8_t>((colour * alpha + 127) / 255);
}

}  // namespace

bool Image::isSupportedSize(std::int64_t width, std::int64_t height) {
    // The sides are bounded before the width is narrowed to int. Both sides can pass and the area
    // still fail: 10000 by 10000 needs 400,000,000 bytes, above the 268,435,456 of kMaxBytes.
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return false;
    const std::size_t rowBytes = bytesPerRowForWidth(static_cast<int>(width));
    return rowBytes * static_cast<std::size_t>(height) <= kMaxBytes;
}

std::size_t Image::bytesPerRowForWidth(int width) {
    const std::size_t packed = static_cast<std::size_t>(width) * kBytesPerPixel;
    // Rounds up to the next multiple of 16: width 5 packs into 20 bytes and gets 32, while width 4
    // packs into exactly 16 and stays there.
    return (packed + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
}

Image::Image(int width, int height, std::vector<std::uint8_t> pixels, bool opaque)
    : width_(width),
      height_(height),
      bytesPerRow_(bytesPerRowForWidth(width)),
      pixels_(std::move(pixels)),
      opaque_(opaque) {}

// A defaulted move would leave the old sizes behind in other; exchanging them for zero makes other
// report empty().
Image::Image(Image&& other) noexcept
    : width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)),
      bytesPerRow_(std::exchange(other.bytesPerRow_, 0)),
      pixels_(std::move(other.pixels_)),
      opaque_(std::exchange(other.opaque_, false)) {
    other.pixels_.clear();
}

Image& Image::operator=(Image&& other) noexcept {
    // Without this test a self-move would zero the object's own sizes and drop its pixels.
    if (this != &other) {
        width_ = std::exchange(other.width_, 0);
        height_ = std::exchange(other.height_, 0);
        bytesPerRow_ = std::exchange(other.bytesPerRow_, 0);
        pixels_ = std::move(other.pixels_);
        other.pixels_.clear();
        opaque_ = std::exchange(other.opaque_, false);
    }
    return *this;
}

std::optional<Image> Image::fromPixels(int width, int height, PixelLayout layout,
                                       std::span<const std::uint8_t> pixels,
                                       std::size_t bytesPerRow) {
    if (!isSupportedSize(width, height)) return std::nullopt;
    const std::size_t sourcePixelBytes = layout == PixelLayout::RGB ? 3 : 4;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * sourcePixelBytes;
    if (bytesPerRow < rowBytes || pixels.size() < rowBytes) return std::nullopt;
    // Dividing instead of multiplying avoids overflow with a huge bytesPerRow, and the test above
    // keeps the subtraction from wrapping. An RGB picture 2 wide and 3 high with rows 8 bytes
    // apart needs 8 + 8 + 6 = 22 bytes: with 21, (21 - 6) / 2 is 7, below 8, and it is refused.
    if (height > 1 &&
        (pixels.size() - rowBytes) / static_cast<std::size_t>(height - 1) < bytesPerRow) {
        return std::nullopt;
    }

    const std::size_t destinationRowBytes = bytesPerRowForWidth(width);
    std::vector<std::uint8_t> converted;
    try {
        // resize fills with zeros, and the loop below writes only pixels, so the row padding stays
        // zero.
        converted.resize(destinationRowBytes * static_cast<std::size_t>(height));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }

    bool opaque = true;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* source = pixels.data() + static_cast<std::size_t>(y) * bytesPerRow;
        std::uint8_t* destination =
            converted.data() + static_cast<std::size_t>(y) * destinationRowBytes;
        for (int x = 0; x < width; ++x, source += sourcePixelBytes, destination += 4) {
            switch (layout) {
                case PixelLayout::ARGBPremultiplied:
                    destination[0] = source[0];
                    destination[1] = source[1];
                    destination[2] = source[2];
                    destination[3] = source[3];
                    break;
                case PixelLayout::ARGB:
                    destination[0] = source[0];
                    destination[1] = premultiply(source[1], source[0]);
                    destination[2] = premultiply(source[2], source[0]);
                    destination[3] = premultiply(source[3], source[0]);
                    break;
                case PixelLayout::RGB:
                    destination[0] = 0xFF;
                    destination[1] = source[0];
                    destination[2] = source[1];
                    destination[3] = source[2];
                    break;
            }
            // Opacity is found from the pixels, not the layout: an ARGB picture whose alpha is 255
            // throughout counts as opaque too.
            opaque = opaque && destination[0] == 0xFF;
        }
    }
    return Image(width, height, std::move(converted), opaque);
}

std::optional<Image> Image::decodeJPEG(std::span<const std::uint8_t> bytes) {
    return JPEGDecoder().decode(bytes);
}

}  // namespace reelkeep
