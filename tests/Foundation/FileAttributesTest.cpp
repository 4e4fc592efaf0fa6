/*
 * Checks the size, kind and dates reported for a real file, a symbolic link and missing paths,
 * inside a temporary folder that is deleted at the end.
 */
#include "Platform/Foundation/FileAttributes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "Platform/Foundation/Value.h"

using namespace reelkeep::platform;
namespace fs = std::filesystem;

TEST(FileAttributesTest, SizeAndDatesOfTheItemItself) {
    char pattern[] = "/tmp/reelkeep-attributes-XXXXXX";
    // mkdtemp overwrites the X characters in place, so the pattern must be a writable array, and
    // it holds the folder's real name afterwards.
    ASSERT_TRUE(mkdtemp(pattern));
    const fs::path folder = pattern;
    const fs::path file = folder / "clip.mp4";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before its size is read.
    std::ofstream(file) << std::string(1000, 'x');
    fs::create_symlink(file, folder / "link.mp4");

    const auto attributes = FileAttributes::ofItemAtPath(file.string());
    ASSERT_TRUE(attributes);
    EXPECT_EQ(attributes->size(), 1000u);
    EXPECT_TRUE(attributes->isRegularFile());
    const double now = Value::now().dateValue();
    EXPECT_NEAR(attributes->modificationDate(), now, 60.0) << "seconds since 2001";
    EXPECT_LE(attributes->creationDate(), attributes->modificationDate() + 1.0);
    EXPECT_GT(attributes->creationDate(), now - 60.0);

    // A symbolic link is not followed: its own size is that of the path it holds.
    const auto link = FileAttributes::ofItemAtPath((folder / "link.mp4").string());
    ASSERT_TRUE(link);
    EXPECT_EQ(link->size(), file.string().size());
    EXPECT_FALSE(link->isRegularFile());

    EXPECT_FALSE(FileAttributes::ofItemAtPath((folder / "gone.mp4").string()));
    EXPECT_FALSE(FileAttributes::ofItemAtPath(""));
    fs::remove_all(folder);
}
