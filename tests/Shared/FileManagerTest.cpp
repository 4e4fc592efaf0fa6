/*
 * Checks moving, existence and trashing of files against the real file system. The tests read
 * files back or look for them afterwards, because a returned error alone does not show what
 * happened on disk. Moving and trashing answer with an error code, so EXPECT_FALSE on them means
 * success.
 */
#include "Platform/Foundation/FileManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/Shared/ModelTestSupport.h"

using reelkeep::platform::FileManager;
using reelkeep::test::TemporaryFolder;

TEST(FileManagerTest, MoveNeverReplacesWhatIsThere) {
    TemporaryFolder folder;
    const std::string a = folder.write("a.mov", "a");
    const std::string b = folder.write("b.mov", "b");
    // A plain POSIX rename would replace b silently, so both contents are read back after the
    // refused move.
    EXPECT_EQ(FileManager::moveItemAtPath(a, b), std::errc::file_exists);
    EXPECT_EQ(folder.read("a.mov"), "a");
    EXPECT_EQ(folder.read("b.mov"), "b");

    std::filesystem::create_directory(folder.file("folder"));
    // A folder as the target is refused too; the file is not moved into it.
    EXPECT_TRUE(FileManager::moveItemAtPath(a, folder.file("folder")));
    EXPECT_EQ(folder.read("a.mov"), "a");

    EXPECT_FALSE(FileManager::moveItemAtPath(a, folder.file("c.mov")));
    EXPECT_EQ(folder.read("c.mov"), "a");
    EXPECT_FALSE(FileManager::fileExistsAtPath(a));
    EXPECT_TRUE(FileManager::moveItemAtPath(a, folder.file("d.mov"))) << "nothing at the source";
    // The explicit length 3 keeps the zero byte in the path; a C call would stop there and see
    // only x.
    EXPECT_TRUE(FileManager::moveItemAtPath(folder.file("c.mov"), std::string("x\0y", 3)));
}

TEST(FileManagerTest, ExistenceFollowsSymbolicLinks) {
    TemporaryFolder folder;
    const std::string file = folder.write("clip.mov", "v");
    std::filesystem::create_symlink(file, folder.file("link"));
    // The link itself is there but its target never was, and existence is judged by the target.
    std::filesystem::create_symlink(folder.file("gone"), folder.file("dangling"));
    EXPECT_TRUE(FileManager::fileExistsAtPath(file));
    EXPECT_TRUE(FileManager::fileExistsAtPath(folder.path())) << "a folder counts";
    EXPECT_TRUE(FileManager::fileExistsAtPath(folder.file("link")));
    EXPECT_FALSE(FileManager::fileExistsAtPath(folder.file("dangling")));
    EXPECT_FALSE(FileManager::fileExistsAtPath(folder.file("none")));
    EXPECT_FALSE(FileManager::fileExistsAtPath(""));
}

TEST(FileManagerTest, TrashMovesTheFileIntoTheUsersTrashWithItsTrashinfo) {
    const std::string home = reelkeep::test::trashTestHome();
    if (home.empty()) GTEST_SKIP() << "GLib fixed its folders before; run this test on its own";
    const std::string folder = home + "/films";
    std::filesystem::create_directories(folder);
    const std::string file = folder + "/Übung 1.mov";
    // The temporary stream closes at the end of the statement, so the text is written before the
    // file is trashed.
    std::ofstream(file) << "video";

    EXPECT_FALSE(FileManager::trashItemAtPath(file));
    EXPECT_FALSE(FileManager::fileExistsAtPath(file));
    const std::string trash = home + "/data/Trash";
    std::ifstream moved(trash + "/files/Übung 1.mov");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(moved), {}), "video");
    std::ifstream info(trash + "/info/Übung 1.mov.trashinfo");
    const std::string text(std::istreambuf_iterator<char>(info), {});
    EXPECT_NE(text.find("[Trash Info]"), std::string::npos) << text;
    // The path is percent-encoded from its UTF-8 bytes: Ü is C3 9C and becomes %C3%9C, the space
    // becomes %20.
    EXPECT_NE(text.find("Path=" + home + "/films/%C3%9Cbung%201.mov"), std::string::npos) << text;

    EXPECT_EQ(FileManager::trashItemAtPath(file), std::errc::no_such_file_or_directory);
    EXPECT_EQ(FileManager::trashItemAtPath(""), std::errc::invalid_argument);
}
