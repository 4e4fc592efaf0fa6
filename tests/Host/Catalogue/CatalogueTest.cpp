// The catalogue file: a library and its pictures written and read back, saves that write what
// changed, files that are refused and left as they are, and two runs on one catalogue.
#include "Host/Catalogue/Catalogue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/Foundation/Array.h"
#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/Predicate.h"
#include "Shared/classes/MediaElement.h"
#include "Shared/classes/MediaLibrary.h"
#include "Shared/classes/MediaPlaylist.h"
#include "Shared/classes/MediaUserField.h"
#include "Shared/classes/MediaUserKeyword.h"
#include "tests/support/TemporaryDirectory.h"

namespace reelkeep {
namespace {

namespace fs = std::filesystem;
using platform::Bytes;
using platform::Value;

// Read in binary and whole, so that two calls can be compared byte for byte. A file that cannot be
// opened reads as an empty string.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The command is the text that a refused second writer is shown, and the patience is how long an
// open waits for another holder. Tests that expect a wait pass a short one.
Catalogue::Options writing(std::string command = "test",
                           std::chrono::milliseconds patience = Catalogue::kWriterPatience) {
    Catalogue::Options options;
    options.access = Catalogue::Access::Write;
    options.command = std::move(command);
    options.patience = patience;
    return options;
}

// The default options open for reading: such a catalogue cannot save, and its open makes no file.
Catalogue::Options reading() { return Catalogue::Options{}; }

// Runs SQL on the file through a connection of the test's own.
void sql(const fs::path& file, const std::string& statements) {
    // Opening this way makes the file if there is none, which the case of another program's
    // database relies on after it removes the copy.
    sqlite3* database = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &database), SQLITE_OK);
    char* error = nullptr;
    const int code = sqlite3_exec(database, statements.c_str(), nullptr, nullptr, &error);
    // The message is copied before SQLite's own buffer is freed, and the connection is closed
    // before the assertion, which returns from this function when it fails.
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(database);
    ASSERT_EQ(code, SQLITE_OK) << message;
}

// A question of one integer to the file, through a connection of the test's own.
std::int64_t sqlInteger(const fs::path& file, const std::string& query) {
    sqlite3* database = nullptr;
    // Stays -1 when the file does not open, the query does not compile or no row comes back, so a
    // count of 0 also proves that the table exists.
    std::int64_t value = -1;
    if (sqlite3_open_v2(file.c_str(), &database, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(database, query.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            value = sqlite3_column_int64(statement, 0);
        // A statement left open would keep sqlite3_close from closing the connection. Finalizing a
        // null one, after a failed prepare, does nothing.
        sqlite3_finalize(statement);
    }
    // Needed after a failed open too, since SQLite may hand out a connection even then.
    sqlite3_close(database);
    return value;
}

// Zeroes one page of the file in place, as another program's write would, the file's size
// unchanged and its modification time later; the file's state before it.
struct stat zeroPageInPlace(const fs::path& file, std::int64_t page) {
    // Taken before the write, so that a test can put these times back later and make the damaged
    // file look untouched.
    struct stat before {};
    ::stat(file.c_str(), &before);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a later modification time
    std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
    // SQLite numbers pages from 1 and the tests take them as 4096 bytes long, so page 3 starts at
    // byte 8192.
    stream.seekp((page - 1) * 4096);
    const std::string zeroes(4096, '\0');
    // The stream was opened for both reading and writing, which does not truncate the file. The
    // bytes reach it at the latest when the stream is destroyed on return.
    stream.write(zeroes.data(), static_cast<std::streamsize>(zeroes.size()));
    return before;
}

// A value that is no string becomes an empty one, so a comparison with the expected text fails
// plainly.
std::string text(const Value& value) { return value.isString() ? value.stringValue() : ""; }

Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Gives each test a temporary folder with three small files to stand for videos, and the path of a
// catalogue that does not exist yet. Tests open it in nested blocks, because a writer holds the
// catalogue until its last pointer goes, and the next open should meet only what reached the file.
class CatalogueTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(folder_.path().empty());
        // The folder `sub` is not made here, so the first writer has to make it along with the
        // file.
        file_ = folder_.path() / "sub" / "library.reelkeep";
        for (const char* name : {"a.mp4", "b.mp4", "c.mp4"})
            std::ofstream(folder_.path() / name) << name;
    }
    std::string video(const char* name) const { return (folder_.path() / name).string(); }
    // A new catalogue with a.mp4 and b.mp4 queued, saved by a writer after prepare has set on
    // the two elements what a test needs; their identifiers.
    std::pair<std::string, std::string> saveAAndB(
        const std::function<void(MediaElement& a, MediaElement& b)>& prepare = {}) {
        // This function returns a value, so it cannot use the ASSERT macros. A failed open yields
        // two empty identifiers, which callers test for before going on. The catalogue closes on
        // return, leaving the file free for the caller's own connections.
        std::shared_ptr<Catalogue> catalogue;
        EXPECT_TRUE(Catalogue::open(file_.string(), writing(), &catalogue));
        if (!catalogue) return {};
        const auto library = catalogue->library();
        auto ea = MediaElement::initWithLibrary(library, video("a.mp4"));
        auto eb = MediaElement::initWithLibrary(library, video("b.mp4"));
        (void)library->queueElements({ea, eb});
        // Runs once both elements are queued and before the save, so whatever it sets on them is
        // part of that one save.
        if (prepare) prepare(*ea, *eb);
        EXPECT_TRUE(catalogue->save());
        return {ea->identifier().stringValue(), eb->identifier().stringValue()};
    }

    test::TemporaryDirectory folder_;
    fs::path file_;
};

