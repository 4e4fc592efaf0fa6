// The thumbnailer's parts on their own: how a picture is judged, which candidate is chosen,
// the PNG with its text chunks, the input's path and URI, and the output written whole.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "ImporterAV/classes/AVAssetImageGenerator.h"
#include "ImporterAV/classes/AVURLAsset.h"
#include "Thumbnailer/classes/FrameChooser.h"
#include "Thumbnailer/classes/OutputFile.h"
#include "Thumbnailer/classes/PictureBrightness.h"
#include "Thumbnailer/classes/ThumbnailInput.h"
#include "Thumbnailer/classes/ThumbnailPNG.h"
#include "tests/support/TemporaryDirectory.h"

namespace reelkeep {
namespace {

namespace fs = std::filesystem;

// A width x height picture whose pixel (x, y) has the grey level shade(x, y).
template <typename Shade>
Image picture(int width, int height, Shade shade) {
    // Rows are appended top to bottom with no padding between them, which is why the stride handed
    // to fromPixels is exactly width * 3 bytes.
    std::vector<std::uint8_t> rgb;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The cast keeps only the low eight bits, so a shade must stay within 0 to 255; 256
            // would come out as black.
            const auto level = static_cast<std::uint8_t>(shade(x, y));
            rgb.insert(rgb.end(), {level, level, level});
        }
    return *Image::fromPixels(width, height, Image::PixelLayout::RGB, rgb,
                              static_cast<std::size_t>(width) * 3);
}

Image grey(int level) {
    return picture(16, 16, [=](int, int) { return level; });
}

// Half the picture at low, half at high.
Image halves(int low, int high) {
    // Columns 0 to 7 get low and 8 to 15 get high, so the mean is (low + high) / 2 and the
    // deviation (high - low) / 2: halves(40, 200) gives 120 and 80.
    return picture(16, 16, [=](int x, int) { return x < 8 ? low : high; });
}

TEST(PictureBrightness, JudgesDarkAndFlatPictures) {
    struct Case {
        const char* label;
        Image image;
        double mean;
        double deviation;
        bool darkOrFlat;
    };
    // Either test alone is enough to reject a picture. Mid grey has a good mean but no deviation,
    // while halves(0, 30) deviates by 15 and fails on its mean of 15. The last row, with mean 20
    // and deviation 8, must still pass, so raising either limit past those values breaks it.
    const Case cases[] = {
        {"black", grey(0), 0, 0, true},
        {"mid grey: flat", grey(128), 128, 0, true},
        {"white: flat", grey(255), 255, 0, true},
        {"dark with detail", halves(0, 30), 15, 15, true},
        {"bright halves", halves(40, 200), 120, 80, false},
        {"just not dark, just not flat", halves(12, 28), 20, 8, false},
    };
    for (const Case& c : cases) {
        const auto measure = PictureBrightness::of(c.image);
        EXPECT_NEAR(measure.meanLuma(), c.mean, 0.01) << c.label;
        EXPECT_NEAR(measure.lumaDeviation(), c.deviation, 0.01) << c.label;
        EXPECT_EQ(measure.isDarkOrFlat(), c.darkOrFlat) << c.label;
    }
    // Colour counts by its luma: pure blue is dark, pure green is not.
    const std::vector<std::uint8_t> blueGreen{0, 0, 255, 0, 255, 0};
    // One row of two pixels, three bytes each, hence the stride of 6.
    const auto mixed = Image::fromPixels(2, 1, Image::PixelLayout::RGB, blueGreen, 6);
    // The expected mean is 101. BT.709 weights put blue near 18.4 and green near 182.4, a mean of
    // 100.4 and within the tolerance; BT.601 weights would give about 29 and 150 and fail.
    EXPECT_NEAR(PictureBrightness::of(*mixed).meanLuma(), (19 + 183) / 2.0, 1.0);
}

// A source that answers from a table by fraction and records what was asked.
struct TableSource {
    // Looked up by exact double, so a key has to be the very value the chooser asks for; a rounded
    // 0.333 would never be found.
    std::map<double, std::optional<Image>> pictures;
    std::vector<double> asked;
    std::chrono::milliseconds delay{0};
    // The returned function holds a pointer to this table, so the table must stay alive and in
    // place while the chooser uses it.
    FrameChooser::Source source() {
        return [this](double fraction, FrameChooser::Clock::time_point) -> std::optional<Image> {
            // Recorded before the lookup, so that fractions without a picture are listed as well.
            asked.push_back(fraction);
            if (delay.count() > 0) std::this_thread::sleep_for(delay);
            const auto found = pictures.find(fraction);
            // A fraction missing from the table and one stored without an image look the same to
            // the chooser: no frame.
            return found == pictures.end() ? std::nullopt : found->second;
        };
    }
};

// The names stand in the order in which the chooser is expected to try them.
constexpr double kThird = 1.0 / 3.0, kHalf = 0.5, kTwoThirds = 2.0 / 3.0, kTenth = 0.1;

TEST(FrameChooser, TakesTheFirstCandidateThatIsNeitherDarkNorFlat) {
    struct Case {
        const char* label;
        std::map<double, std::optional<Image>> pictures;
        // Empty lets the chooser go through its own candidates; a value makes it ask for that one
        // place only.
        std::optional<double> position;
        std::optional<double> chosen;
        std::vector<double> asked;
    };
    const auto bright = halves(40, 200);
    // When every candidate is dark, all four are asked before the choice falls back on the
    // brightest: levels 3, 9, 1 and 6 give the half, although it came second. A given position
    // skips the judging, so black at 0.9 is accepted, and 7.0 is limited to 1.0 before the source
    // is asked.
    const Case cases[] = {
        {"a third is fine", {{kThird, bright}}, {}, kThird, {kThird}},
        {"a fade at a third", {{kThird, grey(0)}, {kHalf, bright}}, {}, kHalf, {kThird, kHalf}},
        {"dark up to two thirds",
         {{kThird, grey(0)}, {kHalf, grey(5)}, {kTwoThirds, bright}},
         {},
         kTwoThirds,
         {kThird, kHalf, kTwoThirds}},
        {"all dark: the brightest",
         {{kThird, grey(3)}, {kHalf, grey(9)}, {kTwoThirds, grey(1)}, {kTenth, grey(6)}},
         {},
         kHalf,
         {kThird, kHalf, kTwoThirds, kTenth}},
        {"a missing frame is passed over", {{kHalf, bright}}, {}, kHalf, {kThird, kHalf}},
        {"no frame at all", {}, {}, std::nullopt, {kThird, kHalf, kTwoThirds, kTenth}},
        {"a position is taken as it stands", {{0.9, grey(0)}}, 0.9, 0.9, {0.9}},
        {"a position beyond the end is the end", {{1.0, bright}}, 7.0, 1.0, {1.0}},
    };
    for (const Case& c : cases) {
        // A new table for each case, so that asked starts out empty.
        TableSource table{c.pictures, {}, {}};
        const auto choice =
            FrameChooser(c.position)
                .choose(table.source(), FrameChooser::Clock::now() + std::chrono::seconds(10));
        ASSERT_EQ(choice.has_value(), c.chosen.has_value()) << c.label;
        if (choice) {
            EXPECT_DOUBLE_EQ(choice->fraction, *c.chosen) << c.label;
        }
        // Comparing the whole list checks the order and also that nothing more is asked once a
        // good picture is found.
        EXPECT_EQ(table.asked, c.asked) << c.label;
    }
}

TEST(FrameChooser, RetriesStopWhenTheirTimeIsSpent) {
    // Every candidate dark and slow: the retries end once their share of the clock is spent,
    // and the brightest so far answers.
    TableSource table{
        {{kThird, grey(2)}, {kHalf, grey(4)}, {kTwoThirds, grey(3)}, {kTenth, grey(9)}}, {}, {}};
    // One picture takes a little over half of kRetryTime and two take more than all of it. Counted
    // from the end of the first picture, the second and third candidates still start in time, and
    // the fourth does not.
    table.delay = FrameChooser::kRetryTime / 2 + std::chrono::milliseconds(100);
    const auto choice = FrameChooser().choose(
        table.source(), FrameChooser::Clock::now() + std::chrono::seconds(60));
    ASSERT_TRUE(choice);
    EXPECT_EQ(table.asked, (std::vector<double>{kThird, kHalf, kTwoThirds}));
    // The tenth holds the brightest picture, grey 9, but is never asked, so grey 4 at the half
    // wins over 2 and 3.
    EXPECT_DOUBLE_EQ(choice->fraction, kHalf);
}

TEST(ThumbnailPNG, RoundTripsPixelsAndTexts) {
    // Each pixel gets its own level, from 0 to 6 * 30 + 2 = 182, so swapped axes or shifted rows
    // show up.
    const auto image = picture(7, 3, [](int x, int y) { return x * 30 + y; });
    const ThumbnailPNG::Texts texts{{"Thumb::URI", "file:///a%20b/caf%C3%A9.mp4"},
                                    {"Thumb::MTime", "1700000000"},
                                    {"Software", "reelkeep-thumbnailer"}};
    const auto bytes = ThumbnailPNG::encode(image, texts);
    ASSERT_FALSE(bytes.empty());
    const auto decoded = ThumbnailPNG::decode(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 7);
    EXPECT_EQ(decoded->height, 3);
    EXPECT_EQ(decoded->texts, texts);
    EXPECT_EQ(decoded->text("Thumb::MTime"), "1700000000");
    // An absent key reads as an empty string, not as an error.
    EXPECT_EQ(decoded->text("Thumb::Size"), "");
    // Checks the first byte of each RGB triple; pixel (6, 2) is at (2 * 7 + 6) * 3 = 60 and holds
    // 182.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 7; ++x)
            EXPECT_EQ(decoded->rgb[static_cast<std::size_t>(y * 7 + x) * 3], x * 30 + y);

    // Refused: no picture, a key PNG cannot hold; damaged or cut bytes.
    EXPECT_TRUE(ThumbnailPNG::encode(image, {{"", "x"}}).empty());
    // PNG keywords are 1 to 79 bytes long, so 80 is the first length refused.
    EXPECT_TRUE(ThumbnailPNG::encode(image, {{std::string(80, 'k'), "x"}}).empty());
    std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + bytes.size() / 2);
    EXPECT_FALSE(ThumbnailPNG::decode(cut));
    std::vector<std::uint8_t> damaged = bytes;
    // The signature takes bytes 0 to 7, the chunk's length and type 8 to 15 and the width 16 to
    // 19, so byte 20 belongs to the height.
    damaged[20] ^= 0xFF;  // inside the header chunk: its check sum no longer matches
    EXPECT_FALSE(ThumbnailPNG::decode(damaged));
    EXPECT_FALSE(ThumbnailPNG::decode({}));
}

