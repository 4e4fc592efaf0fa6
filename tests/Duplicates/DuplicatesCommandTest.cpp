// Runs the real `reelkeep import` and `reelkeep duplicates` on videos made here by ffmpeg: a
// video, a re-encode of it at another size and codec, a byte-for-byte copy, and an unrelated
// video that shares its first third; then a file moved to another folder, and one copied twice.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "Host/Catalogue/Catalogue.h"
#include "Platform/Foundation/Array.h"
#include "Platform/Foundation/Dictionary.h"
#include "Shared/classes/MediaElement.h"
#include "Shared/classes/MediaLibrary.h"
#include "Shared/classes/MediaPlaylist.h"
#include "tests/support/Shell.h"
#include "tests/support/TemporaryDirectory.h"

namespace reelkeep {
namespace {

namespace fs = std::filesystem;
using test::run;
using test::shellQuoted;
using test::text;

constexpr const char* kFFmpeg = "/usr/bin/ffmpeg";

// Three scenes of 4 s from ffmpeg's generators.
int makeVideo(const fs::path& path, const std::string& first, const std::string& second,
              const std::string& third) {
    std::string command = std::string(kFFmpeg) + " -v error -nostdin -y";
    for (const auto* scene : {&first, &second, &third})
        command += " -f lavfi -t 4 -i \"" + *scene + ",setsar=1\"";
    return run(command +
               " -filter_complex \"[0][1][2]concat=n=3:v=1:a=0,format=yuv420p[v]\" -map \"[v]\""
               " -c:v libx264 -preset veryfast -crf 20 " +
               shellQuoted(path));
}

class DuplicatesCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::access(kFFmpeg, X_OK) != 0) GTEST_SKIP() << kFFmpeg << " is missing";
        ASSERT_FALSE(folder_.path().empty());
        library_ = folder_.path() / "library.reelkeep";
    }
    int reelkeep(const std::string& arguments, const fs::path& out = "/dev/null") const {
        return run("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus '" +
                   std::string(REELKEEP_BINARY) + "' " + arguments + " --library " +
                   shellQuoted(library_) + " >" + shellQuoted(out) + " 2>" + shellQuoted(errors()));
    }
    fs::path errors() const { return folder_.path() / "stderr"; }
    std::shared_ptr<Catalogue> read() const {
        std::shared_ptr<Catalogue> catalogue;
        const Status status = Catalogue::open(library_.string(), {}, &catalogue);
        EXPECT_TRUE(status.isOk()) << status.message();
        return catalogue;
    }
    std::shared_ptr<MediaElement> elementAt(const Catalogue& catalogue, const fs::path& path) {
        for (const auto& element : catalogue.library()->allElements())
            if (element->path().stringValue() == path.string()) return element;
        return nullptr;
    }

    test::TemporaryDirectory folder_;
    fs::path library_;
};

