/*
 * Checks which files VideoFileFinder takes as videos and what it reports about the paths it cannot
 * use. One test asks about bare names; the others build a small tree in a temporary folder with
 * touch, pass its paths to find, and compare the files, errors and warnings of the one Result it
 * returns. Paths given that cannot be used end up in errors, folders that cannot be read in
 * warnings, and in both cases the other files are still found. Expected lists are compared whole,
 * so order and duplicates count as well.
 */
#include "Host/ImportRun/VideoFileFinder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/TemporaryDirectory.h"

namespace reelkeep {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

// Makes the parent folders first, because an ofstream does not create them and would fail without
// a word.
void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

TEST(VideoFileFinder, VideoExtensionsInAnyCase) {
    struct Case {
        const char* name;
        bool video;
    };
    // The part after the last dot decides: "x.y.webm" passes and "a.mp4.txt" does not. A name that
    // is nothing but the extension, such as ".mp4", is no video either.
    const Case cases[] = {
        {"a.mp4", true},   {"a.MP4", true},    {"a.Mkv", true},      {"a.m2ts", true},
        {"a.3gp", true},   {"x.y.webm", true}, {"a.mxf", true},      {"a.ts", true},
        {"a.txt", false},  {"a.jpg", false},   {"mp4", false},       {".mp4", false},
        {"a.mp4.", false}, {"a.mp4x", false},  {"a.mp4.txt", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VideoFileFinder::hasVideoExtension(c.name), c.video) << c.name;
}

TEST(VideoFileFinder, FoldersAreSearchedSortedSkippingWhatIsNoVideo) {
    test::TemporaryDirectory folder;
    ASSERT_FALSE(folder.path().empty());
    const fs::path root = folder.path();
    for (const char* name : {"b.mp4", "A.MOV", "c.MkV", "notes.txt", "noextension", ".hidden.mp4",
                             ".cache/x.mp4", "sub/z.webm", "sub/deeper/y.ts", "sub 2/w.avi"})
        touch(root / name);
    fs::create_directory_symlink("..", root / "sub" / "loop");   // a circle, not followed
    fs::create_symlink(root / "b.mp4", root / "link.mp4");       // b.mp4 again: not counted
    fs::create_symlink(root / "sub/z.webm", root / "to z.mp4");  // counted, as its target
    fs::create_symlink(root / "gone.mp4", root / "broken.mp4");  // leads nowhere
    fs::create_directory_symlink(root / "sub", root / "elsewhere");

    const VideoFileFinder::Result result = VideoFileFinder::find({root.string()});
    // The order goes folder by folder, not by the bytes of the whole path: a space sorts before a
    // slash, so comparing plain strings would put "sub 2/w.avi" ahead of everything in "sub".
    // sub/z.webm is there once although "to z.mp4" leads to it too.
    const Paths expected = {
        (root / "A.MOV").string(),      (root / "b.mp4").string(),
        (root / "c.MkV").string(),      (root / "sub/deeper/y.ts").string(),
        (root / "sub/z.webm").string(), (root / "sub 2/w.avi").string(),
    };
    EXPECT_EQ(result.files, expected);
    EXPECT_TRUE(result.errors.empty());
    // The link that leads nowhere is passed over without a warning.
    EXPECT_TRUE(result.warnings.empty());
}

TEST(VideoFileFinder, PathsGivenKeepTheirOrderAndAreListedOnce) {
    test::TemporaryDirectory folder;
    ASSERT_FALSE(folder.path().empty());
    const fs::path root = folder.path();
    touch(root / "v/one.mp4");
    touch(root / "v/two.mp4");
    touch(root / "readme.txt");

    // A file named directly counts whatever its name; "." and ".." are taken out of paths.
    const VideoFileFinder::Result result =
        VideoFileFinder::find({(root / "readme.txt").string(), (root / "v/").string(),
                               (root / "v/../v/two.mp4").string(), (root / "./v").string()});
    // The folder "v/" yields both videos; the last two arguments come down to v/two.mp4 and v
    // again, so they add nothing.
    const Paths expected = {(root / "readme.txt").string(), (root / "v/one.mp4").string(),
                            (root / "v/two.mp4").string()};
    EXPECT_EQ(result.files, expected);
    EXPECT_TRUE(result.errors.empty());
}

TEST(VideoFileFinder, MissingPathsAreErrors) {
    test::TemporaryDirectory folder;
    ASSERT_FALSE(folder.path().empty());
    touch(folder.path() / "a.mp4");
    const VideoFileFinder::Result result = VideoFileFinder::find(
        {(folder.path() / "nothing").string(), (folder.path() / "a.mp4").string(), "/dev/null"});
    // /dev/null exists but is neither a regular file nor a folder, so it is refused like the
    // missing path.
    ASSERT_EQ(result.errors.size(), 2u);
    EXPECT_NE(result.errors[0].find("nothing"), std::string::npos);
    EXPECT_NE(result.errors[1].find("/dev/null"), std::string::npos);
    EXPECT_EQ(result.files, Paths{(folder.path() / "a.mp4").string()});
}

TEST(VideoFileFinder, UnreadableFoldersAreWarningsAndLeftOut) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    test::TemporaryDirectory folder;
    ASSERT_FALSE(folder.path().empty());
    touch(folder.path() / "a.mp4");
    touch(folder.path() / "locked/b.mp4");
    fs::permissions(folder.path() / "locked", fs::perms::none);
    const VideoFileFinder::Result result = VideoFileFinder::find({folder.path().string()});
    // Given back before the checks, since a failing ASSERT leaves the test at once and the
    // temporary folder could then not be emptied.
    fs::permissions(folder.path() / "locked", fs::perms::owner_all);
    EXPECT_EQ(result.files, Paths{(folder.path() / "a.mp4").string()});
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_NE(result.warnings[0].find("locked"), std::string::npos);
}

}  // namespace
}  // namespace reelkeep
