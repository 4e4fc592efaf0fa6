// What a listing shows a person: names in natural order, short codec names, readable sizes and
// names cut to the table's width.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Host/Commands/CodecNames.h"
#include "Host/Commands/ElementTable.h"
#include "Host/Commands/NaturalOrder.h"
#include "Host/Pages/PictureSize.h"

namespace reelkeep {
namespace {

using platform::Value;

// The names are compared by less alone, so the expected list is the whole rule: digit runs count
// as numbers, and case and accents are put aside. No two names here are equal under that rule.
// That matters because std::sort is not stable and would leave equal names in either order.
TEST(NaturalOrder, NumbersByValueCaseAndAccentsAside) {
    std::vector<std::string> names = {"VID00012", "clip 10",  "Zebra", "av1 sample",
                                      "clip 2",   "Été 2019", "apple", "ete 2018",
                                      "clip 02b", "10",       "9"};
    // "clip 2" comes before "clip 02b" because 2 and 02 are the same number and the trailing b
    // decides, and "clip 10" follows because 10 is greater than 2. "Été 2019" follows "ete 2018"
    // on the year alone.
    std::sort(names.begin(), names.end(), NaturalOrder::less);
    EXPECT_EQ(names,
              (std::vector<std::string>{"9", "10", "apple", "av1 sample", "clip 2", "clip 02b",
                                        "clip 10", "ete 2018", "Été 2019", "VID00012", "Zebra"}));
    // A result of 0 means equal rank, not equal text, so compare must not be used to tell whether
    // two names are identical.
    EXPECT_EQ(NaturalOrder::compare(NaturalOrder::key("ÉTÉ"), NaturalOrder::key("ete")), 0);
    EXPECT_EQ(NaturalOrder::compare(NaturalOrder::key("take 007"), NaturalOrder::key("take 7")), 0);
    // Text that is no UTF-8 still sorts, by its bytes with ASCII letters folded.
    EXPECT_TRUE(NaturalOrder::less("A\xff", "b\xfe"));
}

TEST(CodecNames, ShortNamesFromEveryImportersWords) {
    struct Case {
        const char* stored;
        const char* shown;
    };
    // Several rows depend on which word wins when a stored name holds more than one: "MPEG-4 High
    // Efficiency AAC" must not stop at MPEG-4, "ATSC A/52B (AC-3, E-AC-3)" must not stop at AC-3,
    // and ADPCM must not be taken for PCM. A codec without a short name keeps its own words, up to
    // the first " / ".
    for (const Case& c : std::vector<Case>{
             {"H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10", "H.264"},
             {"h264", "H.264"},
             {"H.265 / HEVC (High Efficiency Video Coding)", "HEVC"},
             {"Alliance for Open Media AV1", "AV1"},
             {"Google VP9", "VP9"},
             {"MPEG-4 part 2", "MPEG-4"},
             {"Apple ProRes (iCodec Pro)", "ProRes"},
             {"DV (Digital Video)", "DV"},
             {"AAC (Advanced Audio Coding)", "AAC"},
             {"MPEG-4 High Efficiency AAC", "AAC"},
             {"ATSC A/52A (AC-3)", "AC-3"},
             {"ATSC A/52B (AC-3, E-AC-3)", "E-AC-3"},
             {"MP3 (MPEG audio layer 3)", "MP3"},
             {"MPEG-1/2, Layer 3 Audio", "MP3"},
             {"PCM signed 16-bit little-endian", "PCM"},
             {"pcm_s24le", "PCM"},
             {"Linear PCM", "PCM"},
             {"IMA 4:1 ADPCM", "ADPCM"},
             {"Opus (Opus Interactive Audio Codec)", "Opus"},
             {"None", ""},
             {"", ""},
             {"Unknown", "Unknown"},
             {"Sorenson Vector Quantizer 1 / Sorenson Video 1 / SVQ1",
              "Sorenson Vector Quantizer 1"},
         })
        EXPECT_EQ(CodecNames::shortName(c.stored), c.shown) << c.stored;
}

TEST(ElementTable, SizesReadWidthsAndCuts) {
    EXPECT_EQ(ElementTable::readableSize(Value::integer(0)), "0 bytes");
    EXPECT_EQ(ElementTable::readableSize(Value::integer(999)), "999 bytes");
    EXPECT_EQ(ElementTable::readableSize(Value::integer(1234)), "1.2 kB");
    // This row tells steps of 1000 from steps of 1024: 1234567890 / 1000³ rounds to 1.2, while
    // dividing by 1024³ would round to 1.1. The kB row gives 1.2 either way.
    EXPECT_EQ(ElementTable::readableSize(Value::integer(1234567890)), "1.2 GB");
    // A value that is not there shows as nothing, so it can't be mistaken for a size of 0 bytes.
    EXPECT_EQ(ElementTable::readableSize(Value()), "");

    // Width counts columns, not bytes: this text takes 5 bytes in UTF-8 but 3 columns.
    EXPECT_EQ(ElementTable::displayWidth("Été"), 3u);
    EXPECT_EQ(ElementTable::displayWidth("E\u0301te\u0301"), 3u) << "combining accents";
    EXPECT_EQ(ElementTable::displayWidth("夏の海"), 6u) << "wide characters";
    EXPECT_EQ(ElementTable::cut("short", 40), "short");
    const std::string cut = ElementTable::cut(std::string(50, 'x'), 40);
    EXPECT_EQ(ElementTable::displayWidth(cut), 40u);
    // The ellipsis takes one of the 40 columns, so 39 of the 50 letters stay.
    EXPECT_EQ(cut, std::string(39, 'x') + "…");
    // A wide character that would pass the edge is left out whole.
    EXPECT_EQ(ElementTable::cut("ab夏の海", 5), "ab夏…");
}

TEST(PictureSize, TheFrameHeaderOfAJPEG) {
    // SOI, an APP0 segment of 4 bytes, then SOF0: 8 bits, 90 high, 160 wide.
    const std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x00, 0x00, 0xFF,
                                            0xC0, 0x00, 0x11, 0x08, 0x00, 0x5A, 0x00, 0xA0, 0x03};
    // The APP0 length of 4 counts its own two bytes, so SOF0 starts at offset 8, with the height
    // at offset 13 (0x005A = 90) and the width at 15 (0x00A0 = 160). SOF0 claims 17 bytes but the
    // data ends sooner, so the size must be found without the whole segment.
    const auto size = PictureSize::ofJPEG(jpeg);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 160);
    EXPECT_EQ(size->height, 90);
    // Twelve bytes end right after the length of SOF0, before the height and width, so there is no
    // size to give.
    EXPECT_FALSE(PictureSize::ofJPEG(std::vector<std::uint8_t>(jpeg.begin(), jpeg.begin() + 12)));
    EXPECT_FALSE(PictureSize::ofJPEG(std::vector<std::uint8_t>{'n', 'o', 'p', 'e'}));
}

}  // namespace
}  // namespace reelkeep
