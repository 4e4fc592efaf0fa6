// Fuzz target: the picture path of a storyboard on arbitrary bytes: the JPEG decoder, drawing the
// picture into a cell of a storyboard canvas and at its own size half outside the canvas, and
// the canvas encoded. A picture always has a supported size; drawing it succeeds; the encoded
// canvas (and a picture of moderate size) decodes again at its own size; and the decoder, used
// once more after any input, still decodes a sound file, as a storyboard reuses one decoder for
// all its frames.
#include <turbojpeg.h>

#include <optional>
#include <vector>

#include "ImporterFF/classes/BitmapContext.h"
#include "ImporterFF/classes/Image.h"
#include "ImporterFF/classes/ImageHandles.h"
#include "ImporterFF/classes/JPEGDecoder.h"
#include "ImporterFF/classes/JPEGEncoder.h"
#include "tests/fuzz/FuzzTarget.h"

using namespace reelkeep;

namespace {

// Storyboard geometry: cells of W x H with a 3-pixel border and 1-pixel gaps.
constexpr int kBorder = 3;
constexpr int kGap = 1;
constexpr int kRows = 2;
constexpr int kColumns = 2;
constexpr int kCellWidths[] = {128, 160, 192, 224};
constexpr int kCellHeights[] = {72, 90, 108, 126};
// Pictures up to this many pixels are also encoded themselves (as a thumbnail would be).
constexpr std::int64_t kEncodedPixels = 1 << 20;
// Inputs whose header states a supported size above this many pixels are left out: a few bytes
// can claim a picture of 256 MiB, and clearing that much memory for every such input would
// take most of the fuzzing time without reaching any other code. Sizes beyond the supported
// ones are still decoded (and refused before anything is allocated).
constexpr std::int64_t kLargestFuzzedPixels = 1 << 22;

bool isLargeSupportedPicture(const std::uint8_t* data, std::size_t size) {
    const TjHandlePtr handle(tjInitDecompress());
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colourSpace = 0;
    tjDecompressHeader3(handle.get(), data, static_cast<unsigned long>(size), &width, &height,
                        &subsampling, &colourSpace);
    return Image::isSupportedSize(width, height) &&
           std::int64_t{width} * height > kLargestFuzzedPixels;
}

void checkDecodesAtSize(const std::vector<std::uint8_t>& jpeg, int width, int height) {
    FUZZ_CHECK(!jpeg.empty());
    const std::optional<Image> decoded = JPEGDecoder().decode(jpeg);
    FUZZ_CHECK(decoded && decoded->width() == width && decoded->height() == height);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (isLargeSupportedPicture(data, size)) return 0;
    JPEGDecoder decoder;
    const std::optional<Image> picture = decoder.decode({data, size});
    JPEGEncoder encoder;
    if (picture) {
        FUZZ_CHECK(Image::isSupportedSize(picture->width(), picture->height()));
        FUZZ_CHECK(picture->pixels().size() ==
                   picture->bytesPerRow() * static_cast<std::size_t>(picture->height()));

        // The cell size and place come from the picture, so that every size code is reached.
        const int code = static_cast<int>((picture->width() + picture->height()) % 4);
        const int cellWidth = kCellWidths[code];
        const int cellHeight = kCellHeights[code];
        const auto canvas =
            BitmapContext::create(kColumns * (cellWidth + kGap) + 2 * kBorder - kGap,
                                  kRows * (cellHeight + kGap) + 2 * kBorder - kGap);
        FUZZ_CHECK(canvas);
        const int index = picture->width() % (kRows * kColumns);
        const int row = index / kColumns;
        const int column = index % kColumns;
        const Rect cell{static_cast<double>(column * (cellWidth + kGap) + kBorder),
                        static_cast<double>((kRows - row - 1) * (cellHeight + kGap) + kBorder),
                        static_cast<double>(cellWidth), static_cast<double>(cellHeight)};
        FUZZ_CHECK(canvas->drawImage(*picture, cell));
        const Rect overhanging{-picture->width() / 2.0, canvas->height() - picture->height() / 2.0,
                               static_cast<double>(picture->width()),
                               static_cast<double>(picture->height())};
        FUZZ_CHECK(canvas->drawImage(*picture, overhanging));
        checkDecodesAtSize(encoder.encode(*canvas), canvas->width(), canvas->height());

        if (std::int64_t{picture->width()} * picture->height() <= kEncodedPixels)
            checkDecodesAtSize(encoder.encode(*picture), picture->width(), picture->height());
    }

    // The decoder goes on to the next frame whatever this input did to it.
    static const std::vector<std::uint8_t> sound = [] {
        const auto canvas = BitmapContext::create(16, 8);
        return JPEGEncoder().encode(*canvas);
    }();
    const std::optional<Image> next = decoder.decode(sound);
    FUZZ_CHECK(next && next->width() == 16 && next->height() == 8);
    return 0;
}
