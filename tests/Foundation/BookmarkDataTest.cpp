/*
 * Checks on real files that a bookmark leads back to its file after renames, moves and
 * replacements. Each test gets its own folder tree, makes bookmarks, changes the tree and resolves
 * the old bookmark data again. Together the tests fix an order of preference: the bookmarked
 * object at its path, then the same object elsewhere in its folder, then whatever now stands at
 * the path, and only then a wider search. Identity has to mean more than an inode number, because
 * file systems reuse those.
 */
#include "Platform/Foundation/BookmarkData.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/PropertyList.h"

using namespace reelkeep::platform;
namespace fs = std::filesystem;

namespace {

class BookmarkDataTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/reelkeep-bookmark-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        root_ = pattern;
        fs::create_directories(root_ / "library" / "films");
        fs::create_directories(root_ / "library" / "archive" / "2015");
        file_ = root_ / "library" / "films" / "Holiday 2015.mov";
        // The temporary stream closes at the end of the statement, so the content is written
        // before a test makes its bookmark.
        std::ofstream(file_) << "video";
    }
    void TearDown() override { fs::remove_all(root_); }

    // Turns a failed resolution into text that no absolute path can equal, so one string
    // comparison covers both outcomes and a failure prints what was found.
    std::string resolved(const Bytes& data) {
        auto resolution = BookmarkData::resolve(data);
        return resolution ? resolution->path : std::string("(nothing)");
    }

    fs::path root_;
    fs::path file_;
};

}  // namespace

// One bookmark serves for the whole test and is never made anew, so each step must be solved from
// the path and identity stored at the start. A rename within a file system keeps the inode, which
// is what makes the moved file recognisable.
TEST_F(BookmarkDataTest, FindsTheFileAfterRenameMoveAndReplace) {
    const auto data = BookmarkData::create(file_.string());
    ASSERT_TRUE(data);
    const auto original = BookmarkData::resolve(*data);
    ASSERT_TRUE(original);
    EXPECT_EQ(original->path, file_.string());

    const fs::path renamed = root_ / "library" / "films" / "Holiday in Rome.mov";
    fs::rename(file_, renamed);
    EXPECT_EQ(resolved(*data), renamed.string());

    const fs::path moved = root_ / "library" / "archive" / "2015" / "Rome.mov";
    fs::rename(renamed, moved);
    EXPECT_EQ(resolved(*data), moved.string());
    EXPECT_EQ(BookmarkData::resolve(*data)->identity, original->identity);

    // The file is gone and another one now stands at the stored path: that one is found.
    fs::remove(moved);
    std::ofstream(file_) << "saved again";
    fs::create_directories(root_ / "spare");
    std::ofstream(root_ / "spare" / "keep-inode-busy") << "x";
    EXPECT_EQ(resolved(*data), file_.string());

    // With neither the object nor anything at the stored path left, there must be no answer.
    fs::remove(file_);
    EXPECT_EQ(resolved(*data), "(nothing)");
}

TEST_F(BookmarkDataTest, AFileReplacedAtItsPathIsTakenThereAfterOneLookThroughItsFolder) {
    // Many entries around the file, as around a tool in /usr/bin: none of them is looked at.
    for (int i = 0; i < 200; ++i) {
        const fs::path folder = root_ / "library" / "archive" / ("folder " + std::to_string(i));
        fs::create_directories(folder);
        std::ofstream(folder / "clip.mov") << "x";
    }
    std::ofstream(root_ / "library" / "films" / "Other.mov") << "other";
    // The upper limit for entries visited below. The 200 folders in the archive would push the
    // count far past it if the search left the file's own folder.
    const std::size_t ownFolder = 2;  // the file and Other.mov
    const auto data = BookmarkData::create(file_.string());
    ASSERT_TRUE(data);
    const auto before = BookmarkData::resolve(*data);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->entriesVisited, 0u) << "found at its path without looking around";

    struct Case {
        const char* label;
        bool keepOldElsewhere;  // the replaced object still exists, moved out of its folder
    };
    const Case cases[] = {
        {"the old file is gone, as after a package upgrade", false},
        {"the old file lives on elsewhere on the same device", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each round needs a new bookmark, because the round before left a different file at the
        // path.
        const auto data = BookmarkData::create(file_.string());
        ASSERT_TRUE(data);
        const auto original = BookmarkData::resolve(*data)->identity;
        // Replaced as dpkg and editors do: a new file renamed over the old one.
        const fs::path elsewhere = root_ / "library" / "archive" / "2015" / "old.mov";
        // The old object keeps its inode in another folder and a full search could find it, but
        // the file at the stored path has to win before such a search begins.
        if (c.keepOldElsewhere) fs::rename(file_, elsewhere);
        // The new file is created while the old one still exists, so the two cannot share an inode
        // and the identities below must differ.
        std::ofstream(file_.string() + ".new") << "new version";
        fs::rename(file_.string() + ".new", file_);
        const auto resolution = BookmarkData::resolve(*data);
        ASSERT_TRUE(resolution);
        EXPECT_EQ(resolution->path, file_.string());
        EXPECT_NE(resolution->identity, original);
        EXPECT_LE(resolution->entriesVisited, ownFolder) << "no search beyond its own folder";
        // Removing a path that does not exist is no error, so this also serves the round that kept
        // no old file.
        fs::remove(elsewhere);
    }
}

