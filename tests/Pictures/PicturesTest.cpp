// Runs the real `reelkeep import` with each importer on clips made here by ffmpeg, and looks at
// the pictures it delivers: what a camcorder's short clip gives, and the colours of each matrix,
// range and transfer as an SDR display shows them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "ImporterFF/classes/Image.h"
#include "ImporterFF/classes/JPEGDecoder.h"
#include "tests/support/Python.h"
#include "tests/support/TemporaryDirectory.h"

namespace reelkeep {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFFmpeg = "/usr/bin/ffmpeg";

int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string inQuotes(const fs::path& path) { return "'" + path.string() + "'"; }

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
                          inQuotes(path)),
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
                      options + " --library " + inQuotes(out.string() + ".library") + " " +
                      inQuotes(clip) + " --out " + inQuotes(out) + " 2>/dev/null"),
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

}  // namespace
}  // namespace reelkeep