TEST(ThumbnailInput, NamesTheFileByPathAndByURI) {
    struct Case {
        const char* label;
        std::string argument;
        std::optional<std::string> path;  // none: refused
        // Left empty where the exact URI is not compared.
        std::string uri;
    };
    const std::string cwd = fs::current_path().string();
    // Paths are encoded byte by byte, so the lone byte E9 becomes %E9 without being valid UTF-8.
    // Dots are resolved before the URI is built, whereas a URI given as the argument is kept as it
    // came, host included.
    const Case cases[] = {
        {"absolute path", "/videos/a.mp4", "/videos/a.mp4", "file:///videos/a.mp4"},
        {"spaces and letters beyond ASCII", "/v/Ferien am Meer – Ålesund.mp4",
         "/v/Ferien am Meer – Ålesund.mp4",
         "file:///v/Ferien%20am%20Meer%20%E2%80%93%20%C3%85lesund.mp4"},
        {"a name that is not UTF-8", "/v/caf\xe9.mp4", "/v/caf\xe9.mp4", "file:///v/caf%E9.mp4"},
        {"relative path", "clip.mp4", cwd + "/clip.mp4", ""},
        {"dots in the path", "/v/x/../a.mp4", "/v/a.mp4", "file:///v/a.mp4"},
        {"file URI, percent-encoded", "file:///v/Ferien%20am%20Meer.mp4", "/v/Ferien am Meer.mp4",
         "file:///v/Ferien%20am%20Meer.mp4"},
        {"file URI with a host", "file://localhost/v/a.mp4", "/v/a.mp4",
         "file://localhost/v/a.mp4"},
        {"another scheme", "sftp://host/v/a.mp4", std::nullopt, ""},
        {"a relative file URI", "file:a.mp4", std::nullopt, ""},
        {"nothing", "", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        std::string why;
        const auto input = ThumbnailInput::fromArgument(c.argument, &why);
        ASSERT_EQ(input.has_value(), c.path.has_value()) << c.label << ": " << why;
        if (!input) {
            // A refusal must come with a reason.
            EXPECT_FALSE(why.empty()) << c.label;
            continue;
        }
        EXPECT_EQ(input->path(), *c.path) << c.label;
        // The relative path's URI depends on the working directory, which may itself need
        // encoding, so only its scheme is checked below.
        if (!c.uri.empty()) {
            EXPECT_EQ(input->uri(), c.uri) << c.label;
        }
        EXPECT_TRUE(input->uri().starts_with("file://")) << c.label;
    }
}

std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // directory_iterator promises no order, so the names are sorted to be comparable with a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(OutputFile, WritesWholeOrNotAtAll) {
    test::TemporaryDirectory folder;
    const fs::path path = folder.path() / "thumb.png";
    const std::vector<std::uint8_t> first{1, 2, 3}, second{4, 5};
    ASSERT_TRUE(OutputFile::write(path.string(), first));
    ASSERT_TRUE(OutputFile::write(path.string(), second));  // replaces
    // Two bytes after three: the old content is replaced, not overwritten from the front with a
    // tail left over.
    EXPECT_EQ(fs::file_size(path), 2u);
    // The listing would also show a temporary file left beside the output.
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"thumb.png"});

    // The mode of a new file.
    const mode_t mask = umask(022);
    ASSERT_TRUE(OutputFile::write(path.string(), first));
    umask(mask);
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    // st_mode also carries the file type, which the 0777 mask removes.
    EXPECT_EQ(status.st_mode & 0777, 0644u);

    // Failures leave nothing behind: a folder in the way, a missing folder, no name.
    fs::create_directory(folder.path() / "taken");
    std::string why;
    EXPECT_FALSE(OutputFile::write((folder.path() / "taken").string(), first, &why));
    EXPECT_NE(why.find("taken"), std::string::npos) << why;
    EXPECT_FALSE(OutputFile::write((folder.path() / "missing" / "a.png").string(), first));
    // Joining an empty name leaves a path that ends in a slash and names no file.
    EXPECT_FALSE(OutputFile::write((folder.path() / "").string(), first));
    EXPECT_EQ(entries(folder.path()), (std::vector<std::string>{"taken", "thumb.png"}));
}

