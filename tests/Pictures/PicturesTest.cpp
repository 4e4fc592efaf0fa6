// Runs the real `reelkeep import` with each importer on clips made here by ffmpeg, and looks at
// the pictures it delivers: what a camcorder's short clip gives, and the colours of each matrix,
// range and transfer as an SDR display shows them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "ImporterFF/classes/Image.h"
#include "ImporterFF/classes/JPEGDecoder.h"
#include "tests/support/Python.h"
#include "tests/support/Shell.h"
#include "tests/support/TemporaryDirectory.h"

namespace reelkeep {
namespace {

namespace fs = std::filesystem;
using test::run;
using test::shellQuoted;

constexpr const char* kFFmpeg = "/usr/bin/ffmpeg";

std::optional<Image> decoded(const fs::path& path) {
    if (!fs::exists(path)) return std::nullopt;
    return JPEGDecoder().decode(test::readFile(path.string()));
}

// The mean (r, g, b) of a rectangle of an opaque picture.
std::array<double, 3> meanRGB(const Image& image, int x, int y, int width, int height) {
    std::array<double, 3> sum{};
    for (int row = y; row < y + height; ++row) {
        const std::uint8_t* p = image.pixels().data() +
                                static_cast<std::size_t>(row) * image.bytesPerRow() +
                                static_cast<std::size_t>(x) * 4;
        for (int column = 0; column < width; ++column, p += 4)
            for (int c = 0; c < 3; ++c) sum[c] += p[1 + c];
    }
    for (double& s : sum) s /= static_cast<double>(width) * height;
    return sum;
}

// Hue in degrees and saturation (0 ... 1) of an RGB colour, as HSV has them.
struct HueSaturation {
    double hue = 0;
    double saturation = 0;
};
HueSaturation hueSaturation(std::array<double, 3> c) {
    const double most = std::max({c[0], c[1], c[2]});
    const double least = std::min({c[0], c[1], c[2]});
    const double span = most - least;
    HueSaturation result;
    result.saturation = most > 0 ? span / most : 0;
    if (span <= 0) return result;
    if (most == c[0])
        result.hue = 60 * std::fmod((c[1] - c[2]) / span + 6, 6);
    else if (most == c[1])
        result.hue = 60 * ((c[2] - c[0]) / span + 2);
    else
        result.hue = 60 * ((c[0] - c[1]) / span + 4);
    return result;
}

double hueDistance(double a, double b) {
    const double d = std::fmod(std::abs(a - b), 360.0);
    return std::min(d, 360.0 - d);
}

// How much a picture combs: the mean difference of each line from the mean of its neighbours,
// over the green channel.
double combing(const Image& image) {
    double sum = 0;
    const auto at = [&](int x, int y) {
        return static_cast<double>(
            image.pixels()[static_cast<std::size_t>(y) * image.bytesPerRow() +
                           static_cast<std::size_t>(x) * 4 + 2]);
    };
    for (int y = 1; y + 1 < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            sum += std::abs(at(x, y) - (at(x, y - 1) + at(x, y + 1)) / 2);
    return sum / (static_cast<double>(image.width()) * (image.height() - 2));
}

// Four patches side by side, left to right: these colours (8-bit RGB), in a picture of the size
// given; a filter graph source for ffmpeg.
constexpr std::array<std::array<int, 3>, 4> kPatches = {
    {{200, 60, 40}, {40, 180, 70}, {48, 80, 208}, {190, 190, 190}}};
std::string patches(int width, int height) {
    const auto hex = [](const std::array<int, 3>& c) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%02X%02X%02X", c[0], c[1], c[2]);
        return std::string(text);
    };
    std::string graph = "color=c=" + hex(kPatches[0]) + ":size=" + std::to_string(width) + "x" +
                        std::to_string(height) + ":rate=25:duration=2";
    for (int i = 1; i < 4; ++i)
        graph += ",drawbox=x=" + std::to_string(i * width / 4) +
                 ":y=0:w=" + std::to_string(width / 4) + ":h=" + std::to_string(height) +
                 ":color=" + hex(kPatches[i]) + ":t=fill";
    return graph;
}

// The mean colour of patch i in the middle of a picture (or of a storyboard cell at x, y of
// width x height).
std::array<double, 3> patchColour(const Image& image, int i, int x = 0, int y = 0, int width = 0,
                                  int height = 0) {
    if (width == 0) {
        width = image.width();
        height = image.height();
    }
    return meanRGB(image, x + i * width / 4 + width / 16, y + height / 4, width / 8, height / 2);
}

struct Pictures {
    std::optional<Image> thumbnail;
    std::optional<Image> storyboard;
};

class PicturesTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { folder_ = std::make_unique<test::TemporaryDirectory>(); }
    static void TearDownTestSuite() { folder_.reset(); }