// The counterpart to the replacement test: here the old object is still in its own folder, so it
// is preferred to the new file that took its name.
TEST_F(BookmarkDataTest, ARenameInPlaceComesBeforeWhatNowStandsAtThePath) {
    const auto data = BookmarkData::create(file_.string());
    ASSERT_TRUE(data);
    const fs::path renamed = root_ / "library" / "films" / "Holiday 2015 (old).mov";
    fs::rename(file_, renamed);
    std::ofstream(file_) << "a new file under the old name";
    EXPECT_EQ(resolved(*data), renamed.string());
}

TEST_F(BookmarkDataTest, AFileThatGotTheFreedInodeIsNotTheBookmarkedOne) {
    const auto data = BookmarkData::create(file_.string());
    ASSERT_TRUE(data);
    const auto inode = fs::status(file_).type() == fs::file_type::regular
                           ? BookmarkData::resolve(*data)->identity.inode
                           : 0;
    // Frees the inode and also empties the stored path, so that only a mistaken match by inode
    // number could give an answer.
    fs::remove(file_);
    // File systems hand a freed inode number to the next new file; make a few elsewhere in the
    // tree until one has it.
    fs::path reused;
    // Candidates that missed stay on disk and keep their inodes taken, so the next file has to get
    // another number. The loop gives up after 50.
    for (int i = 0; i < 50 && reused.empty(); ++i) {
        const fs::path candidate = root_ / "library" / "archive" / ("new-" + std::to_string(i));
        // The pause lets the clock move on, so that the new file's birth time can differ from that
        // of the bookmarked one.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::ofstream(candidate) << "other";
        // The inode is read by bookmarking the candidate and resolving that bookmark at once.
        if (BookmarkData::create(candidate.string()) &&
            BookmarkData::resolve(*BookmarkData::create(candidate.string()))->identity.inode ==
                inode)
            reused = candidate;
    }
    // Without a reused inode the situation under test never arises, so the test is skipped and not
    // counted as passed.
    if (reused.empty()) GTEST_SKIP() << "this file system did not reuse the inode";
    EXPECT_EQ(resolved(*data), "(nothing)") << reused;
}

TEST_F(BookmarkDataTest, RelativePathsAreMadeAbsoluteAndFoldersCanBeBookmarked) {
    const fs::path saved = fs::current_path();
    fs::current_path(root_ / "library");
    const auto data = BookmarkData::create("films/../films/Holiday 2015.mov");
    // The working folder belongs to the whole process. It is put back before the first assertion,
    // which could leave the test early, and before TearDown deletes the folder it pointed to.
    fs::current_path(saved);
    ASSERT_TRUE(data);
    EXPECT_EQ(resolved(*data), file_.string());

    // The trailing slash must not become part of the name: the folder is found after its rename
    // and reported without one.
    const auto folder = BookmarkData::create((root_ / "library" / "films/").string());
    ASSERT_TRUE(folder);
    fs::rename(root_ / "library" / "films", root_ / "library" / "movies");
    EXPECT_EQ(resolved(*folder), (root_ / "library" / "movies").string());
}

