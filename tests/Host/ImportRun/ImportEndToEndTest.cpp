// Runs the real `reelkeep import` on a folder of tiny videos made here by ffmpeg: the private
// bus, the real importer, ffprobe and ffmpeg, and the files it writes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/Application/SdHandles.h"
#include "Platform/Events/BusNames.h"
#include "Platform/Events/Identifiers.h"
#include "tests/support/ImporterProcess.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/Python.h"
#include "tests/support/Shell.h"
#include "tests/support/TemporaryDirectory.h"

namespace reelkeep {
namespace {

namespace fs = std::filesystem;
using test::run;

constexpr const char* kFFmpeg = "/usr/bin/ffmpeg";

// The width and height in a JPEG's start-of-frame segment.
std::optional<std::pair<int, int>> jpegSize(const fs::path& path) {
    const std::vector<std::uint8_t> bytes = test::readFile(path.string());
    if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return std::nullopt;
    std::size_t i = 2;
    while (i + 9 < bytes.size() && bytes[i] == 0xFF) {
        const std::uint8_t marker = bytes[i + 1];
        const std::size_t length = bytes[i + 2] << 8 | bytes[i + 3];
        const bool startOfFrame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (startOfFrame)
            return std::pair(bytes[i + 7] << 8 | bytes[i + 8], bytes[i + 5] << 8 | bytes[i + 6]);
        i += 2 + length;
    }
    return std::nullopt;
}

// Both importers: the AV importer reads the videos, and hands the sound-only file and the text
// file to the FF importer, which delivers them to the host itself; with --importer ff the FF
// importer reads everything.
TEST(ImportEndToEnd, VideosASoundFileAndATextFileMakePicturesAndAnIndex) {
    if (::access(kFFmpeg, X_OK) != 0) GTEST_SKIP() << kFFmpeg << " is missing";
    if (!test::havePython()) GTEST_SKIP() << "python3 is missing";
    test::TemporaryDirectory folder;
    ASSERT_FALSE(folder.path().empty());
    const fs::path in = folder.path() / "in";
    fs::create_directories(in / "sub");
    const std::string spaced = "Grüße aus Köln – café";
    for (const fs::path& video : {in / "clip.mp4", in / "sub" / (spaced + ".mp4")}) {
        ASSERT_EQ(run(std::string(kFFmpeg) +
                      " -v error -nostdin -f lavfi -i testsrc=size=320x240:rate=25:duration=2"
                      " -c:v libx264 -pix_fmt yuv420p '" +
                      video.string() + "'"),
                  0);
    }
    ASSERT_EQ(
        run(std::string(kFFmpeg) + " -v error -nostdin -f lavfi -i sine=duration=2 -c:a aac '" +
            (in / "song.mp4").string() + "'"),
        0);
    std::ofstream(in / "notes.mp4") << "not a video\n";
    std::ofstream(in / "readme.txt") << "left out\n";

    const std::string av = platform::avImporterIdentifier();
    const std::string ff = platform::ffImporterIdentifier();
    struct Case {
        const char* option;
        std::string videoTool;  // which importer reads the videos
    };
    for (const Case& c : {Case{"", av}, Case{"--importer av", av}, Case{"--importer ff", ff}}) {
        SCOPED_TRACE(c.option);
        const fs::path out = folder.path() / ("out" + std::string(c.option));
        const fs::path library = folder.path() / ("library" + std::string(c.option));
        // A session bus that does not exist: the run must not need one.
        const int status = run(
            "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus '" + std::string(REELKEEP_BINARY) +
            "' import " + c.option + " --library '" + library.string() + "' '" + in.string() +
            "' --out '" + out.string() + "' 2>'" + (folder.path() / "stderr").string() + "'");
        const std::vector<std::uint8_t> stderrBytes =
            test::readFile((folder.path() / "stderr").string());
        const std::string diagnostics(stderrBytes.begin(), stderrBytes.end());
        ASSERT_EQ(status, 0) << diagnostics;
        EXPECT_NE(diagnostics.find("4 files: 3 imported, 1 unreadable"), std::string::npos)
            << diagnostics;

        for (const std::string& name : {std::string("clip"), spaced}) {
            const auto thumbnail = jpegSize(out / (name + ".thumbnail.jpg"));
            EXPECT_TRUE(thumbnail && thumbnail->first > 0 && thumbnail->second > 0) << name;
            // 5 columns and 4 rows of 160x90 cells, 1-pixel gaps and a 3-pixel border.
            EXPECT_EQ(jpegSize(out / (name + ".storyboard.jpg")), std::pair(810, 369)) << name;
        }
        EXPECT_FALSE(fs::exists(out / "notes.thumbnail.jpg"));
        EXPECT_FALSE(fs::exists(out / "notes.storyboard.jpg"));
        EXPECT_FALSE(fs::exists(out / "song.thumbnail.jpg"));
        // The FF importer, whichever importer had it first, ran ffprobe on the text file.
        const std::vector<std::uint8_t> log = test::readFile(library.string() + ".log");
        EXPECT_NE(std::string(log.begin(), log.end()).find("notes.mp4: ffprobe"),
                  std::string::npos);

        const auto checked = test::runPython(
            "import json, sys\n"
            "index = json.load(open(sys.argv[1], encoding='utf-8'))\n"
            "for e in index:\n"
            "    print(e['path'].rsplit('/', 1)[1], e['name'], e['error'], e['assets'],\n"
            "          e['pixelsWide'], e['pixelsHigh'], e['thumbnail'], e['storyboard'],\n"
            "          e['tool'], e['importedDate'] is not None, sep='|')\n",
            (out / "index.json").string());
        ASSERT_TRUE(checked) << "index.json does not parse";
        // Sorted by path; the sound file is read by the FF importer in both runs (the AV
        // importer wants a video track) and has no thumbnail.
        const std::string& tool = c.videoTool;
        const std::string song = checked->substr(checked->find("song.mp4|"));
        EXPECT_EQ(*checked,
                  "clip.mp4|clip|False|7|320|240|clip.thumbnail.jpg|clip.storyboard.jpg|" + tool +
                      "|True\n"
                      "notes.mp4|notes|True|0|0|0|None|None||True\n" +
                      song.substr(0, song.find('\n') + 1) + spaced + ".mp4|" + spaced +
                      "|False|7|320|240|" + spaced + ".thumbnail.jpg|" + spaced +
                      ".storyboard.jpg|" + tool + "|True\n");
        EXPECT_EQ(song.substr(0, song.find("|None|")), "song.mp4|song|False|7|0|0");
        EXPECT_NE(song.find("|" + ff + "|True\n"), std::string::npos) << song;
    }
}

TEST(ImportEndToEnd, PicturesAreTurnedAsAPlayerShowsThemUnlessStoredAreAsked) {
    if (::access(kFFmpeg, X_OK) != 0) GTEST_SKIP() << kFFmpeg << " is missing";
    test::TemporaryDirectory folder;
    ASSERT_FALSE(folder.path().empty());
    // A phone video held upright: 320 x 240 stored, a display matrix that turns it a quarter.
    const fs::path plain = folder.path() / "plain.mp4";
    const fs::path video = folder.path() / "upright.mp4";
    ASSERT_EQ(run(std::string(kFFmpeg) +
                  " -v error -nostdin -f lavfi -i testsrc=size=320x240:rate=25:duration=2"
                  " -c:v libx264 -pix_fmt yuv420p '" +
                  plain.string() + "' && " + kFFmpeg + " -v error -nostdin -i '" + plain.string() +
                  "' -c copy -metadata:s:v:0 rotate=90 '" + video.string() + "'"),
              0);
    struct Case {
        const char* label;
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
        const fs::path out = folder.path() / ("out " + std::string(c.label));
        ASSERT_EQ(run("'" + std::string(REELKEEP_BINARY) + "' import " + c.option +
                      " --rows 1 --library '" + out.string() + ".library' '" + video.string() +
                      "' --out '" + out.string() + "' 2>/dev/null"),
                  0);
        EXPECT_EQ(jpegSize(out / "upright.thumbnail.jpg"), c.thumbnail);
        EXPECT_EQ(jpegSize(out / "upright.storyboard.jpg"), std::pair(810, 96)) << "one row";
    }
}

// How many connections own or queue for name on the bus at address.
std::size_t ownersOn(const std::string& address, const std::string& name) {
    sd_bus* raw = nullptr;
    if (sd_bus_new(&raw) < 0) return 0;
    const platform::SdBusPtr bus(raw);
    if (sd_bus_set_address(raw, address.c_str()) < 0 || sd_bus_set_bus_client(raw, 1) < 0 ||
        sd_bus_start(raw) < 0)
        return 0;
    return platform::BusNames::queuedOwners(raw, name).size();
}

// On the session bus the host uses the FF importer that runs there, starts the AV importer that
// does not, and afterwards stops only the one it started.
TEST(ImportEndToEnd, OnTheSessionBusTheRunningImporterServesAndTheMissingOneIsStarted) {
    if (::access(kFFmpeg, X_OK) != 0) GTEST_SKIP() << kFFmpeg << " is missing";
    if (!test::havePython()) GTEST_SKIP() << "python3 is missing";
    test::TemporaryDirectory folder;
    ASSERT_FALSE(folder.path().empty());
    test::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    const fs::path clip = folder.path() / "clip.mp4";
    const fs::path notes = folder.path() / "notes.mp4";
    ASSERT_EQ(run(std::string(kFFmpeg) +
                  " -v error -nostdin -f lavfi -i testsrc=size=320x240:rate=25:duration=2"
                  " -c:v libx264 -pix_fmt yuv420p '" +
                  clip.string() + "'"),
              0);
    std::ofstream(notes) << "not a video\n";

    const std::string ff = platform::ffImporterIdentifier();
    const std::string av = platform::avImporterIdentifier();
    const fs::path log = folder.path() / "ff.log";
    test::ImporterProcess running(
        (fs::path(REELKEEP_BINARY).parent_path() / "reelkeep-importer-ff").string(), bus.address(),
        {}, log.string());
    for (int i = 0; i < 100 && ownersOn(bus.address(), ff) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(ownersOn(bus.address(), ff), 1u);

    const fs::path out = folder.path() / "out";
    ASSERT_EQ(
        run("DBUS_SESSION_BUS_ADDRESS='" + bus.address() + "' '" + std::string(REELKEEP_BINARY) +
            "' import --bus session --library '" + (folder.path() / "library").string() + "' '" +
            clip.string() + "' '" + notes.string() + "' --out '" + out.string() + "' 2>/dev/null"),
        0);
    const auto checked = test::runPython(
        "import json, sys\n"
        "for e in json.load(open(sys.argv[1], encoding='utf-8')):\n"
        "    print(e['name'], e['error'], e['assets'], e['tool'], sep='|')\n",
        (out / "index.json").string());
    ASSERT_TRUE(checked);
    EXPECT_EQ(*checked, "clip|False|7|" + av + "\nnotes|True|0|\n");
    // The text file went to the FF importer that was already running.
    const std::vector<std::uint8_t> logged = test::readFile(log.string());
    EXPECT_NE(std::string(logged.begin(), logged.end()).find("notes.mp4: ffprobe"),
              std::string::npos);
    EXPECT_TRUE(running.isRunning());
    EXPECT_EQ(ownersOn(bus.address(), ff), 1u);
    EXPECT_EQ(ownersOn(bus.address(), av), 0u);
}

}  // namespace
}  // namespace reelkeep