    void SetUp() override {
        if (::access(kFFmpeg, X_OK) != 0) GTEST_SKIP() << kFFmpeg << " is missing";
        ASSERT_FALSE(folder_->path().empty());
    }

    // A clip made once for the suite by ffmpeg with the given arguments (inputs and encoding).
    static fs::path clip(const std::string& name, const std::string& arguments) {
        const fs::path path = folder_->path() / name;
        if (!fs::exists(path)) {
            EXPECT_EQ(run(std::string(kFFmpeg) + " -v error -nostdin -y " + arguments + " " +
                          shellQuoted(path)),
                      0)
                << name;
        }
        return path;
    }

    // The pictures `reelkeep import` makes of a clip with the importer given (av or ff) and
    // any further options.
    static Pictures import(const fs::path& clip, const std::string& importer,
                           const std::string& options = "") {
        static int runs = 0;
        const fs::path out = folder_->path() / ("out" + std::to_string(++runs));
        EXPECT_EQ(run("'" + std::string(REELKEEP_BINARY) + "' import --importer " + importer + " " +
                      options + " --library " + shellQuoted(out.string() + ".library") + " " +
                      shellQuoted(clip) + " --out " + shellQuoted(out) + " 2>/dev/null"),
                  0);
        const std::string stem = clip.stem().string();
        return {decoded(out / (stem + ".thumbnail.jpg")),
                decoded(out / (stem + ".storyboard.jpg"))};
    }