TEST(KeyFrameTolerance, AnswersWithTheNearestKeyFrameEitherSide) {
    struct Case {
        const char* label;
        const char* file;
        // In seconds either side of the time asked; the negative value stands for no tolerance
        // set.
        double tolerance;
        double asked;
        double answered;
    };
    // plain.mp4: key frames every second of 10 s; hevc.mp4: every 4 s of 12 s, with B-frames.
    const Case cases[] = {
        {"the key frame before", "plain.mp4", 1.0, 3.3, 3.0},
        {"the key frame after", "plain.mp4", 1.0, 3.7, 4.0},
        {"none near enough: decoded on to the time", "plain.mp4", 0.1, 3.5, 3.5},
        {"no tolerance set: the layer's own", "plain.mp4", -1.0, 3.3, 3.0},
        {"past the last key frame", "plain.mp4", 1.0, 9.9, 9.0},
        {"index times before the presentation times: after", "hevc.mp4", 1.0, 3.7, 4.0},
        {"index times before the presentation times: before", "hevc.mp4", 1.0, 8.6, 8.0},
    };
    // At 3.3 s the key frame at 3 s is 0.3 s away and the one at 4 s is 0.7 s, so 3 s answers; at
    // 3.7 s it is the other way round. At 3.5 s with a tolerance of 0.1 neither is near enough,
    // and the frame at 3.5 s itself is expected.
    for (const Case& c : cases) {
        const auto asset =
            AVURLAsset::initWithURL(std::string(REELKEEP_THUMBNAILER_MEDIA_DIR) + "/" + c.file);
        const auto generator = AVAssetImageGenerator::assetImageGeneratorWithAsset(asset);
        generator->setKeyFrameTolerance(c.tolerance);
        CMTime actual;
        const auto image =
            generator->copyCGImageAtTime(CMTime::makeWithSeconds(c.asked, 600), &actual);
        ASSERT_TRUE(image) << c.label;
        // The margin is far smaller than the gap between key frames, so a neighbouring key frame
        // cannot pass for the right one.
        EXPECT_NEAR(actual.seconds(), c.answered, 0.045) << c.label;
    }
}

}  // namespace
}  // namespace reelkeep
