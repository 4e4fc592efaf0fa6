/*
 * Feeds hand-made byte rows to Image::fromPixels and checks both what it stores and what it
 * refuses. Whatever the input layout, pixels come back as premultiplied ARGB, read with pixelAt.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ImporterFF/classes/Image.h"
#include "tests/ImporterFF/ImagingTestSupport.h"

namespace reelkeep {
namespace {

using test::ARGB;
using test::pixelAt;

// Raw frames of each layout become premultiplied ARGB; rows are read bytesPerRow apart.
TEST(Image, TakesRawPixelsInEachLayout) {
    // Premultiplying scales each colour by alpha / 255: with alpha 128, 200 becomes 100, 100
    // becomes 50 and 50 becomes 25. At alpha 0 the colour vanishes entirely.
    const struct {
        const char* label;
        Image::PixelLayout layout;
        std::vector<std::uint8_t> row;  // two pixels, then two bytes of row padding
        ARGB first, second;
        bool opaque;
    } cases[] = {
        {"RGB",
         Image::PixelLayout::RGB,
         {10, 20, 30, 40, 50, 60, 0xEE, 0xEE},
         {255, 10, 20, 30},
         {255, 40, 50, 60},
         true},
        {"straight ARGB is premultiplied",
         Image::PixelLayout::ARGB,
         {128, 200, 100, 50, 0, 255, 255, 255, 0xEE, 0xEE},
         {128, 100, 50, 25},
         {0, 0, 0, 0},
         false},
        {"premultiplied ARGB as it is",
         Image::PixelLayout::ARGBPremultiplied,
         {255, 1, 2, 3, 64, 60, 50, 40, 0xEE, 0xEE},
         {255, 1, 2, 3},
         {64, 60, 50, 40},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The same row twice, padding included. Reading the second row without regard to the
        // stride would start inside the 0xEE bytes and give wrong colours.
        std::vector<std::uint8_t> rows = c.row;
        rows.insert(rows.end(), c.row.begin(), c.row.end());
        const auto image = Image::fromPixels(2, 2, c.layout, rows, c.row.size());
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width(), 2);
        EXPECT_EQ(image->height(), 2);
        EXPECT_EQ(image->isOpaque(), c.opaque);
        EXPECT_EQ(pixelAt(*image, 0, 0), c.first);
        EXPECT_EQ(pixelAt(*image, 1, 0), c.second);
        EXPECT_EQ(pixelAt(*image, 0, 1), c.first);
        EXPECT_EQ(pixelAt(*image, 1, 1), c.second);
    }
}

TEST(Image, RefusesRawPixelsThatDoNotFit) {
    const std::vector<std::uint8_t> bytes(4 * 20, 0xFF);
    // Four ARGB pixels need 16 bytes, so a stride of 15 is too short, and four such rows need 64
    // bytes, so 63 is one too few. With a stride of SIZE_MAX / 2 the offset of the last row wraps
    // around, so a plain product could look small enough to fit.
    const struct {
        const char* label;
        int width, height;
        std::size_t bytesPerRow, available;
    } cases[] = {
        {"zero width", 0, 4, 16, 64},
        {"negative height", 4, -1, 16, 64},
        {"row shorter than its pixels", 4, 4, 15, 64},
        {"buffer one byte short", 4, 4, 16, 63},
        {"a stride that would overflow", 4, 4, SIZE_MAX / 2, 64},
        {"wider than a JPEG can state", 65536, 1, 65536 * 4, 64},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(Image::fromPixels(c.width, c.height, Image::PixelLayout::ARGBPremultiplied,
                                       std::span(bytes).first(c.available), c.bytesPerRow))
            << c.label;
    }
    // The last row needs only its pixels.
    EXPECT_TRUE(Image::fromPixels(4, 4, Image::PixelLayout::ARGBPremultiplied,
                                  std::span(bytes).first(3 * 20 + 16), 20));
}

}  // namespace
}  // namespace reelkeep