TEST_F(DuplicatesCommand, GroupsCopiesAndReencodesNotSharedIntrosAndFollowsMovedFiles) {
    const fs::path in = folder_.path() / "in";
    fs::create_directories(in);
    const std::string mandelbrot = "mandelbrot=s=480x270:r=25";
    ASSERT_EQ(makeVideo(in / "holiday.mp4", mandelbrot, "testsrc2=s=480x270:r=25,hue=h=90",
                        "smptehdbars=s=480x270:r=25,drawbox=x='mod(t*90\\,400)':y=60:w=80:h=80:"
                        "color=white:t=fill"),
              0);
    // Shares the first scene only.
    ASSERT_EQ(makeVideo(in / "other.mp4", mandelbrot,
                        "life=s=60x34:r=3:seed=5:ratio=0.35:mold=8:life_color=#ffcc00,fps=25,"
                        "scale=480:270:flags=neighbor",
                        "gradients=s=480x270:r=25:seed=3:speed=0.05"),
              0);
    ASSERT_EQ(
        run(std::string(kFFmpeg) + " -v error -nostdin -y -i " + shellQuoted(in / "holiday.mp4") +
            " -c:v mpeg4 -q:v 5 -vf scale=320:180 " + shellQuoted(in / "holiday small.avi")),
        0);
    fs::copy_file(in / "holiday.mp4", in / "holiday copy.mp4");

    ASSERT_EQ(reelkeep("import " + shellQuoted(in)), 0) << text(errors());
    {
        const auto catalogue = read();
        EXPECT_EQ(catalogue->fingerprints().size(), 4u) << "made as the storyboards arrived";
    }
    // A catalogue whose storyboards were stored before fingerprints existed: reading commands
    // leave it as it is, duplicates makes them.
    {
        sqlite3* database = nullptr;
        ASSERT_EQ(sqlite3_open(library_.c_str(), &database), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(database, "DELETE FROM fingerprints", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(database);
    }
    ASSERT_EQ(reelkeep("list"), 0) << text(errors());
    EXPECT_TRUE(read()->fingerprints().empty());

    const fs::path out = folder_.path() / "out.json";
    ASSERT_EQ(reelkeep("duplicates --json", out), 0) << text(errors());
    EXPECT_EQ(read()->fingerprints().size(), 4u);
    const auto report = nlohmann::json::parse(text(out));
    ASSERT_EQ(report["groups"].size(), 1u) << report.dump(2);
    const auto& group = report["groups"][0]["elements"];
    std::map<std::string, nlohmann::json> byName;
    for (const auto& member : group) byName[member["name"]] = member;
    ASSERT_EQ(byName.size(), 3u) << report.dump(2);
    ASSERT_TRUE(byName.count("holiday") && byName.count("holiday copy") &&
                byName.count("holiday small"))
        << report.dump(2);
    // The largest picture is kept (holiday or its copy, the one imported first); the other is
    // its exact copy, the small re-encode no copy at all.
    const std::string kept = report["groups"][0]["keep"];
    EXPECT_EQ(group[0]["identifier"], kept);
    EXPECT_EQ(group[0]["pixelsWide"], 480);
    EXPECT_TRUE(byName["holiday small"]["exactCopyOf"].is_null());
    const auto& copy = byName[group[0]["name"] == "holiday" ? "holiday copy" : "holiday"];
    EXPECT_EQ(copy["exactCopyOf"], kept);
    EXPECT_TRUE(report["notCompared"].empty());

    // --into: the two duplicates in a playlist, nothing trashed.
    ASSERT_EQ(reelkeep("duplicates --into Review"), 0) << text(errors());
    {
        const auto catalogue = read();
        const auto library = catalogue->library();
        EXPECT_EQ(library->elements()->count(), 4u);
        EXPECT_EQ(library->trash()->count(), 0u);
        std::shared_ptr<MediaPlaylist> review;
        for (const auto& [identifier, value] : *library->playlists())
            if (const auto playlist = value.objectAs<MediaPlaylist>();
                playlist->name().stringValue() == "Review")
                review = playlist;
        ASSERT_TRUE(review);
        std::set<std::string> names;
        for (const auto& element : review->elements()) names.insert(element->name().stringValue());
        EXPECT_EQ(names.size(), 2u);
        EXPECT_FALSE(names.count(library->elementWithIdentifier(kept)->name().stringValue()));
    }
    // A smart playlist cannot take them.
    ASSERT_EQ(reelkeep("playlist create Wide --where 'pixelsWide > 400'"), 0);
    EXPECT_EQ(reelkeep("duplicates --into Wide"), 4) << text(errors());

    // other.mp4 moves to another folder (a copy, then the original deleted): its element
    // follows, keeping its keyword.
    ASSERT_EQ(reelkeep("keyword add other travel"), 0) << text(errors());
    const fs::path disk = folder_.path() / "disk";
    fs::create_directories(disk);
    fs::copy_file(in / "other.mp4", disk / "other.mp4");
    fs::remove(in / "other.mp4");
    // holiday small.avi is copied twice and deleted: which copy is it?
    fs::copy_file(in / "holiday small.avi", disk / "small one.avi");
    fs::copy_file(in / "holiday small.avi", disk / "small two.avi");
    fs::remove(in / "holiday small.avi");
    ASSERT_EQ(reelkeep("import " + shellQuoted(disk)), 0) << text(errors());
    const std::string said = text(errors());
    EXPECT_NE(
        said.find("moved " + (in / "other.mp4").string() + " to " + (disk / "other.mp4").string()),
        std::string::npos)
        << said;
    EXPECT_NE(said.find("not moved"), std::string::npos) << said;
    EXPECT_NE(said.find("small one.avi"), std::string::npos) << said;
    EXPECT_NE(said.find("small two.avi"), std::string::npos) << said;
    const auto catalogue = read();
    const auto moved = elementAt(*catalogue, disk / "other.mp4");
    ASSERT_TRUE(moved);
    ASSERT_TRUE(moved->userKeywords());
    EXPECT_EQ(moved->userKeywords()->count(), 1u);
    EXPECT_FALSE(elementAt(*catalogue, in / "other.mp4"));
    // The two copies came in as new elements; the missing one stays missing.
    EXPECT_TRUE(elementAt(*catalogue, disk / "small one.avi"));
    EXPECT_TRUE(elementAt(*catalogue, disk / "small two.avi"));
    EXPECT_TRUE(elementAt(*catalogue, in / "holiday small.avi"));
    EXPECT_EQ(catalogue->library()->elements()->count(), 6u);
}

}  // namespace
}  // namespace reelkeep