TEST_F(CatalogueTest, ALibraryAndItsPicturesComeBackAsTheyWereSaved) {
    // Only strings leave the block below. The objects of the first run go with it, so the second
    // half compares against the file and not against memory.
    std::string identifier, batch, a, b, c, smart, fieldID, keywordID;
    {
        std::shared_ptr<Catalogue> catalogue;
        ASSERT_TRUE(Catalogue::open(file_.string(), writing(), &catalogue));
        const auto library = catalogue->library();
        identifier = library->identifier().stringValue();
        batch = library->batch().stringValue();
        auto ea = MediaElement::initWithLibrary(library, video("a.mp4"));
        auto eb = MediaElement::initWithLibrary(library, video("b.mp4"));
        auto ec = MediaElement::initWithLibrary(library, video("c.mp4"));
        a = ea->identifier().stringValue();
        b = eb->identifier().stringValue();
        c = ec->identifier().stringValue();
        ASSERT_EQ(library->queueElements({ea, eb, ec}).size(), 3u);
        for (const auto& e : {ea, eb, ec}) {
            // Each element is dequeued with a copy made from its dictionary, a different object
            // from the one in the queue.
            auto delivered = MediaElement::initWithDictionary(e->dictionaryRepresentation());
            delivered->setAssets(Value::integer(7));
            // True for c alone, which is why c is expected among the errors after the reread while
            // a and b count as done.
            delivered->setError(e == ec);
            library->dequeueElementWithUpdatedElement(*delivered);
        }
        library->requeueElements({ea});  // in elements and in queue at once
        // Moves b from the elements to the trash, so each of the library's dictionaries holds
        // something to be read back.
        library->trashElement(eb);
        const auto field = library->createFieldWithName(Value("Director"));
        fieldID = field->identifier().stringValue();
        // The value is stored under the field's identifier and not its name. The playlist's
        // predicate below uses the same identifier.
        ea->setValueForUndefinedKey(Value("Varda"), fieldID);
        const auto keyword = library->createKeywordWithName(Value("beach"));
        keywordID = keyword->identifier().stringValue();
        ea->addKeywordWithIdentifier(keywordID);
        // A playlist that finds its members by a predicate. Only a has the value 'Varda', so its
        // count after the reread must be 1.
        const auto playlist = library->createPlaylistWithName(
            Value("Varda's"), platform::Predicate::predicateWithFormat(fieldID + " == 'Varda'", {}),
            {});
        smart = playlist->identifier().stringValue();
        playlist->setIconData(Value::data(bytes("icon")));
        ea->setThumbnailData(Value::data(bytes("thumb-a")));
        ea->setStoryboardData(Value::data(bytes("board-a")));
        // Asserted before the save, so that the check after it shows the save clearing the mark
        // and not a mark that was never set.
        ASSERT_TRUE(catalogue->isEdited());
        ASSERT_TRUE(catalogue->save());
        EXPECT_FALSE(catalogue->isEdited());
        // Answered from the file now.
        EXPECT_TRUE(library->thumbnails()->empty());
        // The library's own thumbnails were emptied by the save, so the getter has to fetch these
        // bytes through the catalogue.
        EXPECT_EQ(ea->thumbnailData().dataValue(), bytes("thumb-a"));
    }

    std::shared_ptr<Catalogue> catalogue;
    ASSERT_TRUE(Catalogue::open(file_.string(), reading(), &catalogue));
    const auto library = catalogue->library();
    EXPECT_EQ(library->identifier().stringValue(), identifier);
    EXPECT_EQ(library->batch().stringValue(), batch);
    // Whole key lists are compared, so an element read back into a dictionary it had left would
    // fail here: b is only in the trash and c only in the errors.
    EXPECT_EQ(library->elements()->keys(), std::vector<std::string>{a});
    EXPECT_EQ(library->queue()->keys(), std::vector<std::string>{a});
    EXPECT_EQ(library->trash()->keys(), std::vector<std::string>{b});
    EXPECT_EQ(library->error()->keys(), std::vector<std::string>{c});
    const auto ea = library->elementWithIdentifier(a);
    ASSERT_TRUE(ea);
    // Element a is in two dictionaries. If each were decoded apart, a change through one would not
    // show in the other.
    EXPECT_EQ(library->queue()->valueForKey(a).objectAs<MediaElement>(), ea)
        << "an element held twice is one object";
    EXPECT_EQ(ea->library(), library);
    EXPECT_EQ(ea->path().stringValue(), video("a.mp4"));
    EXPECT_EQ(ea->valueForUndefinedKey(fieldID).stringValue(), "Varda");
    ASSERT_EQ(ea->userKeywordObjects()->count(), 1u);
    EXPECT_EQ(library->keywordWithIdentifier(keywordID)->name().stringValue(), "beach");
    EXPECT_EQ(ea->thumbnailData().dataValue(), bytes("thumb-a"));
    EXPECT_EQ(ea->storyboardData().dataValue(), bytes("board-a"));
    // A picture that was never set is absent, which is not the same as one set to no bytes.
    EXPECT_TRUE(library->elementWithIdentifier(c)->thumbnailData().isAbsent());
    const auto playlist = library->playlistWithIdentifier(smart);
    ASSERT_TRUE(playlist);
    EXPECT_EQ(playlist->iconData().dataValue(), bytes("icon"));
    EXPECT_EQ(playlist->count(), 1u);
    // The five playlists of a new catalogue and the one made above.
    EXPECT_EQ(library->playlists()->count(), 6u);
    EXPECT_EQ(library->playlistWithType("MediaPlaylistTypeTrash")->count(), 1u);
    // The catalogue was opened for reading, so the save has to report failure instead of writing
    // or passing quietly.
    Status saved = catalogue->save();
    EXPECT_EQ(saved.code(), Status::Code::Failed) << "a reader cannot save";
}