TEST_F(BookmarkDataTest, NothingForMissingFilesAndGarbage) {
    EXPECT_FALSE(BookmarkData::create((root_ / "absent.mov").string()));
    EXPECT_FALSE(BookmarkData::create(""));
    struct Case {
        const char* label;
        Bytes bytes;
    };
    // The last two cases are well-formed dictionaries with one defect each. The relative path
    // comes with device and inode, and the case without an inode names a file that exists, so its
    // path alone must not be enough.
    const Case cases[] = {
        {"empty", {}},
        {"random bytes", Bytes(64, 0x42)},
        {"not a dictionary", PropertyList::writeBinary(Value("just text"))},
        {"relative path",
         PropertyList::writeBinary(Value(Dictionary::make({{"path", Value("a/b")},
                                                           {"device", Value::integer(1)},
                                                           {"inode", Value::integer(2)}})))},
        {"missing inode", PropertyList::writeBinary(Value(Dictionary::make(
                              {{"path", Value(file_.string())}, {"device", Value::integer(1)}})))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_FALSE(BookmarkData::resolve(c.bytes));
    }
}

TEST_F(BookmarkDataTest, ManyResolvedTogetherFindWhatEachFindsAlone) {
    // Files that stayed, one renamed in place, some moved into other folders, some deleted, and
    // garbage: the shared walk finds for each what its own resolution finds.
    fs::create_directories(root_ / "library" / "elsewhere" / "deep");
    std::vector<fs::path> files;
    for (int i = 0; i < 12; ++i) {
        files.push_back(root_ / "library" / "films" / ("clip " + std::to_string(i) + ".mp4"));
        std::ofstream(files.back()) << i;
    }
    std::vector<Bytes> data;
    // Bookmarks are made before anything moves. Afterwards clips 0 and 11 are where they were, 1
    // has a new name, 2 to 7 are in other folders and 8 to 10 are deleted.
    for (const auto& file : files) data.push_back(*BookmarkData::create(file.string()));
    fs::rename(files[1], root_ / "library" / "films" / "renamed.mp4");
    for (int i = 2; i < 8; ++i)
        fs::rename(files[i], root_ / "library" / (i % 2 ? "elsewhere" : "elsewhere/deep") /
                                 files[i].filename());
    // A deleted file's inode number goes to the next new file, another process's too, and a
    // coarse birth time cannot always tell the two apart: a stream kept open on each deleted
    // file keeps its inode taken until the test ends, so nothing else can be found under it.
    std::vector<std::ifstream> deleted;
    for (int i = 8; i < 11; ++i) {
        deleted.emplace_back(files[i]);
        ASSERT_TRUE(deleted.back().is_open());
        fs::remove(files[i]);
    }
    data.push_back(Bytes{1, 2, 3});

    // The pointers refer to elements of data, so data must not grow from here on: a reallocation
    // would leave them dangling. That is why the garbage entry is appended first.
    std::vector<const Bytes*> pointers;
    for (const auto& one : data) pointers.push_back(&one);
    // A null pointer must still take up a place in the result: 12 clips, the garbage and this one
    // give 14 answers in the order of the input.
    pointers.push_back(nullptr);
    const auto together = BookmarkData::resolveAll(pointers);
    ASSERT_EQ(together.size(), pointers.size());
    // Runs over data and not over pointers, since the null entry has nothing to resolve alone; its
    // answer is checked after the loop.
    for (std::size_t i = 0; i < data.size(); ++i) {
        SCOPED_TRACE(i);
        const auto alone = BookmarkData::resolve(data[i]);
        ASSERT_EQ(together[i].has_value(), alone.has_value());
        if (alone) {
            EXPECT_EQ(together[i]->path, alone->path);
        }
    }
    EXPECT_FALSE(together.back());
    // Fixed expectations for one clip of each kind, because the loop above would also pass if both
    // ways of resolving were wrong alike. Odd clips went to elsewhere and even ones to
    // elsewhere/deep, hence 3 and 4.
    EXPECT_EQ(together[1]->path, (root_ / "library" / "films" / "renamed.mp4").string());
    EXPECT_EQ(together[3]->path, (root_ / "library" / "elsewhere" / "clip 3.mp4").string());
    EXPECT_EQ(together[4]->path,
              (root_ / "library" / "elsewhere" / "deep" / "clip 4.mp4").string());
    EXPECT_FALSE(together[9]);
    EXPECT_EQ(together[11]->path, files[11].string());
}