    static std::unique_ptr<test::TemporaryDirectory> folder_;
};

std::unique_ptr<test::TemporaryDirectory> PicturesTest::folder_;

// A camcorder's clip (Sony AVCHD): 1080i50 H.264 in an MPEG transport stream, 0.54 s, one key
// frame, its sound starting 0.08 s before its video. Both importers make its thumbnail and every
// cell of its storyboard, as displayed and as stored.
TEST_F(PicturesTest, ShortInterlacedTransportStreamWhoseSoundLeadsGetsItsPictures) {
    const fs::path avchd = clip(
        "avchd.mts",
        "-f lavfi -i sine=frequency=440:duration=0.62:sample_rate=48000 -itsoffset 0.08 -f lavfi "
        "-i testsrc2=size=1920x1080:rate=25:duration=0.54 -map 1:v -map 0:a -c:v libx264 "
        "-preset veryfast -bf 2 -pix_fmt yuv420p -flags +ildct+ilme -x264-params tff=1 -c:a ac3 "
        "-f mpegts");
    for (const char* importer : {"av", "ff"}) {
        for (const char* pictures : {"displayed", "stored"}) {
            SCOPED_TRACE(std::string(importer) + ", " + pictures);
            const Pictures made =
                import(avchd, importer, std::string("--pictures ") + pictures + " --size 1");
            ASSERT_TRUE(made.thumbnail);
            EXPECT_EQ(made.thumbnail->width(), 1920);
            EXPECT_EQ(made.thumbnail->height(), 1080);
            ASSERT_TRUE(made.storyboard);
            ASSERT_EQ(made.storyboard->width(), 5 * 129 + 5);
            for (int cell = 0; cell < 20; ++cell) {
                SCOPED_TRACE(cell);
                const auto mean =
                    meanRGB(*made.storyboard, 3 + cell % 5 * 129, 3 + cell / 5 * 73, 128, 72);
                EXPECT_GT(mean[0] + mean[1] + mean[2], 120.0) << "a frame, not a black cell";
            }
        }
    }
}

// Frames of known colours in each matrix and range, stated or not (BT.709 from 720 lines up and
// BT.601 below where none is stated): both importers deliver them within a few levels, in the
// thumbnail and in a storyboard cell. The AV importer's stored pictures of these progressive SDR
// frames are the same as its displayed ones.
TEST_F(PicturesTest, EachMatrixAndRangeGivesItsColours) {
    struct Case {
        const char* name;
        int width, height;
        const char* matrix;  // the scale filter's name of the matrix the frames are made in
        const char* range;
        const char* tags;  // what the stream states
    };
    const Case cases[] = {
        {"bt601-tv.mp4", 640, 360, "bt601", "tv", "-colorspace smpte170m -color_range tv"},
        {"bt601-pc.mp4", 640, 360, "bt601", "pc", "-colorspace smpte170m -color_range pc"},
        {"bt709-tv.mp4", 1280, 720, "bt709", "tv", "-colorspace bt709 -color_range tv"},
        {"bt709-pc.mp4", 1280, 720, "bt709", "pc", "-colorspace bt709 -color_range pc"},
        {"bt2020-tv.mp4", 1280, 720, "bt2020", "tv",
         "-colorspace bt2020nc -color_primaries bt709 -color_trc bt709 -color_range tv"},
        {"untagged-sd.mp4", 640, 360, "bt601", "tv", ""},
        {"untagged-hd.mp4", 1280, 720, "bt709", "tv", ""},
        {"bt709-sd.mp4", 640, 360, "bt709", "tv", "-colorspace bt709 -color_range tv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path video =
            clip(c.name, "-f lavfi -i '" + patches(c.width, c.height) +
                             ",format=rgb24,scale=out_color_matrix=" + c.matrix +
                             ":out_range=" + c.range +
                             ",format=yuv420p' -c:v libx264 -preset ultrafast -qp 0 " + c.tags);
        std::optional<Image> avDisplayed;
        for (const char* importer : {"av", "ff"}) {
            SCOPED_TRACE(importer);
            const Pictures made = import(video, importer, "--rows 1 --columns 1 --size 4");
            ASSERT_TRUE(made.thumbnail);
            ASSERT_TRUE(made.storyboard);
            for (int i = 0; i < 4; ++i) {
                SCOPED_TRACE(i);
                const auto thumbnail = patchColour(*made.thumbnail, i);
                const auto cell = patchColour(*made.storyboard, i, 3, 3, 224, 126);
                for (int k = 0; k < 3; ++k) {
                    EXPECT_NEAR(thumbnail[k], kPatches[i][k], 5.0) << "channel " << k;
                    EXPECT_NEAR(cell[k], kPatches[i][k], 6.0) << "channel " << k;
                }
            }
            if (std::string(importer) == "av") avDisplayed = made.thumbnail;
        }
        const Pictures stored = import(video, "av", "--pictures stored --rows 1 --columns 1");
        ASSERT_TRUE(stored.thumbnail);
        ASSERT_TRUE(avDisplayed);
        for (int i = 0; i < 4; ++i) {
            const auto a = patchColour(*stored.thumbnail, i);
            const auto b = patchColour(*avDisplayed, i);
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k], 0.5) << "stored, patch " << i;
        }
    }
}

