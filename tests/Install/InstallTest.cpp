// The install: `cmake --install` of this build into a fresh prefix puts reelkeep and both
// importers side by side in bin/ (and the completions of bash, zsh and fish and the manual page
// under share/), and the installed reelkeep imports with the installed
// importers (the AV importer by default, the FF importer with --importer ff) on a private bus of
// its own, into a catalogue in a temporary folder.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "Host/Catalogue/Catalogue.h"
#include "Platform/Events/Identifiers.h"
#include "Shared/classes/MediaElement.h"
#include "Shared/classes/MediaLibrary.h"
#include "tests/support/Shell.h"
#include "tests/support/TemporaryDirectory.h"

namespace reelkeep {
namespace {

namespace fs = std::filesystem;
using test::run;
using test::shellQuoted;
using test::text;

constexpr const char* kFFmpeg = "/usr/bin/ffmpeg";

TEST(Install, TheInstalledReelkeepImportsWithTheInstalledImporters) {
    if (::access(kFFmpeg, X_OK) != 0) GTEST_SKIP() << kFFmpeg << " is missing";
    test::TemporaryDirectory folder;
    ASSERT_FALSE(folder.path().empty());
    const fs::path prefix = folder.path() / "prefix";
    const fs::path log = folder.path() / "log";

    ASSERT_EQ(run(std::string("'") + REELKEEP_CMAKE + "' --install '" + REELKEEP_BUILD_DIR +
                  "' --prefix " + shellQuoted(prefix) + " >" + shellQuoted(log) + " 2>&1"),
              0)
        << text(log);
    const fs::path bin = prefix / "bin";
    for (const char* program :
         {"reelkeep", "reelkeep-importer-ff", "reelkeep-importer-av", "reelkeep-thumbnailer"}) {
        EXPECT_EQ(::access((bin / program).c_str(), X_OK), 0) << program << " in " << bin;
    }
    // The shell completions and the manual page, where the shells and man look.
    for (const char* file :
         {"share/bash-completion/completions/reelkeep", "share/zsh/site-functions/_reelkeep",
          "share/fish/vendor_completions.d/reelkeep.fish", "share/man/man1/reelkeep.1"}) {
        EXPECT_NE(text(prefix / file).find("reelkeep"), std::string::npos) << file;
    }
    // The desktop's entry for the thumbnailer, where file managers look for entries.
    EXPECT_TRUE(fs::is_regular_file(prefix / "share" / "thumbnailers" / "reelkeep.thumbnailer"));

    const fs::path videos = folder.path() / "videos";
    fs::create_directories(videos);
    for (const char* name : {"by av.mp4", "by ff.mp4"}) {
        ASSERT_EQ(run(std::string(kFFmpeg) +
                      " -v error -nostdin -y -f lavfi -i testsrc=size=320x240:rate=25:duration=1 "
                      "-c:v libx264 -preset ultrafast -pix_fmt yuv420p " +
                      shellQuoted(videos / name)),
                  0);
    }
    // The user's session bus is out of reach: the run starts its own.
    const fs::path library = folder.path() / "library.reelkeep";
    const auto import = [&](const std::string& arguments) {
        return run("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus " +
                   shellQuoted(bin / "reelkeep") + " import " + arguments + " --library " +
                   shellQuoted(library) + " 2>" + shellQuoted(log));
    };
    ASSERT_EQ(import(shellQuoted(videos / "by av.mp4")), 0) << text(log);
    ASSERT_EQ(import("--importer ff " + shellQuoted(videos / "by ff.mp4")), 0) << text(log);

    Catalogue::Options options;
    std::shared_ptr<Catalogue> catalogue;
    const Status status = Catalogue::open(library.string(), options, &catalogue);
    ASSERT_TRUE(status.isOk()) << status.message();
    std::map<std::string, std::shared_ptr<MediaElement>> byName;
    for (const auto& element : catalogue->library()->allElements())
        byName[fs::path(element->path().stringValue()).filename().string()] = element;
    ASSERT_EQ(byName.size(), 2u);
    const std::map<std::string, std::string> tools = {
        {"by av.mp4", platform::avImporterIdentifier()},
        {"by ff.mp4", platform::ffImporterIdentifier()}};
    for (const auto& [name, tool] : tools) {
        ASSERT_TRUE(byName.count(name)) << name;
        const MediaElement& element = *byName.at(name);
        EXPECT_FALSE(element.error()) << name;
        EXPECT_EQ(element.assets().longLongValue(), MediaAssetAll) << name;
        EXPECT_EQ(element.pixelsWide().longLongValue(), 320) << name;
        EXPECT_FALSE(element.thumbnailData().dataValue().empty()) << name;
        EXPECT_FALSE(element.storyboardData().dataValue().empty()) << name;
        EXPECT_EQ(element.tool().stringValue(), tool) << name;
    }
    EXPECT_EQ(catalogue->library()->queueCount(), 0u);
}

}  // namespace
}  // namespace reelkeep
