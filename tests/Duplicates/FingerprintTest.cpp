/*
 * Checks, from single drawn pictures up to whole storyboards, that altered copies count as the
 * same and other videos do not. The hash tests draw grey scenes and measure how far apart their
 * hashes are. The comparison tests skip pictures and build fingerprints from computed 64-bit
 * values, so that a threshold can be approached from both sides. The last test joins the stages:
 * scenes become a storyboard, then a JPEG, then a fingerprint whose cells are held against hashes
 * of the same scenes drawn directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Host/Duplicates/PerceptualHash.h"
#include "Host/Duplicates/StoryboardFingerprinter.h"
#include "Host/Duplicates/VideoFingerprint.h"
#include "ImporterFF/classes/JPEGEncoder.h"
#include "tests/Duplicates/Pictures.h"

namespace reelkeep {
namespace {

using test::Grey;
using test::letterboxed;
using test::scene;

// The width is passed as the row length too, since a Grey holds its rows without padding.
std::optional<PerceptualHash::Bits> hashOf(const Grey& picture) {
    return PerceptualHash::ofGrey(picture.levels, picture.width, picture.height, picture.width);
}

// An absent distance counts as 64, the full width of a hash, so it fails the checks that two
// pictures are near.
double distance(const PerceptualHash::Bits& a, const PerceptualHash::Bits& b) {
    return PerceptualHash::distance(a, b).value_or(64.0);
}

TEST(PerceptualHashTest, TheSamePictureChangedAsCopiesChangeItStaysNear) {
    const Grey original = scene(1, 160, 90);
    struct Case {
        const char* label;
        Grey picture;
    };
    // The boxed cases add black around the scene: 160 x 90 in 160 x 120 gets 15 rows above and
    // below, and 120 x 68 in 160 x 68 gets 20 columns on each side.
    const Case cases[] = {
        {"smaller", scene(1, 128, 72)},
        {"larger", scene(1, 224, 126)},
        {"letterboxed in a taller cell", letterboxed(scene(1, 160, 90), 160, 120)},
        {"pillarboxed in a wider cell", letterboxed(scene(1, 120, 68), 160, 68)},
        {"brighter", scene(1, 160, 90, 1.0, 12.0)},
        {"more contrast", scene(1, 160, 90, 1.1, -10.0)},
        {"cropped by 5 % (2.5 % each side)",
         scene(1, 160, 90, 1.0, 0.0, 0.025, 0.025, 0.975, 0.975)},
    };
    const auto reference = hashOf(original);
    ASSERT_TRUE(reference);
    for (const Case& c : cases) {
        const auto hash = hashOf(c.picture);
        ASSERT_TRUE(hash) << c.label;
        EXPECT_LE(distance(*reference, *hash), 10) << c.label;
    }
}

TEST(PerceptualHashTest, OtherPicturesAreFar) {
    // One picture may resemble another (a video is told by many); most are far apart.
    const auto reference = hashOf(scene(1, 160, 90));
    ASSERT_TRUE(reference);
    // The mean is held to a stricter bound than each pair: a single scene may lie 13 bits away by
    // chance, but the 38 seeds from 2 to 39 must average more than 24.
    double total = 0;
    for (int seed = 2; seed < 40; ++seed) {
        const auto other = hashOf(scene(seed, 160, 90));
        ASSERT_TRUE(other) << "seed " << seed;
        EXPECT_GT(distance(*reference, *other), 12) << "seed " << seed;
        total += distance(*reference, *other);
    }
    EXPECT_GT(total / 38, 24);
}

TEST(PerceptualHashTest, FlatOrUnusablePicturesHaveNoHash) {
    struct Case {
        const char* label;
        Grey picture;
        std::size_t bytesPerRow;
    };
    auto filled = [](int width, int height, std::uint8_t level) {
        return Grey{width, height,
                    std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height, level)};
    };
    Grey speck = filled(160, 90, 0);
    for (int y = 40; y < 45; ++y)
        for (int x = 70; x < 75; ++x) speck.levels[y * 160 + x] = 255;  // 5 x 5 left after crop
    // The declared size stays 160 x 90, which needs 14400 bytes, while only 100 are left.
    Grey short_ = scene(1, 160, 90);
    short_.levels.resize(100);
    const Case cases[] = {
        {"black", filled(160, 90, 0), 160},
        {"one grey", filled(160, 90, 128), 160},
        {"near-black noise below the bar level", scene(1, 160, 90, 0.1, 0.0), 160},
        {"a speck on black", speck, 160},
        {"buffer shorter than the picture", short_, 160},
        {"rows shorter than the width", scene(1, 160, 90), 100},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(PerceptualHash::ofGrey(c.picture.levels, c.picture.width, c.picture.height,
                                            c.bytesPerRow))
            << c.label;
}

// A fingerprint of count cells: cell i gets hashes[i % hashes.size()] with flips bits changed,
// or is flat where flat says so.
VideoFingerprint fingerprint(double duration, int count, std::uint64_t seed, int flips = 0,
                             std::vector<bool> flat = {}) {
    std::vector<VideoFingerprint::Cell> cells;
    for (int i = 0; i < count; ++i) {
        VideoFingerprint::Cell cell;
        // Times lie strictly between 0 and 1: 20 cells stand at 1/21 to 20/21, the same spacing
        // that the storyboard test expects.
        cell.time = (i + 1.0) / (count + 1);
        // A well-mixed hash of (seed, the scene at the cell's time: six of them), so that grids
        // of other sizes see the same picture at the same time.
        std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + static_cast<std::uint64_t>(cell.time * 6);
        // Unsigned arithmetic wraps, so these steps stay defined while they spread seed and scene
        // over the 64 bits. Neighbouring cells can share a value: cells 0 to 2 of 20 have a time *
        // 6 of about 0.29, 0.57 and 0.86, all cut to scene 0.
        x ^= x >> 31;
        x *= 0xBF58476D1CE4E5B9ull;
        x ^= x >> 29;
        // Inverts the lowest flips bits: 16 gives the mask 0xFFFF, and 0 gives an empty mask that
        // leaves the hash alone. flips must stay below 64, the width of the shifted value.
        cell.hash = x ^ ((std::uint64_t{1} << flips) - 1);
        // All bits are marked sure, so that the flips alone decide how far apart two cells of one
        // scene are.
        cell.sure = ~std::uint64_t{0};
        // A list shorter than count leaves the remaining cells not flat, so the empty default
        // marks none.
        cell.flat = i < static_cast<int>(flat.size()) && flat[i];
        cells.push_back(cell);
    }
    return VideoFingerprint(duration, std::move(cells));
}

TEST(VideoFingerprintTest, CompareFollowsTheThresholds) {
    const VideoFingerprint a = fingerprint(60, 20, 1);
    // Cells can be exchanged by index because both fingerprints have 20 cells and therefore the
    // same times.
    std::vector<VideoFingerprint::Cell> intro = a.cells();
    const VideoFingerprint other = fingerprint(60, 20, 2);
    for (int i = 3; i < 20; ++i) intro[i] = other.cells()[i];  // shares only the first 3 cells
    std::vector<VideoFingerprint::Cell> mostly = a.cells();
    for (int i = 0; i < 9; ++i) mostly[i] = other.cells()[i];  // 11 of 20 agree: 55 %
    std::vector<VideoFingerprint::Cell> tooFew = a.cells();
    for (int i = 0; i < 10; ++i) tooFew[i] = other.cells()[i];  // 10 of 20: 50 %
    // A cell that is black in only one of the two videos counts against the match: with 7 such
    // cells 13 of 20 agree, with 10 only 10 of 20.
    std::vector<bool> blackEnd(20, false);
    for (int i = 13; i < 20; ++i) blackEnd[i] = true;  // 13 comparable cells
    std::vector<bool> blackHalf(20, false);
    for (int i = 10; i < 20; ++i) blackHalf[i] = true;
    std::vector<bool> mostlyBlack(20, true);
    for (int i = 0; i < 7; ++i) mostlyBlack[i] = false;  // 7 comparable cells

    struct Case {
        const char* label;
        VideoFingerprint b;
        bool matches;
    };
    // Pairs of cases bracket the limits: 16 differing bits still agree and 17 do not, 61.2 s
    // against 60 s matches and 61.8 s does not, 11 agreeing cells of 20 suffice and 10 do not.
    // Whoever moves a threshold in the comparison has to move the cases on both sides of it.
    const Case cases[] = {
        {"itself", a, true},
        {"16 bits off in every cell", fingerprint(60, 20, 1, 16), true},
        {"17 bits off in every cell", fingerprint(60, 20, 1, 17), false},
        {"1 s longer", fingerprint(61, 20, 1), true},
        {"2 % longer", fingerprint(61.2, 20, 1), true},
        {"3 % longer", fingerprint(61.8, 20, 1), false},
        {"a grid of 30 cells", fingerprint(60, 30, 1), true},
        {"a grid of 9 cells", fingerprint(60, 9, 1), true},
        {"another video of the same length", other, false},
        {"only an intro in common", VideoFingerprint(60, intro), false},
        {"55 % of the cells agree", VideoFingerprint(60, mostly), true},
        {"50 % of the cells agree", VideoFingerprint(60, tooFew), false},
        {"the last 7 black in one: 65 % agree", fingerprint(60, 20, 1, 0, blackEnd), true},
        {"the last 10 black in one: 50 % agree", fingerprint(60, 20, 1, 0, blackHalf), false},
        {"too few comparable cells", fingerprint(60, 20, 1, 0, mostlyBlack), false},
        {"no running time", fingerprint(0, 20, 1), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VideoFingerprint::compare(a, c.b).matches, c.matches) << c.label;

    // Black in both is left out, so the rest decides.
    const VideoFingerprint blackA = fingerprint(60, 20, 1, 0, blackEnd);
    // The same 7 cells are black on both sides, so 20 - 7 = 13 are compared.
    const auto both = VideoFingerprint::compare(blackA, fingerprint(60, 20, 1, 0, blackEnd));
    EXPECT_TRUE(both.matches);
    EXPECT_EQ(both.compared, 13);
    EXPECT_EQ(both.agreeing, 13);
}

TEST(VideoFingerprintTest, StoredFormRoundTripsAndRefusesGarbage) {
    std::vector<bool> flat(20, false);
    flat[4] = true;
    const VideoFingerprint original = fingerprint(83.25, 20, 7, 0, flat);
    const auto data = original.data();
    const auto back = VideoFingerprint::fromData(data);
    ASSERT_TRUE(back);
    // Exact equality is meant for the duration and the times: the stored form must not round them.
    EXPECT_EQ(back->duration(), 83.25);
    ASSERT_EQ(back->cells().size(), 20u);
    for (std::size_t i = 0; i < 20; ++i) {
        EXPECT_EQ(back->cells()[i].time, original.cells()[i].time);
        EXPECT_EQ(back->cells()[i].hash, original.cells()[i].hash);
        EXPECT_EQ(back->cells()[i].sure, original.cells()[i].sure);
        EXPECT_EQ(back->cells()[i].flat, original.cells()[i].flat);
    }
    EXPECT_EQ(back->comparableCells(), 19);

    std::vector<std::uint8_t> truncated(data.begin(), data.end() - 1);
    std::vector<std::uint8_t> badMagic = data;
    badMagic[0] = 'X';
    std::vector<std::uint8_t> badTime = data;
    // Read as a little-endian double that starts at byte 17, these two top bytes set every
    // exponent bit, so the time is not a finite number and cannot lie between 0 and 1.
    badTime[17 + 7] = 0x7F;  // the first cell's time beyond 1
    badTime[17 + 6] = 0xF0;
    for (const auto& bytes : {truncated, badMagic, badTime, std::vector<std::uint8_t>{}})
        EXPECT_FALSE(VideoFingerprint::fromData(bytes));
}

TEST(StoryboardFingerprinterTest, CellsOfAStoryboardAreHashedByTheirTimes) {
    std::vector<int> seeds;
    for (int i = 0; i < 20; ++i) seeds.push_back(i == 7 ? -1 : 100 + i);  // cell 7 black
    const Image picture = test::storyboard(seeds, 4, 5, 160, 90);
    const auto jpeg = JPEGEncoder().encode(picture, 0.8);
    ASSERT_FALSE(jpeg.empty());
    StoryboardFingerprinter fingerprinter;
    const auto made = fingerprinter.fingerprint(jpeg, 4, 5, 42.0);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->duration(), 42.0);
    ASSERT_EQ(made->cells().size(), 20u);
    EXPECT_EQ(made->comparableCells(), 19);
    EXPECT_TRUE(made->cells()[7].flat);
    for (int i = 0; i < 20; ++i) {
        EXPECT_DOUBLE_EQ(made->cells()[i].time, (i + 1) / 21.0);
        if (i == 7) continue;
        const Grey cell = scene(100 + i, 160, 90);
        const auto hash = PerceptualHash::ofGrey(cell.levels, 160, 90, 160);
        ASSERT_TRUE(hash);
        // The 4 bits allow for what JPEG at quality 0.8 and cutting the cell out of the sheet
        // change. That is tighter than the 10 allowed for altered copies, so that a cell cut at
        // the wrong place or given the wrong index shows up.
        EXPECT_LE(distance(*hash, {made->cells()[i].hash, made->cells()[i].sure}), 4)
            << "cell " << i;
    }

    // The same scenes in a storyboard of smaller cells, letterboxed: the two match.
    const Image small = test::storyboard(seeds, 4, 5, 128, 72, 2.0);
    const auto smaller = StoryboardFingerprinter::fingerprint(small, 4, 5, 42.5);
    ASSERT_TRUE(smaller);
    EXPECT_TRUE(VideoFingerprint::compare(*made, *smaller).matches);

    // A picture that is not a storyboard of that grid, or no JPEG.
    EXPECT_FALSE(fingerprinter.fingerprint(jpeg, 3, 5, 42.0));
    // A grid with no columns has no cells to hash.
    EXPECT_FALSE(fingerprinter.fingerprint(jpeg, 4, 0, 42.0));
    // A JPEG begins with the bytes FF D8, so a run of AB cannot be decoded as one.
    const std::vector<std::uint8_t> garbage(100, 0xAB);
    EXPECT_FALSE(fingerprinter.fingerprint(garbage, 4, 5, 42.0));
}

}  // namespace
}  // namespace reelkeep
