/*
 * Checks JPEG writing and reading by sending drawn canvases and test pictures through the encoder
 * and comparing what the decoder gives back. Since the format is lossy, decoded pixels are
 * compared within a tolerance, while header facts are read straight from the bytes through
 * markerOffset. That helper also finds the places where later tests patch or damage a good file.
 * Several tests keep one decoder for a whole run of inputs, so anything left over from one picture
 * would show in the next.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ImporterFF/classes/BitmapContext.h"
#include "ImporterFF/classes/Image.h"
#include "ImporterFF/classes/JPEGDecoder.h"
#include "ImporterFF/classes/JPEGEncoder.h"
#include "tests/ImporterFF/ImagingTestSupport.h"

namespace reelkeep {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::ARGB;
using test::pixelAt;

// Offset of the first marker segment with this code (FF code) before the scan, or npos.
std::size_t markerOffset(const Bytes& jpeg, std::uint8_t code) {
    // Walks from segment to segment. A segment's length counts its own two bytes but not the two
    // of the marker, so a segment at 2 with length 16 leads to 2 + 2 + 16 = 20.
    std::size_t at = 2;  // after SOI
    // The bound keeps the marker and both length bytes inside the data, so a cut file ends the
    // walk instead of being read past its end.
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        // Tested before the stop at the scan, so the start of scan itself can be asked for as
        // well.
        if (jpeg[at + 1] == code) return at;
        if (jpeg[at + 1] == 0xDA) break;  // start of scan: entropy data follows
        at += 2 + (jpeg[at + 2] << 8 | jpeg[at + 3]);
    }
    return std::string::npos;
}

// The 4 rows x 5 columns storyboard of size code 2, each cell a solid colour of its own.
struct Storyboard {
    // Each channel stays within 0 to 255 for cells 0 to 19: cell 19 gives red 230, green 59 and
    // blue 1007 % 256 = 239.
    static ARGB colour(int cell) {
        return {255, 40 + cell * 10, 230 - cell * 9, (cell * 53) % 256};
    }
    // Five cells of 160 with 4 gaps of 1 and borders of 3 make 810; four of 90 with 3 gaps and the
    // same borders make 369.
    std::unique_ptr<BitmapContext> canvas = BitmapContext::create(810, 369);
    Storyboard() {
        for (int i = 0; i < 20; ++i) {
            const ARGB c = colour(i);
            // The canvas counts y from the bottom, while cells are numbered from the top. Cell 0
            // gets y = 3 * 91 + 3 = 276 and reaches up to 366, which is 3 below the top edge.
            const Rect cell{(i % 5) * 161.0 + 3, (4 - i / 5 - 1) * 91.0 + 3, 160, 90};
            EXPECT_TRUE(canvas->drawImage(test::solidImage(160, 90, c.r, c.g, c.b), cell));
        }
    }
};

TEST(JPEG, EncodeThenDecodeKeepsSizeAndColours) {
    const Storyboard storyboard;
    const Bytes jpeg = JPEGEncoder().encode(storyboard.canvas->snapshot());
    ASSERT_GT(jpeg.size(), 4u);
    EXPECT_EQ(JPEGEncoder().encode(*storyboard.canvas), jpeg) << "canvas encoded in place";

    // One complete baseline file, chroma subsampled 4:2:0.
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);
    // 0xC0 marks a baseline frame header and 0xC2 a progressive one, so the first must be present
    // and the second absent.
    const std::size_t frame = markerOffset(jpeg, 0xC0);
    ASSERT_NE(frame, std::string::npos) << "no baseline frame header";
    EXPECT_EQ(markerOffset(jpeg, 0xC2), std::string::npos);
    // Before this byte come the marker (2), length (2), precision (1), height (2), width (2),
    // component count (1) and the first component's id (1), 11 in all. 0x22 means a factor of 2
    // both across and down.
    EXPECT_EQ(jpeg[frame + 11], 0x22) << "luma sampling factors";

    const auto decoded = Image::decodeJPEG(jpeg);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width(), 810);
    EXPECT_EQ(decoded->height(), 369);
    EXPECT_TRUE(decoded->isOpaque());
    for (int i = 0; i < 20; ++i) {
        // Samples the middle of each cell, counting y from the top this time. Cell 19 is read at x
        // = 727, y = 321, far from the edges where neighbouring colours blend.
        const int x = (i % 5) * 161 + 3 + 80;
        const int y = (i / 5) * 91 + 3 + 45;
        EXPECT_TRUE(test::near(pixelAt(*decoded, x, y), Storyboard::colour(i), 6))
            << "cell " << i << ": " << pixelAt(*decoded, x, y);
    }
}

TEST(JPEG, TransparentBlackEncodesAsBlack) {
    // Nothing is drawn, so the pixels keep alpha 0. JPEG stores no alpha, so they must come back
    // as opaque black.
    const auto canvas = BitmapContext::create(64, 32);
    const auto decoded = Image::decodeJPEG(JPEGEncoder().encode(canvas->snapshot()));
    ASSERT_TRUE(decoded);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 64; ++x) {
            ASSERT_TRUE(test::near(pixelAt(*decoded, x, y), {255, 0, 0, 0}, 1))
                << "(" << x << ", " << y << "): " << pixelAt(*decoded, x, y);
        }
    }
}

TEST(JPEG, NoPictureEncodesAsEmptyData) {
    JPEGEncoder encoder;
    EXPECT_TRUE(encoder.encode(std::optional<Image>{}).empty());
    Image picture = test::solidImage(8, 8, 1, 2, 3);
    // The move leaves the first picture without pixels while the new one holds them, so one
    // encodes to nothing and the other does not.
    const Image taken = std::move(picture);
    EXPECT_TRUE(encoder.encode(picture).empty()) << "moved-from picture";
    EXPECT_FALSE(encoder.encode(taken).empty());
    // A side beyond what libjpeg writes.
    const auto wide = BitmapContext::create(65501, 1);
    // The canvas itself can be made at this width, so the empty result below comes from the
    // encoder.
    ASSERT_TRUE(wide);
    EXPECT_TRUE(encoder.encode(wide->snapshot()).empty());
}

TEST(JPEG, EncodesAtQualityOneHalfUnlessTold) {
    const Image picture = test::patternImage(160, 90);
    JPEGEncoder encoder;
    const Bytes standard = encoder.encode(picture);
    // The same bytes show that the default quality is 0.5; the sizes at 1.0 and 0.0 show that the
    // argument has an effect.
    EXPECT_EQ(standard, encoder.encode(picture, 0.5));
    EXPECT_LT(standard.size(), encoder.encode(picture, 1.0).size());
    EXPECT_GT(standard.size(), encoder.encode(picture, 0.0).size());
}

TEST(JPEG, BytesThatHoldNoWholePictureDecodeToNothing) {
    const Bytes good = JPEGEncoder().encode(test::patternImage(160, 90));
    ASSERT_FALSE(good.empty());
    const std::size_t frame = markerOffset(good, 0xC0);
    ASSERT_NE(frame, std::string::npos);

    // Returns a copy of the good file with another size in its frame header. Height comes first,
    // then width, each with the high byte first: a width of 160 is stored as 0x00, 0xA0.
    const auto withSize = [&](int width, int height) {
        Bytes patched = good;
        patched[frame + 5] = static_cast<std::uint8_t>(height >> 8);
        patched[frame + 6] = static_cast<std::uint8_t>(height);
        patched[frame + 7] = static_cast<std::uint8_t>(width >> 8);
        patched[frame + 8] = static_cast<std::uint8_t>(width);
        return patched;
    };
    const std::string text = "this is not a JPEG file at all";
    const struct {
        const char* label;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"text", Bytes(text.begin(), text.end())},
        {"start marker only", {0xFF, 0xD8}},
        {"cut inside the header", Bytes(good.begin(), good.begin() + 100)},
        {"cut in half", Bytes(good.begin(), good.begin() + good.size() / 2)},
        {"a size beyond the memory bound", withSize(65535, 65535)},
        {"a height of zero", withSize(160, 0)},
        {"a PNG signature", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0}},
    };
    // One decoder takes all the bad inputs in turn, so each failure must leave it fit for the next
    // call.
    JPEGDecoder decoder;
    for (const auto& c : cases) {
        EXPECT_FALSE(decoder.decode(c.bytes)) << c.label;
        EXPECT_FALSE(decoder.lastError().empty()) << c.label;
    }
    // The same decoder still decodes after all those failures.
    const auto picture = decoder.decode(good);
    ASSERT_TRUE(picture) << decoder.lastError();
    EXPECT_EQ(picture->width(), 160);
    // A success clears the error that the last failure left.
    EXPECT_TRUE(decoder.lastError().empty());
}

// Damage that the decoder gets past with a warning still gives the whole picture.
TEST(JPEG, SlightlyDamagedFilesStillDecode) {
    const Image original = test::patternImage(160, 90);
    const Bytes good = JPEGEncoder().encode(original);
    const std::size_t scan = markerOffset(good, 0xDA);
    ASSERT_NE(scan, std::string::npos);

    Bytes strayBeforeScan = good;
    // Puts the zeros between the last header segment and the scan marker, where a reader has to
    // skip ahead to find the marker.
    strayBeforeScan.insert(strayBeforeScan.begin() + static_cast<std::ptrdiff_t>(scan), {0, 0, 0});
    Bytes strayBeforeEnd = good;
    // The last two bytes are the end marker, so the stray ones land at the very end of the scan
    // data.
    strayBeforeEnd.insert(strayBeforeEnd.end() - 2, {0x12, 0x34});
    Bytes trailing = good;
    trailing.insert(trailing.end(), {0xDE, 0xAD, 0xBE, 0xEF});
    const struct {
        const char* label;
        const Bytes& bytes;
    } cases[] = {
        {"stray bytes before the scan", strayBeforeScan},
        {"stray bytes before the end marker", strayBeforeEnd},
        {"bytes after the end marker", trailing},
    };
    // The damaged files are compared with the good file's decoding, not with the original picture,
    // so compression loss plays no part.
    const auto reference = Image::decodeJPEG(good);
    ASSERT_TRUE(reference);
    JPEGDecoder decoder;
    for (const auto& c : cases) {
        const auto picture = decoder.decode(c.bytes);
        ASSERT_TRUE(picture) << c.label << ": " << decoder.lastError();
        EXPECT_EQ(picture->width(), 160) << c.label;
        EXPECT_EQ(picture->height(), 90) << c.label;
        // This pixel lies near the bottom right corner, late in the scan, so a picture that broke
        // off early would differ here.
        EXPECT_TRUE(test::near(pixelAt(*picture, 150, 80), pixelAt(*reference, 150, 80), 2))
            << c.label;
    }
}

// What ffmpeg's mjpeg encoder writes, in the pixel formats it may choose.
TEST(JPEG, DecodesFFmpegPictures) {
    if (!test::haveFFmpeg()) GTEST_SKIP() << "no " << test::kFFmpeg;
    // The formats differ in how much colour they keep, down to gray with none. Heights such as 90
    // and 1080 are not multiples of 16, so rows that only pad the last blocks must not appear.
    const struct {
        const char* pixelFormat;
        int width, height;
    } cases[] = {
        {"yuvj420p", 160, 90}, {"yuvj422p", 160, 90},    {"yuvj444p", 128, 72},
        {"gray", 224, 126},    {"yuvj420p", 1920, 1080},
    };
    JPEGDecoder decoder;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pixelFormat) + " " + std::to_string(c.width));
        const Bytes jpeg = test::ffmpegJPEG(c.width, c.height, c.pixelFormat);
        ASSERT_FALSE(jpeg.empty());
        const auto picture = decoder.decode(jpeg);
        ASSERT_TRUE(picture) << decoder.lastError();
        EXPECT_EQ(picture->width(), c.width);
        EXPECT_EQ(picture->height(), c.height);
        EXPECT_TRUE(picture->isOpaque());
        EXPECT_NE(pixelAt(*picture, 0, 0), pixelAt(*picture, c.width / 2, c.height / 2))
            << "the test pattern is not uniform";
    }
}

// The scale is measured against the picture as fitted inside the box, not against both sides of
// the box. 1080 x 1920 fits 320 x 180 at 180 / 1920, about 0.094, so 1/8 is enough and gives 135 x
// 240, although 135 is narrower than the box.
TEST(JPEG, DecodingToCoverABoxTakesTheSmallestScaleThatStillCoversIt) {
    struct Case {
        int width, height, boxWidth, boxHeight, decodedWidth, decodedHeight;
    };
    const std::vector<Case> cases = {
        {1920, 1080, 320, 180, 480, 270},  // 1/4: 1/8 would give 240 x 135
        {640, 360, 320, 180, 320, 180},    // 1/2, exactly the box
        {1080, 1920, 320, 180, 135, 240},  // upright: fits by its height
        {200, 100, 320, 180, 200, 100},    // smaller than the box: whole
        {1920, 1080, 0, 0, 1920, 1080},    // no box: whole
    };
    JPEGDecoder decoder;
    for (const Case& c : cases) {
        const Bytes jpeg = JPEGEncoder().encode(test::solidImage(c.width, c.height, 200, 40, 40));
        const auto picture = decoder.decodeToCover(jpeg, c.boxWidth, c.boxHeight);
        ASSERT_TRUE(picture) << c.width << "x" << c.height;
        EXPECT_EQ(picture->width(), c.decodedWidth) << c.width << "x" << c.height;
        EXPECT_EQ(picture->height(), c.decodedHeight) << c.width << "x" << c.height;
        // A solid colour survives any scale, so the middle pixel checks the scaled decoding
        // without a reference picture.
        EXPECT_TRUE(test::near(pixelAt(*picture, picture->width() / 2, picture->height() / 2),
                               {255, 200, 40, 40}, 8));
    }
}

}  // namespace
}  // namespace reelkeep
