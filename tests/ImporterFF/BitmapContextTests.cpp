/*
 * Draws small pictures made in memory onto fresh canvases and reads the result back pixel by
 * pixel, to pin down creation limits, placing, scaling, clipping, blending and copying. Rectangles
 * given to drawImage count y from the bottom edge, while pixelAt and the expected regions count
 * from the top, so a rectangle's top row is canvas height - y - height. A shared template compares
 * the whole canvas with an expected region, which catches stray pixels as well as missing ones.
 * The tests share no state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "ImporterFF/classes/BitmapContext.h"
#include "tests/ImporterFF/ImagingTestSupport.h"

namespace reelkeep {
namespace {

using test::ARGB;
using test::pixelAt;

// Every pixel of the canvas inside [left, right) × [top, bottom) in image coordinates (from
// the top-left corner) matches inside(), and every other byte of the canvas is zero.
template <class Inside>
void expectOnlyRegionDrawn(const BitmapContext& canvas, int left, int top, int right, int bottom,
                           Inside inside, int tolerance = 0) {
    // Counts the mismatched pixels of the whole canvas, though the loop reports just the first
    // five; a wholly wrong 810 by 369 canvas would otherwise print 298,890 failures.
    int wrong = 0;
    for (int y = 0; y < canvas.height(); ++y) {
        for (int x = 0; x < canvas.width(); ++x) {
            const bool in = x >= left && x < right && y >= top && y < bottom;
            // inside() gets coordinates relative to the region's own corner, so a source picture
            // can be looked up directly wherever it was drawn. A default ARGB has all four
            // channels at zero.
            const ARGB expected = in ? inside(x - left, y - top) : ARGB{};
            const ARGB actual = pixelAt(canvas, x, y);
            // The order of the two conditions matters: ++wrong runs for a mismatched pixel alone,
            // and the limit of five silences the message without stopping the count.
            if (!test::near(actual, expected, tolerance) && ++wrong <= 5) {
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << actual << ", expected "
                              << expected;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(BitmapContext, StartsAsTransparentBlack) {
    const auto canvas = BitmapContext::create(810, 369);
    ASSERT_TRUE(canvas);
    EXPECT_EQ(canvas->width(), 810);
    EXPECT_EQ(canvas->height(), 369);
    EXPECT_GE(canvas->bytesPerRow(), 810u * 4);
    // The size is checked before the loop so that the loop is known to cover any padding at the
    // row ends too, not just the 3240 bytes of pixels in each row.
    ASSERT_EQ(canvas->pixels().size(), canvas->bytesPerRow() * 369);
    for (const std::uint8_t byte : canvas->pixels()) ASSERT_EQ(byte, 0);
}

TEST(BitmapContext, RefusesSizesItCannotHold) {
    // The sides are 64-bit so that the huge value arrives uncut. 40000 by 40000 passes the limit
    // of 65535 on each side but needs 6.4 GB at four bytes a pixel, so it takes a bound on the
    // product to refuse it. The 10 by 9 case is a grid of 5 columns and 4 rows with empty cells: 5
    // * (0 + 1) + 5 and 4 * (0 + 1) + 5.
    const struct {
        const char* label;
        std::int64_t width, height;
        bool made;
    } cases[] = {
        {"zero width", 0, 10, false},
        {"zero height", 10, 0, false},
        {"negative width", -1, 10, false},
        {"negative height", 10, -5, false},
        {"wider than a JPEG can state", 65536, 1, false},
        {"higher than a JPEG can state", 1, 65536, false},
        {"beyond the memory bound", 40000, 40000, false},
        {"a wrapped unsigned size", std::numeric_limits<std::int64_t>::max(), 1, false},
        {"smallest", 1, 1, true},
        {"widest a JPEG can state", 65535, 1, true},
        {"storyboard of size code 0 (cells of 0 by 0)", 10, 9, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BitmapContext::create(c.width, c.height) != nullptr, c.made) << c.label;
    }
}

// A storyboard grid: a solid frame drawn into cell k lands, in image coordinates, with its
// top-left pixel at the expected place; border, gaps and other cells stay zero.
TEST(BitmapContext, DrawsIntoStoryboardCellCountedFromBottomLeft) {
    const struct {
        const char* label;
        int rows, columns, cellWidth, cellHeight, cell;
        int expectedLeft, expectedTop;  // image coordinates, top-left origin
    } cases[] = {
        {"4x5 size code 2, cell 6", 4, 5, 160, 90, 6, 164, 94},
        {"4x5 size code 1, cell 6", 4, 5, 128, 72, 6, 132, 76},
        {"4x5 size code 2, first cell", 4, 5, 160, 90, 0, 3, 3},
        {"4x5 size code 2, first of row 2", 4, 5, 160, 90, 5, 3, 94},
        {"4x5 size code 2, last cell", 4, 5, 160, 90, 19, 647, 276},
        {"1x1 size code 4", 1, 1, 224, 126, 0, 3, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each cell takes one extra pixel for the gap, and 5 more go to the borders: 5 columns of
        // 160 give 5 * 161 + 5 = 810, and 4 rows of 90 give 4 * 91 + 5 = 369.
        const auto canvas = BitmapContext::create(c.columns * (c.cellWidth + 1) + 5,
                                                  c.rows * (c.cellHeight + 1) + 5);
        ASSERT_TRUE(canvas);
        // Cells are numbered along the top row first, so this row counts from the top and has to
        // be turned over for the rectangle's y below.
        const int r = c.cell / c.columns;
        const int col = c.cell % c.columns;
        // Cell 6 of the 4 by 5 grid is row 1, column 1: x = 161 + 3 = 164 and y = (4 - 1 - 1) * 91
        // + 3 = 185 from the bottom. Seen from the top that is 369 - 185 - 90 = 94, the
        // expectedTop in the table.
        const Rect cell{static_cast<double>(col * (c.cellWidth + 1) + 3),
                        static_cast<double>((c.rows - r - 1) * (c.cellHeight + 1) + 3),
                        static_cast<double>(c.cellWidth), static_cast<double>(c.cellHeight)};
        ASSERT_TRUE(
            canvas->drawImage(test::solidImage(c.cellWidth, c.cellHeight, 200, 100, 50), cell));
        expectOnlyRegionDrawn(*canvas, c.expectedLeft, c.expectedTop, c.expectedLeft + c.cellWidth,
                              c.expectedTop + c.cellHeight, [](int, int) {
                                  return ARGB{255, 200, 100, 50};
                              });
    }
}

// A picture of the rectangle's own size is copied byte for byte, the right way up.
TEST(BitmapContext, DrawsAPictureOfTheCellSizeUnchanged) {
    // This is the canvas of a single 160 by 90 cell. The margin of 3 is the same above and below
    // (96 - 3 - 90 = 3), so the region has the same numbers in both coordinate systems.
    const auto canvas = BitmapContext::create(166, 96);
    ASSERT_TRUE(canvas);
    // Neighbouring pixels differ in this picture, so a shift by one pixel or a flip shows up,
    // which a solid picture would hide.
    const Image frame = test::patternImage(160, 90);
    ASSERT_TRUE(canvas->drawImage(frame, Rect{3, 3, 160, 90}));
    expectOnlyRegionDrawn(*canvas, 3, 3, 163, 93,
                          [&](int x, int y) { return pixelAt(frame, x, y); });
}

// Scaling fills the rectangle exactly, keeps the picture upright and keeps its colours.
TEST(BitmapContext, ScalesAPictureToFillTheRectangle) {
    // 2 by 2: red top-left, green top-right, blue bottom-left, white bottom-right.
    const std::uint8_t quad[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    const auto tiny = Image::fromPixels(2, 2, Image::PixelLayout::RGB, quad, 6);
    ASSERT_TRUE(tiny);

    // The expected edges are the rectangle's edges rounded to the nearest pixel, not its rounded
    // size. In the fractional case x runs from 1.4 to 10.6 and becomes 1 to 11, while the rows run
    // from 64 - 7.4 = 56.6 to 64 - 2.6 = 61.4 and become 57 to 61: a height of 4.8 fills 4 rows.
    const struct {
        const char* label;
        Image picture;
        Rect rect;                     // drawing coordinates on a 64 by 64 canvas
        int left, top, right, bottom;  // where it must land, image coordinates
    } cases[] = {
        {"2x2 up to 40x30", *tiny, Rect{10, 20, 40, 30}, 10, 14, 50, 44},
        {"solid 2x2 up to 37x23", test::solidImage(2, 2, 30, 160, 220), Rect{5, 5, 37, 23}, 5, 36,
         42, 59},
        {"solid 320x180 down to 16x9", test::solidImage(320, 180, 30, 160, 220), Rect{0, 0, 16, 9},
         0, 55, 16, 64},
        {"solid 7x3 to a fractional rectangle", test::solidImage(7, 3, 30, 160, 220),
         Rect{1.4, 2.6, 9.2, 4.8}, 1, 57, 11, 61},
        // Shrinks by 100 times, which libswscale refuses to make in one pass for so few pixels.
        {"solid 6000x1 to 60x40", test::solidImage(6000, 1, 30, 160, 220), Rect{0, 0, 60, 40}, 0,
         24, 60, 64},
        {"solid 1x6000 to 40x60", test::solidImage(1, 6000, 30, 160, 220), Rect{0, 0, 40, 60}, 0, 4,
         40, 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto canvas = BitmapContext::create(64, 64);
        ASSERT_TRUE(canvas);
        ASSERT_TRUE(canvas->drawImage(c.picture, c.rect));
        // Inside: opaque everywhere; a solid picture keeps its colour within one step.
        const ARGB solid = pixelAt(c.picture, 0, 0);
        // Comparing the first and the last pixel is enough for this table: the solid pictures
        // agree there, and the 2 by 2 picture has red against white.
        const bool isSolid =
            pixelAt(c.picture, c.picture.width() - 1, c.picture.height() - 1) == solid;
        // For the four-colour picture the callback returns the canvas's own pixel, so inside the
        // region the comparison holds by itself and just the surroundings are tested. Its colours
        // are checked at the corners after the loop.
        expectOnlyRegionDrawn(
            *canvas, c.left, c.top, c.right, c.bottom,
            [&](int x, int y) { return isSolid ? solid : pixelAt(*canvas, x + c.left, y + c.top); },
            1);
        // Alpha is compared exactly here, because the tolerance of 1 above would let an edge pixel
        // with alpha 254 pass.
        for (int y = c.top; y < c.bottom; ++y) {
            for (int x = c.left; x < c.right; ++x) ASSERT_EQ(pixelAt(*canvas, x, y).a, 255);
        }
    }

    // The four-colour picture keeps its corners where they were: not flipped by the
    // bottom-left drawing origin.
    const auto canvas = BitmapContext::create(64, 64);
    // The rectangle covers columns 10 to 49 and rows 14 to 43, since 64 - 20 - 30 = 14. The
    // samples below are the outermost pixels of that area; a vertical flip would put blue at (10,
    // 14) where red belongs.
    ASSERT_TRUE(canvas->drawImage(*tiny, Rect{10, 20, 40, 30}));
    EXPECT_TRUE(test::near(pixelAt(*canvas, 10, 14), {255, 255, 0, 0}, 3))
        << pixelAt(*canvas, 10, 14);
    EXPECT_TRUE(test::near(pixelAt(*canvas, 49, 14), {255, 0, 255, 0}, 3))
        << pixelAt(*canvas, 49, 14);
    EXPECT_TRUE(test::near(pixelAt(*canvas, 10, 43), {255, 0, 0, 255}, 3))
        << pixelAt(*canvas, 10, 43);
    EXPECT_TRUE(test::near(pixelAt(*canvas, 49, 43), {255, 255, 255, 255}, 3))
        << pixelAt(*canvas, 49, 43);
}

TEST(BitmapContext, ClipsToTheCanvas) {
    // A rectangle at (-10, -10) of size 20 reaches 10 pixels into the canvas from the bottom-left,
    // which is rows 6 to 15 from the top. For the last two cases the region is empty, so the whole
    // canvas must stay zero.
    const struct {
        const char* label;
        Rect rect;                     // drawing coordinates on a 16 by 16 canvas
        int left, top, right, bottom;  // what shows, image coordinates
    } cases[] = {
        {"over the bottom-left corner", Rect{-10, -10, 20, 20}, 0, 6, 10, 16},
        {"over the top-right corner", Rect{12, 13, 20, 20}, 12, 0, 16, 3},
        {"larger than the canvas", Rect{-5, -5, 30, 30}, 0, 0, 16, 16},
        {"wholly outside", Rect{100, 100, 20, 20}, 0, 0, 0, 0},
        {"no area", Rect{4, 4, 0, 8}, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto canvas = BitmapContext::create(16, 16);
        ASSERT_TRUE(canvas);
        // Drawing nothing still counts as success: a rectangle off the canvas or without area
        // returns true, unlike the refused input in the next test.
        EXPECT_TRUE(canvas->drawImage(test::solidImage(20, 20, 9, 99, 199), c.rect));
        expectOnlyRegionDrawn(
            *canvas, c.left, c.top, c.right, c.bottom,
            [](int, int) {
                return ARGB{255, 9, 99, 199};
            },
            1);
    }
}

TEST(BitmapContext, RefusesWhatItCannotDraw) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // Moving the picture out leaves this object empty, and the first case draws it on purpose. The
    // other cases use the picture that was taken, so the rectangle alone can be the reason for
    // their refusal.
    Image movedFrom = test::solidImage(4, 4, 1, 2, 3);
    const Image taken = std::move(movedFrom);
    const struct {
        const char* label;
        // A reference, so that the table refers to the moved-from object itself; both pictures are
        // declared before the table and outlive it.
        const Image& picture;
        Rect rect;
    } cases[] = {
        {"an empty (moved-from) picture", movedFrom, Rect{0, 0, 4, 4}},
        {"a NaN origin", taken, Rect{nan, 0, 4, 4}},
        {"an infinite width", taken, Rect{0, 0, infinity, 4}},
        {"a rectangle larger than any picture", taken, Rect{0, 0, 1e7, 4}},
    };
    for (const auto& c : cases) {
        const auto canvas = BitmapContext::create(8, 8);
        ASSERT_TRUE(canvas);
        EXPECT_FALSE(canvas->drawImage(c.picture, c.rect)) << c.label;
        // A refusal must come before any pixel is written, so the canvas is still all zero.
        for (const std::uint8_t byte : canvas->pixels()) ASSERT_EQ(byte, 0) << c.label;
    }
}

// A picture with transparency is laid over what is there (source-over).
TEST(BitmapContext, BlendsTranslucentPicturesOver) {
    const auto canvas = BitmapContext::create(4, 4);
    ASSERT_TRUE(canvas->drawImage(test::solidImage(4, 4, 0, 0, 255), Rect{0, 0, 4, 4}));
    // Straight-alpha red at alpha 128, over the left half only.
    std::vector<std::uint8_t> argb;
    // Eight pixels of four bytes, alpha first, for a picture 2 wide and 4 high; its rows are
    // therefore 8 bytes apart.
    for (int i = 0; i < 2 * 4; ++i) argb.insert(argb.end(), {128, 255, 0, 0});
    const auto red = Image::fromPixels(2, 4, Image::PixelLayout::ARGB, argb, 8);
    ASSERT_TRUE(red);
    EXPECT_FALSE(red->isOpaque());
    ASSERT_TRUE(canvas->drawImage(*red, Rect{0, 0, 2, 4}));
    for (int y = 0; y < 4; ++y) {
        // Source-over adds the red scaled by its alpha, 255 * 128 / 255 = 128, to the blue scaled
        // by what is left, 255 * 127 / 255 = 127. The canvas stays opaque.
        EXPECT_TRUE(test::near(pixelAt(*canvas, 0, y), {255, 128, 0, 127}, 1))
            << pixelAt(*canvas, 0, y);
        EXPECT_EQ(pixelAt(*canvas, 3, y), (ARGB{255, 0, 0, 255}));
    }
}

TEST(BitmapContext, SnapshotIsACopyOfTheMomentsContent) {
    const auto canvas = BitmapContext::create(20, 10);
    // On a canvas 10 high this square covers rows 0 to 4, the top-left corner. The later one, at x
    // 15 and y 0, covers the bottom-right corner, so the two do not touch.
    ASSERT_TRUE(canvas->drawImage(test::solidImage(5, 5, 10, 20, 30), Rect{0, 5, 5, 5}));
    const auto before = canvas->snapshot();
    ASSERT_TRUE(before);
    ASSERT_TRUE(canvas->drawImage(test::solidImage(5, 5, 40, 50, 60), Rect{15, 0, 5, 5}));

    EXPECT_EQ(before->width(), 20);
    EXPECT_EQ(before->height(), 10);
    EXPECT_EQ(pixelAt(*before, 0, 0), (ARGB{255, 10, 20, 30}));
    // The second square was drawn after the snapshot, so this pixel is still empty in the copy
    // although the canvas has it by now.
    EXPECT_EQ(pixelAt(*before, 19, 9), ARGB{});
    EXPECT_EQ(pixelAt(*canvas, 19, 9), (ARGB{255, 40, 50, 60}));
}

}  // namespace
}  // namespace reelkeep