// HDR10 (PQ) and HLG frames made from the patches, tagged BT.2020, as a phone writes them, and a
// wide-gamut SDR clip: as displayed, each patch keeps its hue and most of its saturation, and
// white stays bright, in both importers; as stored, PQ is the plain, washed-out conversion.
TEST_F(PicturesTest, HDRAndWideGamutAreShownAsAnSDRDisplayShowsThem) {
    const std::string source = "-f lavfi -i '" + patches(1280, 720) + ",zscale=tin=bt709:" +
                               "min=bt709:pin=bt709:rin=tv:npl=100:m=bt2020nc:p=bt2020:r=tv:t=";
    const std::string x265 =
        ",format=yuv420p10le' -c:v libx265 -preset ultrafast -x265-params "
        "'log-level=error:colorprim=bt2020:colormatrix=bt2020nc:transfer=";
    struct Case {
        const char* name;
        std::string arguments;
        double saturationKept;  // at least this share of the patch's saturation
    };
    const Case cases[] = {
        {"hdr10.mp4",
         source + "smpte2084" + x265 +
             "smpte2084:master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)"
             "L(10000000,1):max-cll=1000,400'",
         0.8},
        {"hlg.mp4", source + "arib-std-b67" + x265 + "arib-std-b67'", 0.7},
        {"wide-gamut.mp4", source + "bt709" + x265 + "bt709'", 0.9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path video = clip(c.name, c.arguments);
        for (const char* importer : {"av", "ff"}) {
            SCOPED_TRACE(importer);
            const Pictures made = import(video, importer, "--rows 1 --columns 1 --size 4");
            const Pictures stored =
                import(video, importer, "--pictures stored --rows 1 --columns 1");
            ASSERT_TRUE(made.thumbnail);
            ASSERT_TRUE(made.storyboard);
            ASSERT_TRUE(stored.thumbnail);
            for (int i = 0; i < 3; ++i) {
                SCOPED_TRACE(i);
                const std::array<double, 3> expected = {
                    double(kPatches[i][0]), double(kPatches[i][1]), double(kPatches[i][2])};
                const auto want = hueSaturation(expected);
                for (const auto& got : {patchColour(*made.thumbnail, i),
                                        patchColour(*made.storyboard, i, 3, 3, 224, 126)}) {
                    const auto shown = hueSaturation(got);
                    EXPECT_LT(hueDistance(shown.hue, want.hue), 10.0);
                    EXPECT_GT(shown.saturation, c.saturationKept * want.saturation);
                }
                if (std::string(c.name) == "hdr10.mp4") {
                    EXPECT_LT(hueSaturation(patchColour(*stored.thumbnail, i)).saturation,
                              0.7 * want.saturation)
                        << "stored: the plain conversion";
                }
            }
            const auto white = patchColour(*made.thumbnail, 3);
            EXPECT_GT(white[1], 150.0) << "white stays bright";
            EXPECT_LT(hueSaturation(white).saturation, 0.08) << "and grey";
        }
    }
}

// Moving interlaced frames (PAL DV-like, 720 x 576, 25 frames of two fields each) show combs
// when woven; as displayed both importers deinterlace them, and as stored they are left alone.
TEST_F(PicturesTest, InterlacedFramesAreDeinterlacedAsDisplayed) {
    const fs::path video =
        clip("interlaced.mp4",
             "-f lavfi -i testsrc2=size=720x576:rate=50:duration=2,interlace=scan=tff -c:v "
             "libx264 -preset ultrafast -qp 0 -pix_fmt yuv420p -flags +ildct+ilme "
             "-x264-params tff=1");
    for (const char* importer : {"av", "ff"}) {
        SCOPED_TRACE(importer);
        const Pictures displayed = import(video, importer, "--rows 1 --columns 1");
        const Pictures stored = import(video, importer, "--pictures stored --rows 1 --columns 1");
        ASSERT_TRUE(displayed.thumbnail);
        ASSERT_TRUE(stored.thumbnail);
        EXPECT_LT(combing(*displayed.thumbnail), 0.6 * combing(*stored.thumbnail));
    }
}

}  // namespace
}  // namespace reelkeep
