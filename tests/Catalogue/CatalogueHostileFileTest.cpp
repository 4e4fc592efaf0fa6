// Hostile catalogue files: a saved catalogue spoilt in the ways disks, crashes and people spoil
// files (cut short, pages zeroed, another program's database, a newer format, a write-ahead log
// left by a killed run, read-only files and folders, a folder, a FIFO or a dangling link where
// the file should be). Each is refused with a message that says what is wrong and left exactly
// as it was, or, where SQLite recovers it soundly, opened with everything that was saved.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Host/Catalogue/Catalogue.h"
#include "Shared/classes/MediaElement.h"
#include "Shared/classes/MediaLibrary.h"
#include "tests/Catalogue/CatalogueTesting.h"
#include "tests/support/TemporaryDirectory.h"

namespace reelkeep {
namespace {

namespace fs = std::filesystem;
using platform::Bytes;
using platform::Value;
using test::catalogue::contents;
using test::catalogue::Outcome;
using test::catalogue::sql;

// How an open of a spoilt file must end.
enum class Expect {
    Refused,          // BadCatalogue for both, the file unchanged
    Opened,           // both open it, with the saved element and its thumbnail
    RefusedOrOpened,  // either, as the damage lies where the loader reads or not
    ReadOnly,         // a reader opens it; a writer is refused, the file unchanged
    Unreadable,       // both are refused, the file unchanged
};

class CatalogueHostileFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(folder_.path().empty());
        // Open to every user: the read-only cases run as an unprivileged user when the tests
        // run as root, for whom no permission bit holds.
        fs::permissions(folder_.path(), fs::perms::all);
        video_ = folder_.path() / "holiday.mp4";
        std::ofstream(video_) << "video";
        good_ = folder_.path() / "good.reelkeep";
        {
            // The library keeps its catalogue open: both go at the end of the block.
            std::shared_ptr<Catalogue> catalogue;
            ASSERT_TRUE(Catalogue::open(good_.string(), test::catalogue::writing(), &catalogue));
            const auto library = catalogue->library();
            const auto element = MediaElement::initWithLibrary(library, Value(video_.string()));
            element_ = element->identifier().stringValue();
            (void)library->queueElements({element});
            element->setThumbnailData(Value::data(Bytes{1, 2, 3}));
            // Enough records for the file to have pages beyond the first few.
            for (int i = 0; i < 40; ++i)
                (void)library->createFieldWithName(Value("Field " + std::to_string(i)));
            ASSERT_TRUE(catalogue->save());
        }
        ASSERT_FALSE(fs::exists(good_.string() + "-wal"));
        good_bytes_ = contents(good_);
        ASSERT_GE(good_bytes_.size(), 8u * 4096) << "a catalogue of a few pages";
    }

    test::TemporaryDirectory folder_;
    fs::path video_;
    fs::path good_;
    std::string element_;
    std::string good_bytes_;
};

void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string zeroed(std::string bytes, std::size_t from, std::size_t count) {
    for (std::size_t i = from; i < from + count && i < bytes.size(); ++i) bytes[i] = '\0';
    return bytes;
}

