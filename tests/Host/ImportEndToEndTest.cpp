// Runs the real `reelkeep import` on a folder of tiny videos made here by ffmpeg: the private
// bus, the real importer, ffprobe and ffmpeg, and the files it writes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Events/Identifiers.h"
#include "tests/support/Python.h"
#include "tests/support/TemporaryDirectory.h"

namespace reelkeep {
namespace {

namespace fs = std::filesystem;

// The tests check this very path before they run it, and are skipped when it can't be executed.
constexpr const char* kFFmpeg = "/usr/bin/ffmpeg";

// Runs a shell command line; its exit status, or -1.
int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The width and height in a JPEG's start-of-frame segment.
std::optional<std::pair<int, int>> jpegSize(const fs::path& path) {
    const std::vector<std::uint8_t> bytes = test::readFile(path.string());
    if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return std::nullopt;
    std::size_t i = 2;
    // The furthest byte read below is i + 8, so the bound keeps every read inside the data. A
    // position that doesn't hold 0xFF is no marker and ends the search.
    while (i + 9 < bytes.size() && bytes[i] == 0xFF) {
        const std::uint8_t marker = bytes[i + 1];
        const std::size_t length = bytes[i + 2] << 8 | bytes[i + 3];
        // Markers C0 to CF start a frame, except C4, C8 and CC, whose segments carry no picture
        // size.
        const bool startOfFrame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        // The segment stores the height before the width. The pair is returned the other way
        // round, width first.
        if (startOfFrame)
            return std::pair(bytes[i + 7] << 8 | bytes[i + 8], bytes[i + 5] << 8 | bytes[i + 6]);
        // The length counts its own two bytes but not the two of the marker, hence the 2 added.
        i += 2 + length;
    }
    return std::nullopt;
}

TEST(ImportEndToEnd, TwoVideosAndATextFileMakePicturesAndAnIndex) {
    if (::access(kFFmpeg, X_OK) != 0) GTEST_SKIP() << kFFmpeg << " is missing";
    if (!test::havePython()) GTEST_SKIP() << "python3 is missing";
    test::TemporaryDirectory folder;
    ASSERT_FALSE(folder.path().empty());
    const fs::path in = folder.path() / "in";
    const fs::path out = folder.path() / "out";
    // Makes "in" as well as "sub". The output folder is not made here, so the run has to create
    // it.
    fs::create_directories(in / "sub");
    // Spaces, accents and a dash that is not ASCII have to survive the importer, ffmpeg, the
    // picture names and the index.
    const std::string spaced = "Grüße aus Köln – café";
    for (const fs::path& video : {in / "clip.mp4", in / "sub" / (spaced + ".mp4")}) {
        ASSERT_EQ(run(std::string(kFFmpeg) +
                      " -v error -nostdin -f lavfi -i testsrc=size=320x240:rate=25:duration=2"
                      " -c:v libx264 -pix_fmt yuv420p '" +
                      video.string() + "'"),
                  0);
    }
    // Has a video's extension but not its content, so it is taken up and then counted as
    // unreadable. The .txt file is not counted at all, which makes 3 files and not 4.
    std::ofstream(in / "notes.mp4") << "not a video\n";
    std::ofstream(in / "readme.txt") << "left out\n";

    // A session bus that does not exist: the run must not need one.
    const int status = run("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus '" +
                           std::string(REELKEEP_BINARY) + "' import '" + in.string() + "' --out '" +
                           out.string() + "' 2>'" + (folder.path() / "stderr").string() + "'");
    // Read before the status is checked, so that a failed run shows what it printed.
    const std::vector<std::uint8_t> stderrBytes =
        test::readFile((folder.path() / "stderr").string());
    const std::string diagnostics(stderrBytes.begin(), stderrBytes.end());
    // One unreadable video does not make the whole run fail.
    ASSERT_EQ(status, 0) << diagnostics;
    EXPECT_NE(diagnostics.find("3 files: 2 imported, 1 unreadable"), std::string::npos)
        << diagnostics;

    for (const std::string& name : {std::string("clip"), spaced}) {
        const auto thumbnail = jpegSize(out / (name + ".thumbnail.jpg"));
        // The storyboard is 3 + 5 * 160 + 4 * 1 + 3 = 810 wide and 3 + 4 * 90 + 3 * 1 + 3 = 369
        // high. The thumbnail only has to have some size.
        EXPECT_TRUE(thumbnail && thumbnail->first > 0 && thumbnail->second > 0) << name;
        // 5 columns and 4 rows of 160x90 cells, 1-pixel gaps and a 3-pixel border.
        EXPECT_EQ(jpegSize(out / (name + ".storyboard.jpg")), std::pair(810, 369)) << name;
    }
    // An unreadable video leaves no pictures behind, though it still has its entry in the index.
    EXPECT_FALSE(fs::exists(out / "notes.thumbnail.jpg"));
    EXPECT_FALSE(fs::exists(out / "notes.storyboard.jpg"));

    // Prints one line for each entry with fields parted by "|", so a single comparison covers
    // values and order. True, False and None are Python's spellings of the JSON values.
    const auto checked = test::runPython(
        "import json, sys\n"
        "index = json.load(open(sys.argv[1], encoding='utf-8'))\n"
        "for e in index:\n"
        "    print(e['path'].rsplit('/', 1)[1], e['name'], e['error'], e['assets'],\n"
        "          e['pixelsWide'], e['pixelsHigh'], e['thumbnail'], e['storyboard'],\n"
        "          e['tool'], e['importedDate'] is not None, sep='|')\n",
        (out / "index.json").string());
    ASSERT_TRUE(checked) << "index.json does not parse";
    const std::string tool = platform::ffImporterIdentifier();
    // The entries follow the paths and not the names: the video in "sub" comes last, although
    // "Grüße" sorts before "notes". The unreadable one has zeros, no pictures and an empty tool,
    // but an import date all the same.
    EXPECT_EQ(*checked, "clip.mp4|clip|False|7|320|240|clip.thumbnail.jpg|clip.storyboard.jpg|" +
                            tool +
                            "|True\n"
                            "notes.mp4|notes|True|0|0|0|None|None||True\n" +
                            spaced + ".mp4|" + spaced + "|False|7|320|240|" + spaced +
                            ".thumbnail.jpg|" + spaced + ".storyboard.jpg|" + tool + "|True\n");
}

TEST(ImportEndToEnd, PicturesAreTurnedAsAPlayerShowsThemUnlessStoredAreAsked) {
    if (::access(kFFmpeg, X_OK) != 0) GTEST_SKIP() << kFFmpeg << " is missing";
    test::TemporaryDirectory folder;
    ASSERT_FALSE(folder.path().empty());
    // A phone video held upright: 320 x 240 stored, a display matrix that turns it a quarter.
    const fs::path plain = folder.path() / "plain.mp4";
    const fs::path video = folder.path() / "upright.mp4";
    // The second ffmpeg copies the stream without encoding it again, so the stored picture stays
    // 320 x 240 and only the rotation is added. Joined by &&, the two give one status that is 0
    // only if both worked.
    ASSERT_EQ(run(std::string(kFFmpeg) +
                  " -v error -nostdin -f lavfi -i testsrc=size=320x240:rate=25:duration=2"
                  " -c:v libx264 -pix_fmt yuv420p '" +
                  plain.string() + "' && " + kFFmpeg + " -v error -nostdin -i '" + plain.string() +
                  "' -c copy -metadata:s:v:0 rotate=90 '" + video.string() + "'"),
              0);
    struct Case {
        const char* label;
        // Goes into the command without quotes, so the shell splits it into option and value, and
        // an empty one adds no argument.
        std::string option;
        std::pair<int, int> thumbnail;
    };
    const Case cases[] = {
        {"the default", "", {240, 320}},
        {"--pictures displayed", "--pictures displayed", {240, 320}},
        {"--pictures stored", "--pictures stored", {320, 240}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case has its own folder, so a picture left by an earlier case can't satisfy a later
        // one.
        const fs::path out = folder.path() / ("out " + std::string(c.label));
        ASSERT_EQ(run("'" + std::string(REELKEEP_BINARY) + "' import " + c.option + " --rows 1 '" +
                      video.string() + "' --out '" + out.string() + "' 2>/dev/null"),
                  0);
        EXPECT_EQ(jpegSize(out / "upright.thumbnail.jpg"), c.thumbnail);
        // One row has no gaps between rows: 3 + 90 + 3 = 96. The cells keep their 160x90 whether
        // or not the picture is turned, so the size is the same in all cases.
        EXPECT_EQ(jpegSize(out / "upright.storyboard.jpg"), std::pair(810, 96)) << "one row";
    }
}

}  // namespace
}  // namespace reelkeep
