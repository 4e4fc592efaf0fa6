/*
 * Checks how input paths become output names and how files are then written under them.
 * OutputNamer::safeName reduces one file name to a plain, bounded one, and nameForPath also
 * remembers the names it gave, so its answers depend on the order of calls. OutputFolder accepts
 * only plain names and replaces what stands under a name in its folder.
 */
#include "Host/Pages/OutputNamer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Host/Pages/OutputFolder.h"
#include "tests/support/TemporaryDirectory.h"

namespace reelkeep {
namespace {

namespace fs = std::filesystem;

TEST(OutputNamer, DuplicatesGetTheFirstFreeSuffixInInputOrder) {
    struct Case {
        const char* label;
        std::vector<std::string> paths;
        std::vector<std::string> names;
    };
    // An extension needs something before its dot: "..mp4" leaves ".", which becomes "video",
    // while ".mp4" stays whole. A taken name gets a suffix even if it ends in one: the third
    // "clip-2" becomes "clip-2-2".
    const std::vector<Case> cases = {
        {"distinct", {"/a/one.mp4", "/a/two.mov"}, {"one", "two"}},
        {"same name in two folders",
         {"/a/clip.mp4", "/b/clip.mov", "/c/clip.mkv"},
         {"clip", "clip-2", "clip-3"}},
        {"letter case alone does not tell apart",
         {"/a/Clip.mp4", "/b/clip.mp4"},
         {"Clip", "clip-2"}},
        {"a real name that looks like a suffix",
         {"/a/clip.mp4", "/b/clip.mp4", "/c/clip-2.mp4"},
         {"clip", "clip-2", "clip-2-2"}},
        {"the suffix skips taken names",
         {"/a/x-2.mp4", "/b/x.mp4", "/c/x.mp4"},
         {"x-2", "x", "x-3"}},
        {"only the last extension goes", {"/a/take.final.mp4"}, {"take.final"}},
        {"spaces and letters kept", {"/a/Grüße aus Köln.mp4"}, {"Grüße aus Köln"}},
        {"nothing left",
         {"/a/..mp4", "/b/...mp4", "/c/.mp4", "/"},
         {"video", "video-2", ".mp4", "video-3"}},
    };
    for (const Case& c : cases) {
        // A fresh namer for each case, or names from the case before would count as taken.
        OutputNamer namer;
        std::vector<std::string> names;
        for (const std::string& path : c.paths) names.push_back(namer.nameForPath(path));
        EXPECT_EQ(names, c.names) << c.label;
    }
}

TEST(OutputNamer, HostileNamesBecomeOnePlainName) {
    struct Case {
        std::string fileName;
        std::string name;
    };
    const std::vector<Case> cases = {
        {"a/b.mp4", "ab"},
        {"../../etc/passwd.mp4", "....etcpasswd"},
        {std::string("nul\0byte.mp4", 12), "nulbyte"},
        {".", "video"},
        {"..", "video"},
        {"", "video"},
        {"line\nbreak.mp4", "line\nbreak"},
    };
    for (const Case& c : cases) {
        const std::string name = OutputNamer::safeName(c.fileName);
        EXPECT_EQ(name, c.name) << c.fileName;
        // The longest check is on the name with its ending, as that is what gets written.
        EXPECT_TRUE(OutputFolder::isPlainName(name + ".storyboard.jpg")) << c.fileName;
    }
}

TEST(OutputNamer, LongNamesAreCutAtACharacterBoundary) {
    std::string longName;
    for (int i = 0; i < 100; ++i) longName += "€";  // 300 bytes, 3 to a character
    const std::string name = OutputNamer::safeName(longName + ".mp4");
    EXPECT_LE(name.size(), OutputNamer::kMaximumNameBytes);
    EXPECT_GT(name.size(), OutputNamer::kMaximumNameBytes - 3);
    // The cut may drop at most 2 bytes beyond the limit, the start of a 3-byte character, hence
    // the bound of 3 above.
    EXPECT_EQ(name.size() % 3, 0u) << "a character was split";
    OutputNamer namer;
    // This call takes the cut name, so the next one needs a suffix, and the whole still has to fit
    // 255 bytes, the usual limit for a file name.
    namer.nameForPath("/a/" + longName + ".mp4");
    EXPECT_LE((namer.nameForPath("/b/" + longName + ".mp4") + ".storyboard.jpg").size(), 255u);
}

TEST(OutputFolder, WritesOnlyPlainNamesInsideAndReplacesLinksNotTheirTargets) {
    test::TemporaryDirectory folder;
    ASSERT_FALSE(folder.path().empty());
    const fs::path out = folder.path() / "made" / "out";
    std::string error;
    const auto output = OutputFolder::open(out.string(), error);
    ASSERT_TRUE(output) << error;

    const std::vector<std::uint8_t> bytes = {1, 2, 3};
    // writeFile returns an error text, empty on success, so a refusal is a text that is not empty.
    for (const char* refused : {"../escape.jpg", "/tmp/x.jpg", "a/b.jpg", ".", "..", ""})
        EXPECT_FALSE(output->writeFile(refused, bytes).empty()) << refused;
    EXPECT_FALSE(fs::exists(out.parent_path() / "escape.jpg"));

    // A link planted under an output name is replaced, and what it pointed to stays untouched.
    const fs::path victim = folder.path() / "victim";
    std::ofstream(victim) << "keep";
    fs::create_symlink(victim, out / "clip.thumbnail.jpg");
    // Writing through the link would keep it and leave the victim with 3 bytes instead of the 4 of
    // "keep".
    EXPECT_EQ(output->writeFile("clip.thumbnail.jpg", bytes), "");
    EXPECT_FALSE(fs::is_symlink(out / "clip.thumbnail.jpg"));
    EXPECT_EQ(fs::file_size(out / "clip.thumbnail.jpg"), 3u);
    EXPECT_EQ(fs::file_size(victim), 4u);

    // Nothing but the written files is left behind.
    EXPECT_EQ(output->writeFile("clip.thumbnail.jpg", {9}), "");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(out)) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"clip.thumbnail.jpg"});

    // Something other than a folder at the path is refused.
    EXPECT_FALSE(OutputFolder::open(victim.string(), error));
    // The error has to name the refused path.
    EXPECT_NE(error.find("victim"), std::string::npos);
}

}  // namespace
}  // namespace reelkeep