TEST_F(CatalogueHostileFileTest, EachIsRefusedUntouchedOrOpenedWithAllThatWasSaved) {
    const std::string& good = good_bytes_;
    const std::size_t pages = good.size() / 4096;
    struct Case {
        std::string label;
        // Spoils a copy of the good catalogue at path (given the folder it is in).
        std::function<void(const fs::path& path)> spoil;
        Expect expect;
        std::string says;  // in the refusal's message
    };
    std::vector<Case> cases = {
        {"cut inside the header", [&](auto& p) { writeBytes(p, good.substr(0, 60)); },
         Expect::Refused, "Reelkeep catalogue"},
        {"cut in the middle of a page",
         [&](auto& p) { writeBytes(p, good.substr(0, 4096 * 3 + 1000)); }, Expect::Refused,
         "Reelkeep catalogue"},
        {"the header page zeroed", [&](auto& p) { writeBytes(p, zeroed(good, 0, 4096)); },
         Expect::Refused, "Reelkeep catalogue"},
        {"another program's database",
         [](auto& p) {
             fs::remove(p);
             sql(p,
                 "CREATE TABLE messages (id INTEGER PRIMARY KEY, text TEXT);"
                 "INSERT INTO messages (text) VALUES ('hello')");
         },
         Expect::Refused, "another program"},
        {"our application id without our tables",
         [](auto& p) {
             fs::remove(p);
             sql(p, "PRAGMA application_id = " + std::to_string(Catalogue::kApplicationID) +
                        "; PRAGMA user_version = 1; CREATE TABLE other (x)");
         },
         Expect::Refused, "damaged"},
        {"a newer format",
         [](auto& p) {
             sql(p, "PRAGMA user_version = " + std::to_string(Catalogue::kFormatVersion + 1));
         },
         Expect::Refused, "newer"},
        {"a write-ahead log left by a killed run",
         [&](auto& p) {
             // A second run saves its element and is killed before it closes the file: its
             // save is in the log only, its holder row stands.
             const pid_t child = ::fork();
             if (child == 0) {
                 std::shared_ptr<Catalogue> catalogue;
                 if (!Catalogue::open(p.string(), test::catalogue::writing(), &catalogue))
                     ::_exit(1);
                 (void)catalogue->library()->createFieldWithName(Value("Saved before the kill"));
                 if (!catalogue->save()) ::_exit(1);
                 ::kill(::getpid(), SIGKILL);
             }
             int status = 0;
             ::waitpid(child, &status, 0);
             ASSERT_TRUE(WIFSIGNALED(status));
             ASSERT_TRUE(fs::exists(p.string() + "-wal"));
             ASSERT_GT(fs::file_size(p.string() + "-wal"), 0u);
         },
         Expect::Opened, ""},
        {"a write-ahead log of garbage",
         [](auto& p) {
             std::string garbage(64 * 1024, '\0');
             for (std::size_t i = 0; i < garbage.size(); ++i)
                 garbage[i] = static_cast<char>((i * 2654435761u) >> 13);
             writeBytes(p.string() + "-wal", garbage);
         },
         Expect::Opened, ""},
        {"a read-only file",
         [](auto& p) {
             fs::permissions(
                 p, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         },
         Expect::ReadOnly, "read-only"},
        // SQLite needs a shared-memory file beside a catalogue in WAL mode to read it.
        {"a read-only folder",
         [](auto& p) {
             fs::permissions(p.parent_path(), fs::perms::owner_read | fs::perms::owner_exec |
                                                  fs::perms::group_read | fs::perms::group_exec |
                                                  fs::perms::others_read | fs::perms::others_exec);
         },
         Expect::Unreadable, "read-only"},
    };
    // Cut after each page, and each page but the first zeroed: what the loader reads is
    // refused; damage where it does not look (the bytes of a picture) may open.
    for (std::size_t page = 1; page < pages; ++page) {
        cases.push_back({"cut after page " + std::to_string(page),
                         [&, page](auto& p) { writeBytes(p, good.substr(0, page * 4096)); },
                         Expect::Refused, "Reelkeep catalogue"});
        cases.push_back({"page " + std::to_string(page + 1) + " zeroed",
                         [&, page](auto& p) { writeBytes(p, zeroed(good, page * 4096, 4096)); },
                         Expect::RefusedOrOpened, "Reelkeep catalogue"});
    }

    int index = 0;
    int opened = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path folder = folder_.path() / ("case-" + std::to_string(index++));
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::all);
        const fs::path file = folder / "library.reelkeep";
        writeBytes(file, good);
        fs::permissions(file, fs::perms::all);
        c.spoil(file);
        if (::testing::Test::HasFatalFailure()) return;
        const std::string before = contents(file);

        const bool unprivileged = c.expect == Expect::ReadOnly || c.expect == Expect::Unreadable;
        const Outcome read = Outcome::of(file, Catalogue::Access::Read, element_, unprivileged);
        const Outcome write = Outcome::of(file, Catalogue::Access::Write, element_, unprivileged);
        switch (c.expect) {
            case Expect::Refused:
                for (const Outcome& outcome : {read, write}) {
                    EXPECT_EQ(outcome.code, Status::Code::BadCatalogue) << outcome.message;
                    EXPECT_NE(outcome.message.find(c.says), std::string::npos) << outcome.message;
                    EXPECT_NE(outcome.message.find(file.string()), std::string::npos)
                        << outcome.message;
                }
                EXPECT_TRUE(contents(file) == before) << "a refused file was changed";
                break;
            case Expect::Opened:
                for (const Outcome& outcome : {read, write}) {
                    EXPECT_EQ(outcome.code, Status::Code::Ok) << outcome.message;
                    EXPECT_TRUE(outcome.hasElement)
                        << "the saved element is lost: " << outcome.message;
                    EXPECT_TRUE(outcome.hasThumbnail) << "the saved thumbnail is lost";
                }
                break;
            case Expect::RefusedOrOpened:
                EXPECT_EQ(read.code, write.code) << read.message << " / " << write.message;
                if (read.code == Status::Code::Ok) {
                    ++opened;
                    EXPECT_TRUE(read.hasElement && write.hasElement);
                } else {
                    EXPECT_EQ(read.code, Status::Code::BadCatalogue) << read.message;
                    EXPECT_TRUE(contents(file) == before) << "a refused file was changed";
                }
                break;
            case Expect::Unreadable:
                for (const Outcome& outcome : {read, write}) {
                    EXPECT_NE(outcome.code, Status::Code::Ok);
                    EXPECT_NE(outcome.message.find(c.says), std::string::npos) << outcome.message;
                }
                EXPECT_TRUE(contents(file) == before) << "an unreadable file was changed";
                break;
            case Expect::ReadOnly:
                EXPECT_EQ(read.code, Status::Code::Ok) << read.message;
                EXPECT_TRUE(read.hasElement);
                EXPECT_NE(write.code, Status::Code::Ok);
                EXPECT_NE(write.message.find(c.says), std::string::npos) << write.message;
                EXPECT_TRUE(contents(file) == before) << "a read-only file was changed";
                break;
        }
        fs::permissions(folder, fs::perms::all);
    }
    std::printf("%zu pages, %d of them zeroed still open\n", pages, opened);
}