TEST_F(CatalogueTest, ASaveWritesOnlyWhatChangedAndForgetsWhatWasRemoved) {
    std::shared_ptr<Catalogue> catalogue;
    ASSERT_TRUE(Catalogue::open(file_.string(), writing(), &catalogue));
    const auto library = catalogue->library();
    auto ea = MediaElement::initWithLibrary(library, video("a.mp4"));
    auto eb = MediaElement::initWithLibrary(library, video("b.mp4"));
    (void)library->queueElements({ea, eb});
    // Gives b a picture, so that the end of the test can tell whether the pictures go when the
    // element does.
    eb->setThumbnailData(Value::data(bytes("thumb-b")));
    ASSERT_TRUE(catalogue->save());

    // The file's row of b changed behind the catalogue's back: a save that rewrote every record
    // would put it back.
    auto changed = MediaElement::initWithDictionary(eb->dictionaryRepresentation());
    // The rating is set on a copy. The element in the open library keeps its old state, so the
    // catalogue sees no reason to write b again.
    changed->setRating(Value::integer(5));
    const Bytes archive = platform::KeyedArchiver::archivedDataWithRootObject(
        Value(std::static_pointer_cast<platform::Object>(changed)));
    std::string hex;
    // A blob literal in SQLite takes two hexadecimal digits for each byte, high half first: 0x5A
    // gives 5 from the shift and 10 from the mask, written as 5A.
    for (const std::uint8_t byte : archive) {
        static const char* const kDigits = "0123456789ABCDEF";
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    // The writer is still open here, so its hold on the catalogue must not lock other connections
    // out between saves.
    sql(file_, "UPDATE records SET archive = X'" + hex + "' WHERE identifier = '" +
                   eb->identifier().stringValue() + "'");

    // Gives the second save something to write. Without a change in a, b's row staying as it is
    // would prove little.
    ea->setRating(Value::integer(3));
    ASSERT_TRUE(catalogue->save());
    {
        // A reader opened beside the writer, which reads the state of the last save.
        std::shared_ptr<Catalogue> reread;
        ASSERT_TRUE(Catalogue::open(file_.string(), reading(), &reread));
        const auto elements = reread->library();
        EXPECT_EQ(
            elements->elementWithIdentifier(ea->identifier().stringValue())->rating().intValue(),
            3);
        // 5 is the rating planted in the row. The library in memory never had it, so any other
        // number means that the save wrote its own copy of b.
        EXPECT_EQ(
            elements->elementWithIdentifier(eb->identifier().stringValue())->rating().intValue(), 5)
            << "an untouched record was written again";
    }

    // What the library forgets leaves the file with the next save, pictures included.
    library->trashElement(eb);
    // Trashing alone keeps the element in the library, under the trash. Emptying the trash is what
    // makes the library forget it.
    library->emptyTrash(MediaLibrary::TrashFiles::Keep);
    ASSERT_TRUE(catalogue->save());
    // Lets the writer go first, so the checks below come from a fresh read. The object eb outlives
    // it here and serves only for its identifier.
    catalogue.reset();
    ASSERT_TRUE(Catalogue::open(file_.string(), reading(), &catalogue));
    EXPECT_FALSE(catalogue->library()->elementWithIdentifier(eb->identifier().stringValue()));
    // Asked of the catalogue by identifier, as there is no element left to ask.
    EXPECT_TRUE(catalogue->thumbnailDataForElementWithIdentifier(eb->identifier().stringValue())
                    .isAbsent());
}

// A save passes by the records whose state did not change since they were read or written, and
// must still meet every way a record changes: a field, a flag, a collection changed in place
// through any holder of it, a collection inside a collection, a playlist's members.
TEST_F(CatalogueTest, ASaveMeetsEveryWayARecordChanges) {
    std::string element, playlist;
    {
        std::shared_ptr<Catalogue> catalogue;
        ASSERT_TRUE(Catalogue::open(file_.string(), writing(), &catalogue));
        const auto library = catalogue->library();
        auto e = MediaElement::initWithLibrary(library, video("a.mp4"));
        element = e->identifier().stringValue();
        (void)library->queueElements({e});
        // A list as a field's value, put into the file at the start, so that a later case can
        // change it in place without setting the field again.
        e->setValueForUndefinedKey(Value(platform::Array::make({Value("x")})), "List");
        // A null predicate makes a playlist whose members are added by hand, as the last case
        // does.
        playlist =
            library->createPlaylistWithName(Value("Mine"), nullptr, {})->identifier().stringValue();
        ASSERT_TRUE(catalogue->save());
    }
    // One way of changing a record: `change` runs in a writer between two saves, `holds` looks for
    // the result in a fresh reader.
    struct Case {
        std::string label;
        std::function<void(MediaLibrary&, MediaElement&)> change;
        std::function<bool(MediaLibrary&, MediaElement&)> holds;
    };
    // All cases run in order on one file, so each starts from what the earlier ones saved and none
    // may undo another. The list, for instance, holds x from the setup and y from its case, which
    // makes the count of 2.
    const std::vector<Case> cases = {
        {"a field", [](auto&, auto& e) { e.setRating(Value::integer(4)); },
         [](auto&, auto& e) { return e.rating().intValue() == 4; }},
        {"the error flag", [](auto&, auto& e) { e.setError(true); },
         [](auto&, auto& e) { return e.error(); }},
        {"a keyword list changed in place",
         [](auto&, auto& e) { e.userKeywords()->add(Value("K")); },
         [](auto&, auto& e) { return e.userKeywords()->contains(Value("K")); }},
        {"a field's values changed in place",
         [](auto&, auto& e) { e.userFields()->setValue(Value("v"), "F"); },
         [](auto&, auto& e) { return text(e.valueForUndefinedKey("F")) == "v"; }},
        {"a list inside the field values",
         [](auto&, auto& e) { e.valueForUndefinedKey("List").arrayValue()->add(Value("y")); },
         [](auto&, auto& e) { return e.valueForUndefinedKey("List").arrayValue()->count() == 2; }},
        {"a playlist's members",
         [&](auto& library, auto& e) {
             // Adds to the set that the playlist hands out and calls no setter on the playlist, so
             // the save has to find the difference itself.
             library.playlistWithIdentifier(playlist)->elementReferences()->add(e.identifier());
         },
         [&](auto& library, auto& e) {
             return library.playlistWithIdentifier(playlist)->elementReferences()->contains(
                 e.identifier());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        {
            std::shared_ptr<Catalogue> catalogue;
            ASSERT_TRUE(Catalogue::open(file_.string(), writing(), &catalogue));
            const auto library = catalogue->library();
            // A save before the change, so that the change meets records already passed by.
            ASSERT_TRUE(catalogue->save());
            // The element is looked up anew in each round, because it belongs to the library of
            // the catalogue just opened.
            c.change(*library, *library->elementWithIdentifier(element));
            ASSERT_TRUE(catalogue->save());
        }
        // The writer has gone with its block, so the change can come only from the file.
        std::shared_ptr<Catalogue> reread;
        ASSERT_TRUE(Catalogue::open(file_.string(), reading(), &reread));
        EXPECT_TRUE(c.holds(*reread->library(), *reread->library()->elementWithIdentifier(element)))
            << "the change was not saved";
    }
}

// The page check of a writer reads every page of the file, the pictures' bytes too, so a writer
// skips it for a file in the state that the last writer left; damage done afterwards by another
// program changes that state, and is refused.
TEST_F(CatalogueTest, AWriterChecksEveryPageUnlessTheFileIsAsTheLastWriterLeftIt) {
    std::string identifier;
    {
        std::shared_ptr<Catalogue> catalogue;
        ASSERT_TRUE(Catalogue::open(file_.string(), writing(), &catalogue));
        auto element = MediaElement::initWithLibrary(catalogue->library(), video("a.mp4"));
        identifier = element->identifier().stringValue();
        (void)catalogue->library()->queueElements({element});
        // Bytes on pages of their own (overflow pages), which only the page check reads.
        element->setThumbnailData(Value::data(Bytes(64 * 1024, 0x5A)));
        // 64 KiB cannot fit in one page of 4096 bytes. The picture spreads over about sixteen, and
        // one of them is zeroed below.
        ASSERT_TRUE(catalogue->save());
    }
    char recorded[256];
    // Only the size is used, since the test does not depend on what the record holds. The block
    // above must have ended by now: the record is made when the writer goes.
    const ssize_t size =
        ::getxattr(file_.c_str(), "user.reelkeep.checked", recorded, sizeof recorded);
    // Only a file system without such attributes skips the test. Any other failure leaves the size
    // negative and fails the next line.
    if (size < 0 && errno == ENOTSUP) GTEST_SKIP() << "no extended attributes here";
    ASSERT_GT(size, 0) << "a writer that goes records the state it left";
    {
        // An open on the untouched file has to succeed with the record in place, before any damage
        // is done.
        std::shared_ptr<Catalogue> again;
        ASSERT_TRUE(Catalogue::open(file_.string(), writing(), &again));
    }

    // Another program zeroes the first page of the picture's bytes in place (its link to the
    // next one too), the file's size unchanged.
    const std::int64_t page =
        sqlInteger(file_,
                   "SELECT pageno FROM dbstat WHERE name = 'pictures' AND pagetype = 'overflow' "
                   "ORDER BY pageno LIMIT 1");
    // A build of SQLite without that table fails to compile the query, so the helper answers -1.
    if (page <= 0) GTEST_SKIP() << "SQLite without its dbstat table";
    // The write leaves a later modification time, so the file no longer matches the record and the
    // next writer has to check each page.
    const struct stat before = zeroPageInPlace(file_, page);
    std::shared_ptr<Catalogue> catalogue;
    const Status refused = Catalogue::open(file_.string(), writing(), &catalogue);
    EXPECT_EQ(refused.code(), Status::Code::BadCatalogue) << refused.message();
    // A reader does not read the picture's bytes until it is asked for them.
    ASSERT_TRUE(Catalogue::open(file_.string(), reading(), &catalogue));
    // Finding the element reads its record, which stands on other pages than the zeroed one.
    EXPECT_TRUE(catalogue->library()->elementWithIdentifier(identifier));
    catalogue.reset();

    // With its modification time put back, the damaged file is in the recorded state again: the
    // writer takes it as checked, which shows what the record spares.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    // The first entry is the access time and the second the modification time. Both go back to the
    // nanosecond, as a rounded time would not be the one the file had.
    ASSERT_EQ(::utimensat(AT_FDCWD, file_.c_str(), times, 0), 0);
    // This open succeeds although the page is still zeroed. That is the price of skipping the
    // check, and the test pins it down: a change that checks the pages every time would fail here.
    EXPECT_TRUE(Catalogue::open(file_.string(), writing(), &catalogue));
}

// The pictures' table has a leaf page for each picture: a run walks them all unless the file is
// in the state that the last writer left, as a writer's page check does.
TEST_F(CatalogueTest, ARunWalksThePicturesUnlessTheFileIsAsTheLastWriterLeftIt) {
    std::string identifier;
    {
        std::shared_ptr<Catalogue> catalogue;
        ASSERT_TRUE(Catalogue::open(file_.string(), writing(), &catalogue));
        auto element = MediaElement::initWithLibrary(catalogue->library(), video("a.mp4"));
        identifier = element->identifier().stringValue();
        (void)catalogue->library()->queueElements({element});
        // Three bytes fit within the row, so the picture needs no overflow page and the table
        // stays on a single page.
        element->setThumbnailData(Value::data(Bytes{1, 2, 3}));
        ASSERT_TRUE(catalogue->save());
    }
    char recorded[256];
    // The attribute's content does not matter here, only whether the file system can hold one.
    // Without it no run could take the file as already checked, and the end of the test would not
    // hold.
    if (::getxattr(file_.c_str(), "user.reelkeep.checked", recorded, sizeof recorded) < 0 &&
        errno == ENOTSUP)
        GTEST_SKIP() << "no extended attributes here";
    // The page of the pictures' rows (the table's only one, its root), zeroed in place by another
    // program, the file's size unchanged.
    const std::int64_t page =
        sqlInteger(file_, "SELECT rootpage FROM sqlite_master WHERE name = 'pictures'");
    // Page 1 is where SQLite keeps its header and schema, so a table's root comes after it. The
    // helper's -1 for a failed query is caught here too.
    ASSERT_GT(page, 1);
    const struct stat before = zeroPageInPlace(file_, page);
    // A reader is refused as well, unlike with a damaged overflow page: this page holds the rows
    // themselves, which either kind of run walks.
    for (const auto& options : {reading(), writing()}) {
        std::shared_ptr<Catalogue> catalogue;
        const Status refused = Catalogue::open(file_.string(), options, &catalogue);
        EXPECT_EQ(refused.code(), Status::Code::BadCatalogue) << refused.message();
    }
    // With its modification time put back, the damaged file is in the recorded state again:
    // either run takes it as the last writer left it, which shows what the record spares.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    // Nothing may write to the file between this and the open below, or its modification time
    // would move again.
    ASSERT_EQ(::utimensat(AT_FDCWD, file_.c_str(), times, 0), 0);
    std::shared_ptr<Catalogue> catalogue;
    ASSERT_TRUE(Catalogue::open(file_.string(), reading(), &catalogue));
    // The element's record lies in another table than the zeroed page, so it still reads.
    EXPECT_TRUE(catalogue->library()->elementWithIdentifier(identifier));
}

TEST_F(CatalogueTest, AFileThatIsNoCatalogueIsRefusedAndLeftAsItIs) {
    // A good catalogue to spoil.
    {
        std::shared_ptr<Catalogue> catalogue;
        ASSERT_TRUE(Catalogue::open(file_.string(), writing(), &catalogue));
        (void)catalogue->library()->queueElements(
            {MediaElement::initWithLibrary(catalogue->library(), video("a.mp4"))});
        ASSERT_TRUE(catalogue->save());
    }
    // Read once the writer has closed. This takes the one file alone, so anything still in a log
    // beside it would be lost from the copies.
    const std::string good = readAll(file_);
    // One way to spoil a catalogue: `spoil` gets the path of a fresh good copy, and `says` is a
    // part of the message that the refusal has to contain.
    struct Case {
        const char* label;
        std::function<void(const fs::path&)> spoil;
        const char* says;
    };
    // The spoilers that open a plain output stream truncate the copy first. The file cut to 1500
    // bytes keeps the header of SQLite but not a whole page, and its expected text is loose enough
    // for more than one wording.
    const std::vector<Case> cases = {
        {"text", [](const fs::path& f) { std::ofstream(f, std::ios::binary) << "hello\n"; },
         "not a Reelkeep catalogue"},
        {"empty", [](const fs::path& f) { std::ofstream(f, std::ios::binary); }, "empty"},
        {"cut short",
         [&](const fs::path& f) { std::ofstream(f, std::ios::binary) << good.substr(0, 1500); },
         "Reelkeep catalogue"},
        {"scribbled pages",
         [&](const fs::path& f) {
             // The first 4096 bytes stay whole, so the file still has its header and schema. From
             // there each seventh byte is overwritten (4096, 4103, 4110), so the damage shows only
             // when the other pages are read.
             std::string spoilt = good;
             for (std::size_t i = 4096; i < spoilt.size(); i += 7) spoilt[i] = '\x5a';
             std::ofstream(f, std::ios::binary) << spoilt;
         },
         "damaged"},
        {"another program's database",
         [](const fs::path& f) {
             // Removed first, or the statement would add its table to a good catalogue instead of
             // making a new database.
             fs::remove(f);
             sql(f, "CREATE TABLE notes (text TEXT)");
         },
         "another program"},
        {"newer format", [](const fs::path& f) { sql(f, "PRAGMA user_version = 99"); }, "newer"},
        {"a record that does not decode",
         [](const fs::path& f) { sql(f, "UPDATE records SET archive = X'00'"); }, "damaged"},
        {"a record in no dictionary",
         [](const fs::path& f) { sql(f, "UPDATE records SET dictionaries = 'nowhere'"); },
         "damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case has a file of its own, named after its label, so no case meets the damage of
        // another.
        const fs::path spoilt = folder_.path() / (std::string(c.label) + ".reelkeep");
        std::ofstream(spoilt, std::ios::binary) << good;
        c.spoil(spoilt);
        // Taken after the spoiling, as the file to be left alone is the spoilt one.
        const std::string before = readAll(spoilt);
        // The reader goes first and the writer second on the same file, so the comparison after
        // the loop covers both.
        for (const auto& options : {reading(), writing()}) {
            std::shared_ptr<Catalogue> catalogue;
            const Status status = Catalogue::open(spoilt.string(), options, &catalogue);
            EXPECT_EQ(status.code(), Status::Code::BadCatalogue) << status.message();
            EXPECT_NE(status.message().find(c.says), std::string::npos) << status.message();
            // A refused open must leave the caller's pointer null, not set to a half-read
            // catalogue.
            EXPECT_FALSE(catalogue);
        }
        EXPECT_EQ(readAll(spoilt), before) << "the file was changed";
    }
}

// An index that names other rows than its table holds: made by giving two indexes each
// other's pages, so that each table reads the other's entries through its index.
TEST_F(CatalogueTest, AnIndexThatDisagreesWithItsTableIsRefused) {
    {
        std::shared_ptr<Catalogue> catalogue;
        ASSERT_TRUE(Catalogue::open(file_.string(), writing(), &catalogue));
        const auto library = catalogue->library();
        const auto element = MediaElement::initWithLibrary(library, video("a.mp4"));
        (void)library->queueElements({element});
        catalogue->setReasonForElementWithIdentifier(element->identifier().stringValue(),
                                                     "ffprobe: moov atom not found");
        // Stored under another identifier than the reason. Each table then has one row and its
        // index one entry, so a check that only counted would pass after the swap. Only the keys
        // tell the two apart.
        catalogue->setFingerprintForElementWithIdentifier("another element", bytes("print"));
        ASSERT_TRUE(catalogue->save());
    }
    const std::string good = readAll(file_);
    // SQLite names the index it makes for a table's first key constraint sqlite_autoindex_, then
    // the table's name and _1. The swap exchanges the root pages of two such indexes in the
    // schema, and leaves the tables and the index pages as they are.
    auto swapIndexes = [](const fs::path& file, const std::string& one, const std::string& other) {
        const std::string first = "sqlite_autoindex_" + one + "_1";
        const std::string second = "sqlite_autoindex_" + other + "_1";
        auto root = [&](const std::string& index) {
            return std::to_string(sqlInteger(
                file, "SELECT rootpage FROM sqlite_master WHERE name = '" + index + "'"));
        };
        // Both roots are read before either is changed. With roots 7 and 9, the first update
        // writes 9 and the second 7. Reading the first root again after its update would give 9
        // for both.
        const std::string firstRoot = root(first), secondRoot = root(second);
        // SQLite refuses updates of sqlite_master unless writable_schema is on. It belongs to the
        // connection, so the switch and the updates have to go in one call.
        sql(file, "PRAGMA writable_schema = ON; UPDATE sqlite_master SET rootpage = " + secondRoot +
                      " WHERE name = '" + first + "'; UPDATE sqlite_master SET rootpage = " +
                      firstRoot + " WHERE name = '" + second + "'; PRAGMA writable_schema = OFF;");
    };
    const std::pair<const char*, const char*> cases[] = {
        // As many rows as entries, under other keys.
        {"reasons", "fingerprints"},
        // Entries of another table, fewer than the rows.
        {"records", "reasons"},
    };
    for (const auto& [one, other] : cases) {
        SCOPED_TRACE(std::string(one) + " and " + other);
        // Named after the first table of the pair, which differs between the two cases, so each
        // swap starts from a good copy.
        const fs::path spoilt = folder_.path() / (std::string(one) + ".reelkeep");
        std::ofstream(spoilt, std::ios::binary) << good;
        swapIndexes(spoilt, one, other);
        const std::string before = readAll(spoilt);
        // Readers have to refuse this too: a lookup through such an index would miss rows that the
        // table holds.
        for (const auto& options : {reading(), writing()}) {
            std::shared_ptr<Catalogue> catalogue;
            const Status status = Catalogue::open(spoilt.string(), options, &catalogue);
            EXPECT_EQ(status.code(), Status::Code::BadCatalogue) << status.message();
            EXPECT_NE(status.message().find("an index disagrees with its table"), std::string::npos)
                << status.message();
        }
        EXPECT_EQ(readAll(spoilt), before) << "the file was changed";
    }
}

TEST_F(CatalogueTest, AnOlderFormatIsReadAsItIsAndUpgradedInOneStepByAWriter) {
    std::string a;
    {
        std::shared_ptr<Catalogue> catalogue;
        ASSERT_TRUE(Catalogue::open(file_.string(), writing(), &catalogue));
        auto element = MediaElement::initWithLibrary(catalogue->library(), video("a.mp4"));
        (void)catalogue->library()->queueElements({element});
        a = element->identifier().stringValue();
        ASSERT_TRUE(catalogue->save());
    }
    // The first format, as the catalogues of earlier runs hold it: no reasons, no fingerprints.
    sql(file_,
        "DROP TABLE reasons; DROP TABLE fingerprints; DROP TABLE members; "
        "PRAGMA user_version = 1; "
        "PRAGMA wal_checkpoint(TRUNCATE)");
    // The checkpoint just before brings the log into the file and empties it, so these bytes are
    // the whole catalogue and a later comparison means something.
    const std::string before = readAll(file_);

    {
        std::shared_ptr<Catalogue> reader;
        ASSERT_TRUE(Catalogue::open(file_.string(), reading(), &reader));
        // The reader reports the format found in the file, not the newest one it knows.
        EXPECT_EQ(reader->format(), 1);
        EXPECT_TRUE(reader->library()->elementWithIdentifier(a));
        // A file without a table of reasons answers as for an element that has none, and not with
        // an error.
        EXPECT_EQ(reader->reasonForElementWithIdentifier(a), "");
    }
    EXPECT_EQ(readAll(file_), before) << "a reader changed the file";
    EXPECT_EQ(sqlInteger(file_, "PRAGMA user_version"), 1);

    // An upgrade that cannot be made whole is not made at all: the file stays as it was.
    // (A table of a later format in an older file is damage, refused before any upgrade; a view
    // of that name is not one of the tables, and stops the upgrade.)
    sql(file_, "CREATE VIEW reasons AS SELECT 1; PRAGMA wal_checkpoint(TRUNCATE)");
    const std::string blocked = readAll(file_);
    {
        std::shared_ptr<Catalogue> writer;
        // Making the table of reasons fails because the view already has its name, so the open as
        // a whole has to fail.
        const Status status = Catalogue::open(file_.string(), writing(), &writer);
        EXPECT_FALSE(status) << "the upgrade met a table in its way";
        EXPECT_NE(status.message().find("upgrade"), std::string::npos) << status.message();
    }
    // The version must not have moved, or the next run would take the file for a newer format and
    // look for tables that are not there.
    EXPECT_EQ(sqlInteger(file_, "PRAGMA user_version"), 1);
    // The table of holders must be empty after the failed open, or a row left in it could keep the
    // next writer waiting.
    EXPECT_EQ(sqlInteger(file_, "SELECT count(*) FROM holder"), 0) << "half an upgrade";
    // Clears the way, so the same file can be upgraded whole by the writer below.
    sql(file_, "DROP VIEW reasons; PRAGMA wal_checkpoint(TRUNCATE)");

    {
        std::shared_ptr<Catalogue> writer;
        ASSERT_TRUE(Catalogue::open(file_.string(), writing(), &writer));
        EXPECT_EQ(writer->format(), Catalogue::kFormatVersion);
        // Read through another connection before any save, so the upgrade has to be complete in
        // the file when the open returns.
        EXPECT_EQ(sqlInteger(file_, "PRAGMA user_version"), Catalogue::kFormatVersion);
        EXPECT_TRUE(writer->library()->elementWithIdentifier(a));
        // Uses a table that the file did not have until the upgrade. The reader at the end finds
        // the reason there.
        writer->setReasonForElementWithIdentifier(a, "ffprobe: moov atom not found");
        ASSERT_TRUE(writer->save());
    }
    std::shared_ptr<Catalogue> reader;
    ASSERT_TRUE(Catalogue::open(file_.string(), reading(), &reader));
    EXPECT_EQ(reader->format(), Catalogue::kFormatVersion);
    EXPECT_EQ(reader->reasonForElementWithIdentifier(a), "ffprobe: moov atom not found");
}

TEST_F(CatalogueTest, AReasonIsKeptUntilForgottenAndGoesWithItsElement) {
    std::shared_ptr<Catalogue> catalogue;
    ASSERT_TRUE(Catalogue::open(file_.string(), writing(), &catalogue));
    const auto library = catalogue->library();
    auto ea = MediaElement::initWithLibrary(library, video("a.mp4"));
    auto eb = MediaElement::initWithLibrary(library, video("b.mp4"));
    (void)library->queueElements({ea, eb});
    const std::string a = ea->identifier().stringValue(), b = eb->identifier().stringValue();
    catalogue->setReasonForElementWithIdentifier(a, "damaged a");
    catalogue->setReasonForElementWithIdentifier(b, "damaged b");
    // Puts both reasons into the file, so the next save has to delete rows and not merely leave
    // out ones never written.
    ASSERT_TRUE(catalogue->save());
    // An empty reason means forget it. Element a itself stays in the library.
    catalogue->setReasonForElementWithIdentifier(a, "");
    library->trashElement(eb);
    library->emptyTrash(MediaLibrary::TrashFiles::Keep);
    ASSERT_TRUE(catalogue->save());
    // Both ways out are covered: a's row went because its reason was emptied, b's because its
    // element did. A lost table would give -1 and fail as well.
    EXPECT_EQ(sqlInteger(file_, "SELECT count(*) FROM reasons"), 0);
}

TEST_F(CatalogueTest, FingerprintsComeWithFormat3AndGoWithTheirElement) {
    const auto saved = saveAAndB();
    const std::string &a = saved.first, &b = saved.second;
    // Empty when the catalogue could not be made, in which case nothing below would mean anything.
    ASSERT_FALSE(a.empty());
    // A catalogue of format 2: read as it is, without fingerprints; upgraded by a writer.
    sql(file_,
        "DROP TABLE fingerprints; DROP TABLE members; PRAGMA user_version = 2; "
        "PRAGMA wal_checkpoint(TRUNCATE)");
    {
        std::shared_ptr<Catalogue> reader;
        ASSERT_TRUE(Catalogue::open(file_.string(), reading(), &reader));
        EXPECT_EQ(reader->format(), 2);
        // A file without the table gives an empty set of fingerprints, not a failed open.
        EXPECT_TRUE(reader->fingerprints().empty());
    }
    // The reader left the version alone.
    EXPECT_EQ(sqlInteger(file_, "PRAGMA user_version"), 2);
    {
        std::shared_ptr<Catalogue> writer;
        ASSERT_TRUE(Catalogue::open(file_.string(), writing(), &writer));
        EXPECT_EQ(writer->format(), Catalogue::kFormatVersion);
        writer->setFingerprintForElementWithIdentifier(a, {1, 2, 3});
        writer->setFingerprintForElementWithIdentifier(b, {4, 5});
        EXPECT_EQ(writer->fingerprints().size(), 2u) << "answered before the save";
        // Both rows have to be in the file before they are forgotten, so the save after this one
        // has something to delete.
        ASSERT_TRUE(writer->save());
        // Forgotten by hand, and with the element.
        writer->setFingerprintForElementWithIdentifier(a, {});
        // Looked up in this writer's library, since the elements made by the helper went with its
        // own catalogue.
        const auto eb = writer->library()->elementWithIdentifier(b);
        writer->library()->trashElement(eb);
        writer->library()->emptyTrash(MediaLibrary::TrashFiles::Keep);
        EXPECT_TRUE(writer->fingerprints().count(b)) << "until the save forgets the element";
        // One save takes out both rows: a's was emptied by hand and b's belongs to an element that
        // the library no longer has.
        ASSERT_TRUE(writer->save());
    }
    EXPECT_EQ(sqlInteger(file_, "SELECT count(*) FROM fingerprints"), 0);
}

// A playlist's element references stand in a table of their own, in their order: a save writes
// those that changed, whatever the playlist holds, and an older file, whose playlists' archives
// hold them, is read as it is and moved over whole by a writer. Damage in the table is refused.
TEST_F(CatalogueTest, PlaylistReferencesKeepTheirOrderThroughEveryChangeAndTheUpgrade) {
    std::string playlist;
    std::vector<std::string> expected;
    // Reads the references through the playlist in the order it gives them, so the comparisons
    // with `expected` check order as well as content.
    auto references = [&](const Catalogue& catalogue) {
        std::vector<std::string> names;
        for (const Value& member :
             *catalogue.library()->playlistWithIdentifier(playlist)->elementReferences())
            names.push_back(text(member));
        return names;
    };
    // The size of the playlist's own record, read from the file. It shows whether references went
    // into the archive without decoding it.
    auto archiveSize = [&] {
        return sqlInteger(
            file_, "SELECT length(archive) FROM records WHERE identifier = '" + playlist + "'");
    };
    // Counts this playlist's rows in the table of references, through a connection apart from the
    // catalogue's.
    auto rows = [&] {
        return sqlInteger(file_,
                          "SELECT count(*) FROM members WHERE playlist = '" + playlist + "'");
    };
    std::int64_t emptyArchive = 0;
    {
        std::shared_ptr<Catalogue> writer;
        ASSERT_TRUE(Catalogue::open(file_.string(), writing(), &writer));
        const auto mine = writer->library()->createPlaylistWithName(Value("Mine"), nullptr, {});
        playlist = mine->identifier().stringValue();
        ASSERT_TRUE(writer->save());
        // The size with no references is the measure for later: if the record grows when members
        // are added, they have been written in the wrong place.
        emptyArchive = archiveSize();
        const auto set = mine->elementReferences();
        for (int i = 0; i < 10; ++i) set->add(Value("R" + std::to_string(i)));
        ASSERT_TRUE(writer->save());
        // One out of the middle, one taken out and put back (at the end), one new.
        set->remove(Value("R4"));
        // From R0 to R9, taking out R4 and R1 and then adding R1 and N1 leaves R0 R2 R3 R5 R6 R7
        // R8 R9 R1 N1.
        set->remove(Value("R1"));
        set->add(Value("R1"));
        set->add(Value("N1"));
        ASSERT_TRUE(writer->save());
        // The ten references become sixty, and removing R0 leaves 59 with R2 in front, R1 at index
        // 7 and N1 at index 8.
        for (int i = 0; i < 50; ++i) set->add(Value("M" + std::to_string(i)));
        set->remove(Value("R0"));
        // No element is named here, yet the table must hold all 59 rows afterwards, so this way of
        // saving has to write changed references too.
        ASSERT_TRUE(writer->saveElements({}));
        expected = references(*writer);
        ASSERT_EQ(expected.size(), 59u);
        EXPECT_EQ(expected[0], "R2");
        EXPECT_EQ(expected[7], "R1");
        EXPECT_EQ(expected[8], "N1");
        EXPECT_EQ(archiveSize(), emptyArchive) << "the playlist's archive holds its references";
        EXPECT_EQ(rows(), 59);
    }
    {
        std::shared_ptr<Catalogue> reader;
        ASSERT_TRUE(Catalogue::open(file_.string(), reading(), &reader));
        EXPECT_EQ(references(*reader), expected);
    }

    // The file as the format before wrote it: each playlist's archive holds its references.
    std::string older = "DROP TABLE members; PRAGMA user_version = 3; ";
    {
        std::shared_ptr<Catalogue> writer;
        ASSERT_TRUE(Catalogue::open(file_.string(), writing(), &writer));
        // Archiving a playlist object directly puts its references into the archive, unlike a save
        // of the catalogue. Each playlist is written again this way, as a file of format 3 holds
        // no references elsewhere.
        for (const auto& [identifier, object] : *writer->library()->playlists()) {
            std::string hex;
            for (const std::uint8_t byte :
                 platform::KeyedArchiver::archivedDataWithRootObject(object)) {
                static const char* const kDigits = "0123456789abcdef";
                hex += kDigits[byte >> 4];
                hex += kDigits[byte & 15];
            }
            // The updates are gathered as text and run after the writer has gone, so that closing
            // it cannot disturb the rewritten file.
            older += "UPDATE records SET archive = X'" + hex + "' WHERE identifier = '" +
                     identifier + "'; ";
        }
    }
    // Dropping the table, setting the version and replacing the archives go through one
    // connection, and the checkpoint moves the result into the file itself.
    sql(file_, older + "PRAGMA wal_checkpoint(TRUNCATE)");
    {
        std::shared_ptr<Catalogue> reader;
        ASSERT_TRUE(Catalogue::open(file_.string(), reading(), &reader));
        EXPECT_EQ(reader->format(), 3);
        // The table is gone, so a reader has to take the same order from the archives.
        EXPECT_EQ(references(*reader), expected);
    }
    {
        std::shared_ptr<Catalogue> writer;
        // Nothing is saved in this block. The rows counted after it have to come from the open
        // itself.
        ASSERT_TRUE(Catalogue::open(file_.string(), writing(), &writer));
        EXPECT_EQ(writer->format(), Catalogue::kFormatVersion);
        EXPECT_EQ(references(*writer), expected);
    }
    EXPECT_EQ(rows(), 59) << "the upgrade moves the references into the table";
    // Back to the size of an empty playlist: the upgrade took the references out of the archive as
    // well as copying them to the table.
    EXPECT_EQ(archiveSize(), emptyArchive);
    {
        std::shared_ptr<Catalogue> reader;
        ASSERT_TRUE(Catalogue::open(file_.string(), reading(), &reader));
        EXPECT_EQ(references(*reader), expected);
    }

    // Each name is also the text that the refusal must contain. R2 is already the playlist's first
    // reference, so a second row for it is a duplicate, and X'00' is a blob where a string
    // belongs.
    const std::pair<std::string, std::string> damage[] = {
        {"a member of no playlist",
         "INSERT INTO members (playlist, position, element) VALUES ('none', 0, 'R2')"},
        {"an element twice in one playlist",
         "INSERT INTO members (playlist, position, element) VALUES ('" + playlist +
             "', 999, 'R2')"},
        {"a member that names no element",
         "INSERT INTO members (playlist, position, element) VALUES ('" + playlist +
             "', 999, X'00')"}};
    for (const auto& [what, statement] : damage) {
        SCOPED_TRACE(what);
        sql(file_, statement + "; PRAGMA wal_checkpoint(TRUNCATE)");
        // The file is not repaired by the first refusal, so the writer meets the same damage as
        // the reader.
        for (const auto& options : {reading(), writing()}) {
            std::shared_ptr<Catalogue> catalogue;
            const Status status = Catalogue::open(file_.string(), options, &catalogue);
            EXPECT_EQ(status.code(), Status::Code::BadCatalogue) << status.message();
            EXPECT_NE(status.message().find(what), std::string::npos) << status.message();
        }
        // Leaves the next case with its own damage only. The row of no playlist stands at position
        // 0, so the position alone would not find it.
        sql(file_, "DELETE FROM members WHERE position = 999 OR playlist = 'none'");
    }
}

// Which pictures hold bytes: told by an index of their own from format 5, by the pictures
// themselves in an older file; the same answers either way, kept up by every save.
TEST_F(CatalogueTest, FilledPicturesAreToldByTheirIndexFromFormat5) {
    // Three pictures are set but only a's thumbnail has bytes. The two empty ones must answer as
    // if there were no picture.
    const auto saved = saveAAndB([](MediaElement& ea, MediaElement& eb) {
        ea.setThumbnailData(Value::data(Bytes{1, 2, 3}));
        ea.setStoryboardData(Value::data(Bytes()));
        eb.setThumbnailData(Value::data(Bytes()));
    });
    const std::string &a = saved.first, &b = saved.second;
    ASSERT_FALSE(a.empty());
    // In the order a's thumbnail, a's storyboard, b's thumbnail, b's storyboard.
    auto answers = [&](Catalogue& catalogue) {
        return std::vector<bool>{catalogue.hasThumbnailForElementWithIdentifier(a),
                                 catalogue.hasStoryboardForElementWithIdentifier(a),
                                 catalogue.hasThumbnailForElementWithIdentifier(b),
                                 catalogue.hasStoryboardForElementWithIdentifier(b)};
    };
    // INDEXED BY makes SQLite refuse the query when it cannot use that index, and the helper then
    // answers -1. A count of 1 thus proves that the index exists and what it holds.
    const std::string indexed =
        "SELECT count(*) FROM pictures INDEXED BY pictures_filled WHERE length(data) > 0";
    {
        std::shared_ptr<Catalogue> reader;
        ASSERT_TRUE(Catalogue::open(file_.string(), reading(), &reader));
        EXPECT_EQ(answers(*reader), (std::vector<bool>{true, false, false, false}));
    }
    EXPECT_EQ(sqlInteger(file_, indexed), 1);

    // Format 4, without the index: read as it is; a writer makes the index.
    sql(file_,
        "DROP INDEX pictures_filled; PRAGMA user_version = 4; "
        "PRAGMA wal_checkpoint(TRUNCATE)");
    {
        std::shared_ptr<Catalogue> reader;
        ASSERT_TRUE(Catalogue::open(file_.string(), reading(), &reader));
        EXPECT_EQ(reader->format(), 4);
        // The same answers as with the index, so a caller need not know the file's format.
        EXPECT_EQ(answers(*reader), (std::vector<bool>{true, false, false, false}));
    }
    {
        std::shared_ptr<Catalogue> writer;
        ASSERT_TRUE(Catalogue::open(file_.string(), writing(), &writer));
        EXPECT_EQ(writer->format(), Catalogue::kFormatVersion);
        EXPECT_EQ(answers(*writer), (std::vector<bool>{true, false, false, false}));
        // One picture is filled and another emptied. The number of filled ones stays 1, so only
        // the separate answers can show that the index followed both changes.
        writer->library()->elementWithIdentifier(b)->setThumbnailData(Value::data(Bytes{9}));
        writer->library()->elementWithIdentifier(a)->setThumbnailData(Value::data(Bytes()));
        writer->updateChangeCount(Document::ChangeType::NSChangeDone);
        ASSERT_TRUE(writer->save());
        // Asked of the writer itself after the save, then again of a fresh reader further down, so
        // neither may answer from stale knowledge.
        EXPECT_EQ(answers(*writer), (std::vector<bool>{false, false, true, false}));
    }
    EXPECT_EQ(sqlInteger(file_, indexed), 1);
    {
        std::shared_ptr<Catalogue> reader;
        ASSERT_TRUE(Catalogue::open(file_.string(), reading(), &reader));
        EXPECT_EQ(answers(*reader), (std::vector<bool>{false, false, true, false}));
    }

    // An index of that name made otherwise would answer otherwise: refused.
    sql(file_,
        "DROP INDEX pictures_filled; CREATE INDEX pictures_filled ON pictures "
        "(kind, identifier) WHERE length(data) > 1; PRAGMA wal_checkpoint(TRUNCATE)");
    // The index just made covers only pictures longer than one byte. The thumbnail of b is one
    // byte long, so a lookup through it would say that b has none.
    std::shared_ptr<Catalogue> reader;
    const Status refused = Catalogue::open(file_.string(), reading(), &reader);
    EXPECT_EQ(refused.code(), Status::Code::BadCatalogue) << refused.message();
}

TEST_F(CatalogueTest, AMissingCatalogueIsMadeByAWriterOnly) {
    std::shared_ptr<Catalogue> catalogue;
    const Status missing = Catalogue::open(file_.string(), reading(), &catalogue);
    // Kept apart from a damaged catalogue: a caller can tell that there is nothing at the path.
    EXPECT_EQ(missing.code(), Status::Code::NotFound) << missing.message();
    EXPECT_FALSE(fs::exists(file_));
    ASSERT_TRUE(Catalogue::open(file_.string(), writing(), &catalogue));
    // The file exists as soon as the open returns, before any save.
    EXPECT_TRUE(fs::exists(file_));
    // Only the permission bits are compared, and they must be exactly read and write for the
    // owner, whatever the umask of the test run.
    EXPECT_EQ(fs::status(file_).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << "the user's alone";
    // A new library already has five playlists of its own.
    EXPECT_EQ(catalogue->library()->playlists()->count(), 5u);
    catalogue.reset();
    // The folder must not be empty, or the loop below would check nothing.
    EXPECT_EQ(fs::directory_iterator(file_.parent_path()) == fs::directory_iterator(), false);
    for (const auto& entry : fs::directory_iterator(file_.parent_path()))
        EXPECT_EQ(entry.path().filename().string().find(".new-"), std::string::npos)
            << entry.path();
}

TEST(CatalogueDefaultPath, FollowsXDGDataHome) {
    const char* saved = std::getenv("XDG_DATA_HOME");
    // Copied at once, because setenv may invalidate the text that getenv returned. From here on
    // `saved` tells only whether the variable was set.
    const std::string keep = saved ? saved : "";
    ::setenv("XDG_DATA_HOME", "/data/ann", 1);
    EXPECT_EQ(Catalogue::defaultPath(), "/data/ann/reelkeep/library.reelkeep");
    ::setenv("XDG_DATA_HOME", "relative", 1);
    // A relative path in this variable is not valid under the XDG rules, so the default under the
    // home folder is used instead. It is checked only when HOME holds an absolute path.
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') {
        EXPECT_EQ(Catalogue::defaultPath(),
                  std::string(home) + "/.local/share/reelkeep/library.reelkeep");
    }
    // Other tests share this process and its environment. A variable that was not set is removed
    // again, which is not the same as setting it to an empty string.
    if (saved) {
        ::setenv("XDG_DATA_HOME", keep.c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
}

// A second process that holds the catalogue for writing until told to go.
class OtherWriter {
  public:
    // Returns only when the child has answered through the first pipe, so the caller knows whether
    // the catalogue is held. The child then blocks on the second pipe until finish() closes it. If
    // a pipe or the fork fails, opened() stays false.
    OtherWriter(const fs::path& file, const std::string& command) {
        int ready[2], go[2];
        if (::pipe(ready) != 0 || ::pipe(go) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            // Opened after the fork, so the process that holds the catalogue is the child, and no
            // SQLite connection is carried from one process to the other.
            std::shared_ptr<Catalogue> catalogue;
            const bool opened =
                static_cast<bool>(Catalogue::open(file.string(), writing(command), &catalogue));
            if (opened) {
                (void)catalogue->library()->createFieldWithName(Value("Held"));
                (void)catalogue->save();
            }
            const char answer = opened ? 'y' : 'n';
            (void)!::write(ready[1], &answer, 1);
            // Nothing is ever written to this pipe. The read ends when the parent closes its end,
            // which also happens if the parent dies, so the child cannot stay behind.
            char byte = 0;
            (void)!::read(go[0], &byte, 1);
            // Done by hand because _exit runs no destructors: the writer would otherwise not let
            // go of the catalogue in the ordinary way.
            catalogue.reset();
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(go[0]);
        go_ = go[1];
        char answer = 0;
        // The parent has closed its own writing end, so a child that dies without an answer ends
        // this read with 0 bytes and counts as not opened.
        opened_ = ::read(ready[0], &answer, 1) == 1 && answer == 'y';
        ::close(ready[0]);
    }
    ~OtherWriter() { finish(); }
    bool opened() const { return opened_; }
    pid_t pid() const { return pid_; }
    // The pipe is closed before the wait. The other way round, parent and child would wait for
    // each other without end. Both members are reset, so the destructor does nothing after a test
    // has called this.
    void finish() {
        if (go_ >= 0) {
            ::close(go_);
            go_ = -1;
        }
        // The test for a positive number matters after a failed fork: waitpid with -1 would wait
        // for any child of the test process.
        if (pid_ > 0) {
            ::waitpid(pid_, nullptr, 0);
            pid_ = 0;
        }
    }

  private:
    pid_t pid_ = -1;
    int go_ = -1;
    bool opened_ = false;
};

TEST_F(CatalogueTest, ASecondWriterWaitsThenNamesTheHolderWhileReadersGoOn) {
    {
        // Makes the catalogue and closes it before the fork, so this process holds nothing when
        // the child asks to write.
        std::shared_ptr<Catalogue> catalogue;
        ASSERT_TRUE(Catalogue::open(file_.string(), writing(), &catalogue));
        ASSERT_TRUE(catalogue->save());
    }
    OtherWriter other(file_, "reelkeep import /videos");
    ASSERT_TRUE(other.opened());
    const pid_t holder = other.pid();

    // A reader neither waits nor is refused, and reads what the holder saved.
    const auto started = std::chrono::steady_clock::now();
    std::shared_ptr<Catalogue> reader;
    ASSERT_TRUE(Catalogue::open(file_.string(), reading(), &reader));
    // The holder is still there, so a reader that waited its turn would run past this limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
    // The one field is the one that the child created and saved, read while the child still holds
    // the catalogue.
    EXPECT_EQ(reader->library()->activeUserFields().size(), 1u);

    std::shared_ptr<Catalogue> second;
    // A patience of 300 ms keeps the test short. The other process does not let go in that time,
    // so the open has to give up.
    const Status busy =
        Catalogue::open(file_.string(), writing("rename", std::chrono::milliseconds(300)), &second);
    EXPECT_EQ(busy.code(), Status::Code::Busy);
    // The message must name both the process and its command, so a user can find out what to wait
    // for or stop.
    EXPECT_NE(busy.message().find(std::to_string(holder)), std::string::npos) << busy.message();
    EXPECT_NE(busy.message().find("reelkeep import /videos"), std::string::npos) << busy.message();
    EXPECT_FALSE(second);

    // Returns after the child has exited, so the open below meets no holder.
    other.finish();
    ASSERT_TRUE(Catalogue::open(file_.string(), writing(), &second));
    // The refused attempt and the change of writer left the child's field in place.
    EXPECT_EQ(second->library()->activeUserFields().size(), 1u);
}

TEST_F(CatalogueTest, AHolderThatDiedIsTakenOver) {
    {
        std::shared_ptr<Catalogue> catalogue;
        ASSERT_TRUE(Catalogue::open(file_.string(), writing(), &catalogue));
        // The file has to exist with its tables before a row can be planted in it.
        ASSERT_TRUE(catalogue->save());
    }
    // A run that was killed left its row.
    const pid_t gone = ::fork();
    // The child ends at once and is waited for, which frees its process number. Without the wait
    // it would linger as a zombie, and its number would still look like a running process.
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    // The buffer starts as zeroes and its last byte is never offered to gethostname, so the name
    // stays terminated even if it is cut.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    // Plants the row through the test's own connection. It names this machine as the host, since a
    // process number says nothing about a process on another one.
    sql(file_, "INSERT OR REPLACE INTO holder VALUES (1, " + std::to_string(gone) + ", 1, '" +
                   host + "', 'killed', 'then')");
    std::shared_ptr<Catalogue> catalogue;
    // The short patience shows that a dead holder is set aside quickly and not waited for like a
    // live one.
    EXPECT_TRUE(Catalogue::open(file_.string(), writing("next", std::chrono::milliseconds(200)),
                                &catalogue));
}

}  // namespace
}  // namespace reelkeep