TEST_F(CatalogueHostileFileTest, WhatStandsWhereTheFileShouldBeIsRefusedAndLeftAlone) {
    const fs::path folder = folder_.path() / "folder.reelkeep";
    fs::create_directories(folder / "inside");
    const fs::path fifo = folder_.path() / "fifo.reelkeep";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path dangling = folder_.path() / "dangling.reelkeep";
    fs::create_symlink(folder_.path() / "gone" / "library.reelkeep", dangling);
    const fs::path linkToFifo = folder_.path() / "fifo-link.reelkeep";
    fs::create_symlink(fifo, linkToFifo);
    const fs::path underAFile = video_ / "library.reelkeep";

    struct Case {
        fs::path path;
        Status::Code read, write;
        std::string says;
    };
    const std::vector<Case> cases = {
        {folder, Status::Code::BadCatalogue, Status::Code::BadCatalogue, "not a file"},
        {fifo, Status::Code::BadCatalogue, Status::Code::BadCatalogue, "not a file"},
        {linkToFifo, Status::Code::BadCatalogue, Status::Code::BadCatalogue, "not a file"},
        {dangling, Status::Code::NotFound, Status::Code::Failed, "dangling.reelkeep"},
        {underAFile, Status::Code::Failed, Status::Code::Failed, "Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        for (const auto& [access, code] : {std::pair{Catalogue::Access::Read, c.read},
                                           std::pair{Catalogue::Access::Write, c.write}}) {
            const Outcome outcome = Outcome::of(c.path, access, element_, false);
            EXPECT_EQ(outcome.code, code) << outcome.message;
            EXPECT_NE(outcome.message.find(c.says), std::string::npos) << outcome.message;
        }
    }
    EXPECT_TRUE(fs::is_directory(folder / "inside"));
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_symlink(dangling));
    EXPECT_FALSE(fs::exists(folder_.path() / "gone"));
    EXPECT_TRUE(fs::is_regular_file(video_));
    EXPECT_EQ(contents(video_), "video");
}

}  // namespace
}  // namespace reelkeep
