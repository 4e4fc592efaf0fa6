// The commands over the catalogue, run as the real `reelkeep` program on a catalogue that the
// test builds through the library: listings, names of elements, keywords and fields, smart
// playlists by field names, the trash with the files, export, and the errors that leave the
// catalogue as it was.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "Host/Catalogue/Catalogue.h"
#include "Host/Commands/ElementTable.h"
#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/FileAttributes.h"
#include "Shared/classes/Document.h"
#include "Shared/classes/MediaElement.h"
#include "Shared/classes/MediaLibrary.h"
#include "tests/support/TemporaryDirectory.h"

namespace reelkeep {
namespace {

namespace fs = std::filesystem;
using platform::Value;

// The result of one run of the program. A status of -1 stands for a run that did not exit
// normally, so it can't be mistaken for an exit code that a test expects.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Reads the bytes unchanged. A file that can't be opened gives an empty string rather than an
// error, and the waiting test relies on this when it polls an error file that the shell may not
// have created yet.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes one shell word out of any text without a NUL. Inside single quotes the shell takes spaces,
// backquotes, newlines and dollar signs literally, so the quote itself is the one character that
// needs care: it closes the word, adds an escaped quote and opens the word again. For example,
// it's becomes 'it'\''s'.
std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    // Both branches have to be std::string for the conditional to have one type, hence the
    // one-character string.
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// googletest builds a new fixture object for each test, so a test starts with its own folder and
// no catalogue. A test writes files with video(), catalogues them with make(), then runs the
// program with reelkeep() or listing() and checks its output and the files on disk.
class CatalogueCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Stops the test if there is no temporary folder; with an empty path the names below would
        // be relative to the working directory.
        ASSERT_FALSE(folder_.path().empty());
        // Just the path is set here. The catalogue itself comes into being when make() opens it
        // for writing.
        library_ = folder_.path() / "library.reelkeep";
        // The sub folder has to exist beforehand, because video("sub/old.mov") opens a stream, and
        // opening a stream creates no folders.
        fs::create_directories(folder_.path() / "videos" / "sub");
        fs::create_directories(folder_.path() / "data");
    }

    // Runs reelkeep with the test's catalogue and its own XDG data folder (and trash).
    Outcome reelkeep(const std::vector<std::string>& arguments) {
        // The assignment in front of the command sets XDG_DATA_HOME for that one run, so the test
        // process keeps its own environment and trashed files land under the test's data folder.
        // The --library option is put before the arguments, which is why argument lists begin with
        // the command's name.
        std::string command = "XDG_DATA_HOME=" + shellQuoted((folder_.path() / "data").string()) +
                              " " + shellQuoted(REELKEEP_BINARY) + " --library " +
                              shellQuoted(library_.string());
        for (const auto& argument : arguments) command += " " + shellQuoted(argument);
        // Both files are overwritten by the next run, so the Outcome carries their contents and
        // not their paths. Runs through this method therefore have to follow one another.
        const fs::path out = folder_.path() / "out.txt", err = folder_.path() / "err.txt";
        command += " >" + shellQuoted(out.string()) + " 2>" + shellQuoted(err.string());
        // system() returns a wait status, not an exit code, so it has to go through WIFEXITED and
        // WEXITSTATUS. It also blocks until the program ends, which is why the test of a waiting
        // command can't use this method.
        const int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readAll(out), readAll(err)};
    }

    // Runs each command, each of which must succeed.
    void runAll(const std::vector<std::vector<std::string>>& commands) {
        for (const auto& arguments : commands) {
            const Outcome run = reelkeep(arguments);
            // A fatal assertion returns from runAll alone, not from the test that called it;
            // callers check HasFatalFailure() before they go on. The message reads arguments[1],
            // so each command given here needs at least two words.
            ASSERT_EQ(run.status, 0) << arguments[0] << " " << arguments[1] << ": " << run.err;
        }
    }

    // The names of the elements a listing gives.
    using Names = std::vector<std::string>;
    // Keeps the order of the listing, so comparing the result with a list of names checks the
    // sorting as well as the selection.
    Names names(const std::vector<std::string>& arguments) {
        Names result;
        for (const auto& e : listing(arguments)) result.push_back(e["name"]);
        return result;
    }

    // Takes the arguments by value because it appends --json to its own copy.
    nlohmann::json listing(std::vector<std::string> arguments = {"list"}) {
        arguments.push_back("--json");
        const Outcome run = reelkeep(arguments);
        // This can't be an ASSERT: googletest's fatal assertions need a function that returns
        // void, and this one returns the JSON.
        EXPECT_EQ(run.status, 0) << run.err;
        // The last argument turns exceptions off, so unparseable output comes back as a discarded
        // value instead of throwing from here.
        return nlohmann::json::parse(run.out, nullptr, false);
    }

    // Writes a small file that holds its own name and returns its path. The bytes aren't a real
    // video: make() supplies the facts, so nothing here has to decode them. The name may lead into
    // an existing subfolder.
    std::string video(const std::string& name) {
        const fs::path path = folder_.path() / "videos" / name;
        // The stream is a temporary, closed at the end of the statement, so the file is complete
        // before its path is handed out.
        std::ofstream(path) << name;
        return path.string();
    }

    // A catalogue of read elements, each with the facts given, made through the library.
    struct Made {
        // Tests fill these fields by position, so their order matters: {video("song.m4a"), 0, 0,
        // 200, false} means width 0, height 0, 200 seconds and no pictures. A field inserted in
        // the middle would silently shift the values in those lists.
        std::string path;
        int width = 1920, height = 1080;
        // 61 seconds is listed as 1:01, the text by which the terminal test finds the rows of its
        // table.
        double duration = 61;
        // Ignored when displayWidth is set, since that branch of make() stores a thumbnail of its
        // own.
        bool pictures = true;
        bool error = false;
        // The file is resized to this many bytes before its size is recorded. Zero empties it, and
        // a negative value leaves the file as it is.
        std::int64_t size = 1234567890;
        const char* videoCodec = "h264";
        const char* audioCodec = "aac";
        // A thumbnail made as displayed, this wide and high (the frame header of a JPEG).
        int displayWidth = 0, displayHeight = 0;
    };
    // Puts each file through the library's queue, as if it had been read, then saves once. The
    // identifiers come back in the order of the input, so ids[2] belongs to the third entry.
    std::vector<std::string> make(const std::vector<Made>& made) {
        // Local on purpose: the catalogue must be let go before the test runs the program, because
        // a command that writes is refused or kept waiting while another writer holds it.
        std::shared_ptr<Catalogue> catalogue;
        Catalogue::Options options;
        options.access = Catalogue::Access::Write;
        EXPECT_TRUE(Catalogue::open(library_.string(), options, &catalogue));
        const auto library = catalogue->library();
        std::vector<std::string> identifiers;
        for (const Made& m : made) {
            const auto element = MediaElement::initWithLibrary(library, m.path);
            EXPECT_EQ(library->queueElements({element}).size(), 1u) << m.path;
            // A second element, rebuilt from the first one's dictionary, plays the part of the
            // result of a read. The facts are set on it and reach the library through
            // dequeueElementWithUpdatedElement below.
            auto delivered = MediaElement::initWithDictionary(element->dictionaryRepresentation());
            // An element with an error gets no assets and is listed as unreadable; one without
            // gets the value that the listing treats as complete.
            delivered->setAssets(Value::integer(m.error ? 0 : 7));
            delivered->setError(m.error);
            delivered->setPixelsWide(Value::integer(m.width));
            delivered->setPixelsHigh(Value::integer(m.height));
            delivered->setDuration(Value::real(m.duration));
            // Stored in single precision, and still expected as 29.97 in the RATE column.
            delivered->setFrameRate(Value::singleReal(29.97f));
            delivered->setVideoCodec(Value(m.videoCodec));
            delivered->setAudioCodec(Value(m.audioCodec));
            // The file's size and date, as an importer records them (of the size asked for).
            if (m.size >= 0) fs::resize_file(m.path, static_cast<std::uintmax_t>(m.size));
            // Read after the resize, because resizing changes both the size and the modification
            // date. Recorded any earlier, they would no longer match the file, and the status test
            // compares the two.
            if (const auto file = platform::FileAttributes::ofItemAtPath(m.path)) {
                delivered->setSize(Value::unsignedInteger(file->size()));
                delivered->setModifiedDate(Value::date(file->modificationDate()));
            }
            // Marks the pictures as made the way they are displayed. Without this mark the program
            // gives no orientation, as "clip 2" shows in the listing test.
            if (m.displayWidth)
                delivered->setImageMetrics(
                    platform::Dictionary::make({{"PicturesAsDisplayed", Value::boolean(true)}}));
            // From here on the pictures are set on element, the one that was queued, and not on
            // delivered.
            library->dequeueElementWithUpdatedElement(*delivered);
            if (m.displayWidth) {
                // The height goes in before the width, each as two bytes with the high one first:
                // a height of 1920 is 0x0780 and becomes 07 80, a width of 1080 is 0x0438 and
                // becomes 04 38.
                const auto w = m.displayWidth, h = m.displayHeight;
                element->setThumbnailData(Value::data(platform::Bytes{
                    0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, static_cast<std::uint8_t>(h >> 8),
                    static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(w >> 8),
                    static_cast<std::uint8_t>(w), 0x03}));
            } else if (m.pictures) {
                // The thumbnail's bytes are the file's name without extension, so a test can tell
                // whose picture it has: the export test expects one.thumbnail.jpg to contain
                // "one".
                const std::string name = fs::path(m.path).stem().string();
                element->setThumbnailData(Value::data(platform::Bytes(name.begin(), name.end())));
                element->setStoryboardData(Value::data(platform::Bytes{1, 2, 3}));
            } else if (!m.error) {
                // Empty data records that the file was read and gave no picture. An element with
                // an error skips this branch too and is left with no picture data at all.
                element->setThumbnailData(Value::data(platform::Bytes()));
                element->setStoryboardData(Value::data(platform::Bytes()));
            }
            identifiers.push_back(element->identifier().stringValue());
        }
        // One save after the loop, so the program finds the whole set or, if saving fails, the
        // test reports the library's message.
        const Status saved = catalogue->save();
        EXPECT_TRUE(saved) << saved.message();
        return identifiers;
    }

    test::TemporaryDirectory folder_;
    fs::path library_;
};

// One catalogue holds a file for each outcome: readable ones, one without pictures, one that
// failed to read, one deleted and one altered after it was catalogued.
TEST_F(CatalogueCommandTest, ListAndShowTellTheFactsAndTheStatus) {
    // 3661 seconds is 1 hour, 1 minute and 1 second, listed as 1:01:01. 59.9 seconds is listed as
    // 0:59, so the fraction is dropped and not rounded up.
    const auto ids = make({{video("Beach day.mp4"), 1920, 1080, 3661},
                           {video("sub/old.mov"), 720, 576, 59.9},
                           {video("song.m4a"), 0, 0, 200, false},
                           {video("broken.mp4"), 0, 0, 0, false, true},
                           {video("gone.mp4")},
                           {video("edited.mp4")}});
    // Both changes to the files come after make(), so the catalogue still holds the earlier facts
    // and the program has to notice the difference by looking at the disk.
    fs::remove(folder_.path() / "videos" / "gone.mp4");
    // Appends 9 bytes, so the file has 1234567899 bytes where the catalogue recorded 1234567890.
    std::ofstream(folder_.path() / "videos" / "edited.mp4", std::ios::app) << " and more";

    const Outcome text = reelkeep({"list"});
    ASSERT_EQ(text.status, 0) << text.err;
    // Aligned columns under a header.
    EXPECT_NE(text.out.find("NAME       TIME     RESOLUTION   CODECS      STATUS\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("Beach day  1:01:01  1920 x 1080  H.264, AAC  complete\n"),
              std::string::npos)
        << text.out;
    // The element's name is the file name alone: neither the folder sub nor the extension .mov
    // appears.
    EXPECT_NE(text.out.find("old        0:59     720 x 576    H.264, AAC  complete\n"),
              std::string::npos)
        << text.out;

    const auto json = listing();
    ASSERT_TRUE(json.is_array());
    ASSERT_EQ(json.size(), 6u);
    std::map<std::string, std::string> status;
    for (const auto& e : json) status[e["name"]] = e["statusName"];
    EXPECT_EQ(status["broken"], "unreadable");
    EXPECT_EQ(status["gone"], "missing");
    EXPECT_EQ(status["song"], "no pictures") << "complete by its assets, but without a picture";
    EXPECT_EQ(status["edited"], "changed") << "until it is read again";
    EXPECT_EQ(names({"list", "--where", "statusName == 'changed'"}), (Names{"edited"}));
    // The numeric status and the fileExists key are two ways to ask the same question, and each
    // has to find the deleted file and nothing else.
    for (const char* where : {"status == 5", "fileExists == NO"}) {
        const auto missing = listing({"list", "--where", where});
        ASSERT_EQ(missing.size(), 1u) << where;
        EXPECT_EQ(missing[0]["name"], "gone");
    }

    // By identifier, by file name, by name without extension.
    for (const std::string& name : {ids[2], std::string("song.m4a"), std::string("song")}) {
        // ids[2] is song.m4a, the third entry given to make(), so the three spellings must lead to
        // one element.
        const Outcome show = reelkeep({"show", name, "--json"});
        ASSERT_EQ(show.status, 0) << name << ": " << show.err;
        const auto facts = nlohmann::json::parse(show.out);
        EXPECT_EQ(facts["identifier"], ids[2]);
        EXPECT_EQ(facts["thumbnail"], false) << "a file without a picture shows as such";
    }
    const Outcome shown = reelkeep({"show", "Beach day"});
    EXPECT_NE(shown.out.find("runningTime: 1:01:01\n"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("thumbnail: yes\n"), std::string::npos) << shown.out;
    // The text form says "none" where the JSON form gives false.
    EXPECT_NE(reelkeep({"show", "song"}).out.find("thumbnail: none\n"), std::string::npos);
    EXPECT_NE(reelkeep({"show", "edited"}).out.find("statusName: changed\n"), std::string::npos);
}

TEST_F(CatalogueCommandTest, ListInTheOrderPeopleReadWithTheColumnsAsked) {
    // Longer than the 40 columns that the name column allows, so the table has to cut it.
    const std::string longName(50, 'L');
    Made phone{video("phone upright.mp4"), 1920, 1080, 30};
    // The stored frame is 1920 wide and 1080 high while the picture is shown 1080 wide and 1920
    // high, as for a phone held upright. The orientation checks below depend on the two
    // disagreeing.
    phone.displayWidth = 1080;
    phone.displayHeight = 1920;
    // Resizes the file to nothing, which puts it first when sorting by size.
    phone.size = 0;
    Made square{video("Square.mov"), 480, 480, 5};
    square.displayWidth = 480;
    square.displayHeight = 480;
    square.size = 999;
    Made long_{video(longName + ".mkv"), 3840, 2160, 7200};
    // Long codec descriptions that the table has to shorten to "H.264, E-AC-3", while show must
    // print them in full.
    long_.videoCodec = "H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10";
    long_.audioCodec = "ATSC A/52B (AC-3, E-AC-3)";
    long_.size = 12345678901;
    make({{video("clip 10.mp4"), 640, 360, 10},
          {video("clip 2.mp4"), 1280, 720, 20},
          {video("VID00012.mp4"), 720, 576, 61},
          {video("av1 sample.webm"), 320, 240, 3},
          {video("Été.mp4"), 1920, 1080, 15},
          phone,
          square,
          long_});
    // Hides the fixture's names() inside this test and adds "list" itself, so the calls below pass
    // options alone.
    auto names = [&](std::vector<std::string> arguments) {
        std::vector<std::string> result;
        arguments.insert(arguments.begin(), "list");
        for (const auto& e : listing(arguments)) result.push_back(e["name"]);
        return result;
    };
    using Names = std::vector<std::string>;
    // The order ignores case, compares runs of digits as numbers and files É under E. Plain byte
    // order would put "Square" before "av1 sample", "clip 10" before "clip 2" and "Été" at the
    // very end.
    EXPECT_EQ(names({}), (Names{"av1 sample", "clip 2", "clip 10", "Été", longName, "phone upright",
                                "Square", "VID00012"}));
    // The lengths behind this order are 7200, 61, 30, 20, 15, 10, 5 and 3 seconds.
    EXPECT_EQ(names({"--sort", "duration", "--reverse"}),
              (Names{longName, "VID00012", "phone upright", "clip 2", "Été", "clip 10", "Square",
                     "av1 sample"}));
    // 320 x 240 is the smallest frame of the eight.
    EXPECT_EQ(names({"--sort", "resolution"}).front(), "av1 sample");
    EXPECT_EQ(names({"--sort", "size"}).front(), "phone upright");

    // The table: short codecs, readable sizes, long names cut; every line within 100 columns.
    const Outcome table = reelkeep({"list"});
    ASSERT_EQ(table.status, 0) << table.err;
    // 39 letters and the ellipsis fill the 40 columns of the name, followed by the two spaces that
    // separate columns. 7200 seconds reads 2:00:00.
    EXPECT_NE(table.out.find(std::string(39, 'L') + "…  2:00:00  3840 x 2160  "), std::string::npos)
        << table.out;
    EXPECT_NE(table.out.find("  H.264, E-AC-3  complete\n"), std::string::npos) << table.out;
    const std::string sizes = reelkeep({"list", "--show", "name,size", "--sort", "size"}).out;
    // "Square" has 6 letters, so 36 spaces reach column 42: the 40 of the name column, held open
    // by the cut name, and the gap of two.
    EXPECT_NE(sizes.find("Square" + std::string(36, ' ') + "999 bytes\n"), std::string::npos)
        << sizes;
    // Sizes are in decimal units: 12345678901 bytes divided by 1000 three times is 12.3. Division
    // by 1024 would give 11.5.
    EXPECT_NE(sizes.find(std::string(39, 'L') + "…  12.3 GB\n"), std::string::npos) << sizes;
    // The width is measured in terminal columns and not in bytes, because the ellipsis takes three
    // bytes in UTF-8 but one column.
    std::istringstream lines(table.out);
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(ElementTable::displayWidth(line), 100u) << line;
    EXPECT_NE(reelkeep({"show", longName})
                  .out.find("videoCodec: H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10\n"),
              std::string::npos)
        << "show keeps the long names";

    // This is the first mention of the field "Shot on" in the catalogue, so setting a value is
    // enough to bring the field into being.
    ASSERT_EQ(reelkeep({"field", "set", "Square", "Shot on", "Pixel 8"}).status, 0);
    // The filter leaves the clips of 3 and 5 seconds. A custom field can be a column next to the
    // built-in ones, and a missing value is shown as a dash.
    const Outcome chosen = reelkeep({"list", "--show", "name,orientation,rate,Shot on", "--sort",
                                     "duration", "--where", "duration < 6"});
    ASSERT_EQ(chosen.status, 0) << chosen.err;
    EXPECT_EQ(chosen.out,
              "NAME        ORIENTATION  RATE   SHOT ON\n"
              "av1 sample  -            29.97  -\n"
              "Square      square       29.97  Pixel 8\n"
              "2 videos\n");
    // An unknown column ends with status 4 and an unknown sort key, below, with status 2.
    const Outcome badColumn = reelkeep({"list", "--show", "name,colour"});
    EXPECT_EQ(badColumn.status, 4);
    EXPECT_NE(badColumn.err.find("not 'colour'"), std::string::npos) << badColumn.err;
    EXPECT_EQ(reelkeep({"list", "--sort", "colour"}).status, 2);

    // The displayed size: an upright phone video is portrait, though its frame is stored wide.
    EXPECT_EQ(names({"--where", "pixelsHigh > pixelsWide"}), Names{});
    // Elements without a displayed size take no part in the comparison, which leaves the phone's.
    EXPECT_EQ(names({"--where", "displayHeight > displayWidth"}), Names{"phone upright"});
    EXPECT_EQ(names({"--where", "orientation == 'portrait' OR orientation == 'square'"}),
              (Names{"phone upright", "Square"}));
    const auto shown = nlohmann::json::parse(reelkeep({"show", "phone upright", "--json"}).out);
    EXPECT_EQ(shown["displayWidth"], 1080);
    EXPECT_EQ(shown["displayHeight"], 1920);
    EXPECT_EQ(shown["orientation"], "portrait");
    EXPECT_EQ(shown["pixelsWide"], 1920) << "the facts stay the stored frame's";
    const auto plain = nlohmann::json::parse(reelkeep({"show", "clip 2", "--json"}).out);
    EXPECT_TRUE(plain["orientation"].is_null()) << "pictures not made as displayed";
}

// Runs a series of failing commands on one catalogue, then compares it with a listing taken
// beforehand. Status 3 goes with a name that isn't found, 4 with a request that can't be carried
// out as asked, and 2 with an unknown command.
TEST_F(CatalogueCommandTest, ErrorsSayWhatAndChangeNothing) {
    // Two files called a.mp4 in different folders give two elements named "a", which makes that
    // name ambiguous for the rename below.
    make({{video("a.mp4")}, {video("sub/a.mp4")}, {video("b.mp4")}});
    const auto before = listing();
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* says;
    };
    // Positions in a predicate count from 1: "pixelsWide >" has 12 characters, so an error at its
    // end is reported at character 13. The misspelt "pixelsWIde" shows that keys are matched with
    // their case.
    const std::vector<Case> cases = {
        {{"show", "nothing"}, 3, "no element is named 'nothing'"},
        {{"rename", "a", "c"}, 4, "names 2 elements"},
        {{"trash", "missing.mp4"}, 3, "missing.mp4"},
        {{"restore", "b"}, 4, "not in the trash"},
        {{"list", "--where", "name ==="}, 4, "at character"},
        {{"playlist", "create", "Big", "--where", "pixelsWide >"}, 4, "at character 13"},
        {{"list", "--playlist", "Nope"}, 3, "no playlist is named 'Nope'"},
        // A key that names nothing would match nothing, silently.
        {{"list", "--where", "foo == 3"}, 4, "'foo', which is neither a key"},
        {{"playlist", "create", "Typo", "--where", "pixelsWIde > 100 OR name == 'a'"},
         4,
         "the keys are aspectRatio, assets"},
        {{"playlist", "add", "All Videos", "b"}, 4, "built-in"},
        {{"playlist", "delete", "Trash"}, 4, "built-in"},
        {{"keyword", "remove", "b", "never"}, 3, "no keyword 'never'"},
        {{"field", "remove", "Nope"}, 3, "no field is named 'Nope'"},
        {{"field", "set", "b", "duration", "1"}, 4, "fact of every element"},
        {{"frobnicate"}, 2, "unknown command"},
    };
    for (const Case& c : cases) {
        const Outcome run = reelkeep(c.arguments);
        EXPECT_EQ(run.status, c.status)
            << c.arguments[0] << " " << c.arguments[1] << ": " << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
    // Compares the whole JSON, so a change to any listed fact of an element would show, not just a
    // different number of elements.
    EXPECT_EQ(listing(), before);
    // Five playlists are listed when no create command has succeeded; "Big" and "Typo" would have
    // raised the number.
    EXPECT_EQ(listing({"playlists"}).size(), 5u);
}

// A command that changes the catalogue while an import holds it waits for the import, saying so
// once, then runs; --no-wait refuses it as before.
TEST_F(CatalogueCommandTest, ACommandWaitsForTheImportThatHoldsTheCatalogue) {
    make({{video("a.mp4")}});
    // Held by the test process itself, so the process that the waiting command names must be this
    // one.
    std::shared_ptr<Catalogue> holder;
    Catalogue::Options options;
    options.access = Catalogue::Access::Write;
    // The holder calls itself an import, and the message checked below speaks of waiting for "the
    // import".
    options.command = "reelkeep import /videos";
    ASSERT_TRUE(Catalogue::open(library_.string(), options, &holder));

    // With --no-wait the command gives up with status 5 instead of waiting for the holder.
    const Outcome refused = reelkeep({"--no-wait", "keyword", "add", "a", "family"});
    EXPECT_EQ(refused.status, 5) << refused.err;
    EXPECT_NE(refused.err.find("in use by another run"), std::string::npos) << refused.err;

    // A file of its own, so the output of the waiting command stays apart from the err.txt that
    // reelkeep() overwrites.
    const fs::path err = folder_.path() / "waiting.txt";
    // Builds the command by hand because reelkeep() returns after the program has ended. This
    // program ends after the holder is released further down, so calling reelkeep() here would
    // never return.
    const std::string command = "XDG_DATA_HOME=" + shellQuoted((folder_.path() / "data").string()) +
                                " " + shellQuoted(REELKEEP_BINARY) + " --library " +
                                shellQuoted(library_.string()) + " keyword add a family 2>" +
                                shellQuoted(err.string());
    // popen starts the command and returns at once, which leaves this process free to watch the
    // error file and then let the catalogue go.
    FILE* waiting = ::popen(command.c_str(), "r");
    ASSERT_TRUE(waiting);
    const std::string says = "waiting for the import, process " + std::to_string(::getpid()) +
                             ", to finish; Ctrl-C gives up";
    // Looks every 50 milliseconds, at most 200 times, so for about 10 seconds. If the message
    // never comes, the loop still ends and the check on the text below fails.
    for (int i = 0; i < 200 && readAll(err).find(says) == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Keeps the catalogue for kWriterPatience and half a second more after the message, so the
    // command has to outlast that span. This also leaves time for a repeated message to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(Catalogue::kWriterPatience) +
                                std::chrono::milliseconds(500));
    // Has to come before pclose, which waits for the command to end, while the command waits for
    // this release.
    holder.reset();  // the import ends
    const int status = ::pclose(waiting);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readAll(err);
    const std::string told = readAll(err);
    EXPECT_NE(told.find(says), std::string::npos) << told;
    // The first and the last place where the text is found are the same, so it occurs exactly
    // once.
    EXPECT_EQ(told.find(says), told.rfind(says)) << "said once: " << told;
    const auto shown = nlohmann::json::parse(reelkeep({"show", "a", "--json"}).out);
    // A braced list with one string makes a JSON array of one element here, not a bare string.
    EXPECT_EQ(shown["keywords"], nlohmann::json({"family"}));
}

// The status looks at each file once; what it tells is the file's own state, through a symbolic
// link too (what the link leads to is the catalogued file).
TEST_F(CatalogueCommandTest, StatusesFollowReplacedFilesAndSymbolicLinks) {
    const fs::path videos = folder_.path() / "videos";
    std::ofstream(videos / "target.mp4") << "target";
    std::ofstream(videos / "other.mp4") << "other";
    fs::create_symlink(videos / "target.mp4", videos / "linked.mp4");
    fs::create_symlink(videos / "other.mp4", videos / "relinked.mp4");
    // A symbolic link can be made before its target exists. The target is written on the next line
    // so that make() finds a file to record, and is deleted again further down.
    fs::create_symlink(videos / "gone target.mp4", videos / "dangling.mp4");
    std::ofstream(videos / "gone target.mp4") << "soon gone";
    // The size is the seventh field, so the linked entries spell out the defaults before it to
    // reach -1. That leaves the files behind the links at the length they were written with.
    make({{video("same.mp4")},
          {video("replaced.mp4")},
          {video("touched.mp4")},
          {(videos / "linked.mp4").string(), 1920, 1080, 61, true, false, -1},
          {(videos / "relinked.mp4").string(), 1920, 1080, 61, true, false, -1},
          {(videos / "dangling.mp4").string(), 1920, 1080, 61, true, false, -1}});
    // Another file of the same size and date takes the place of one (a save by rename).
    const auto date = fs::last_write_time(videos / "replaced.mp4");
    {
        // 1234567890 % 7 is 3, so the file starts with three letters and the next line stretches
        // it to the recorded size.
        std::ofstream(videos / "new.mp4") << std::string(1234567890 % 7, 'x');
        fs::resize_file(videos / "new.mp4", 1234567890);
        // Set after the resize, which would otherwise move the date to the present.
        fs::last_write_time(videos / "new.mp4", date);
        // The newcomer now matches the recorded size and date, yet "changed" is expected. So the
        // comparison must take in more than those two facts.
        fs::rename(videos / "new.mp4", videos / "replaced.mp4");
    }
    // The opposite case: the same file with the same size, where the date alone has moved.
    fs::last_write_time(videos / "touched.mp4", date + std::chrono::seconds(5));
    // A link whose file was replaced (a save by rename), and one that leads nowhere.
    std::ofstream(videos / "new other.mp4") << "other";
    // The link itself is untouched and the new target has the same five bytes. The change lies in
    // which file the link leads to.
    fs::rename(videos / "new other.mp4", videos / "other.mp4");
    fs::remove(videos / "gone target.mp4");

    const std::map<std::string, std::string> expected = {
        {"same", "complete"},   {"replaced", "changed"}, {"touched", "changed"},
        {"linked", "complete"}, {"relinked", "changed"}, {"dangling", "missing"}};
    // Comparing whole maps also catches an element too many or too few, which separate look-ups
    // would miss.
    std::map<std::string, std::string> listed;
    for (const auto& e : listing()) listed[e["name"]] = e["statusName"];
    EXPECT_EQ(listed, expected);
    const Outcome text = reelkeep({"list", "--show", "name,status"});
    ASSERT_EQ(text.status, 0) << text.err;
    // The longest names, such as "replaced", have 8 letters, so with the gap of two the status
    // starts after 10 columns: "same" is followed by 6 spaces.
    for (const auto& [name, status] : expected)
        EXPECT_NE(text.out.find(name + std::string(10 - name.size(), ' ') + status + "\n"),
                  std::string::npos)
            << name << ": " << text.out;
    // The link still stands in the folder, but it counts as no file because its target is gone.
    EXPECT_EQ(names({"list", "--where", "fileExists == NO"}), (Names{"dangling"}));
}

// Complete by its assets is not complete to the user without its pictures; a file without
// video has no resolution, aspect ratio or storyboard to show.
TEST_F(CatalogueCommandTest, StatusesTellWhichPicturesAreMissing) {
    // "song" and "radio" both have no frame size. "song" gets empty picture data, while "radio"
    // keeps the default and so has a thumbnail and storyboard bytes, which must not be treated as
    // a storyboard to show.
    const auto ids = make({{video("whole.mp4")},
                           {video("frameless.mp4")},
                           {video("gridless.mp4")},
                           {video("song.m4a"), 0, 0, 200, false},
                           {video("radio.m4a"), 0, 0, 200}});
    {
        // The block closes the catalogue before the program runs, as make() does by returning.
        std::shared_ptr<Catalogue> catalogue;
        Catalogue::Options options;
        options.access = Catalogue::Access::Write;
        ASSERT_TRUE(Catalogue::open(library_.string(), options, &catalogue));
        // Removing the data differs from storing it empty: the element now lacks a picture it
        // should have, and the status names the one that is missing.
        catalogue->removeThumbnailDataForElementWithIdentifier(ids[1]);
        catalogue->removeStoryboardDataForElementWithIdentifier(ids[2]);
        // The removals are counted as a change before save() is called.
        catalogue->updateChangeCount(Document::ChangeType::NSChangeDone);
        ASSERT_TRUE(catalogue->save());
    }
    std::map<std::string, nlohmann::json> byName;
    for (const auto& e : listing()) byName[e["name"]] = e;
    const std::map<std::string, std::string> expected = {{"whole", "complete"},
                                                         {"frameless", "no thumbnail"},
                                                         {"gridless", "no storyboard"},
                                                         {"song", "no pictures"},
                                                         {"radio", "no storyboard"}};
    // statusName and status answer different questions: the name takes the pictures into account,
    // while the number stays 0 for all five.
    for (const auto& [name, status] : expected) {
        EXPECT_EQ(byName[name]["statusName"], status) << name;
        EXPECT_EQ(byName[name]["status"], 0) << name << ": the status stays the assets'";
    }
    EXPECT_EQ(byName["song"]["resolution"], "-");
    EXPECT_EQ(byName["song"]["aspectRatio"], "-");
    const Outcome text = reelkeep({"list"});
    // 200 seconds is 3:20, and the resolution of a file without a frame is a dash, padded to the
    // width of its column.
    EXPECT_NE(text.out.find("radio      3:20  -            H.264, AAC  no storyboard\n"),
              std::string::npos)
        << text.out;
    EXPECT_EQ(text.out.find("0 x 0"), std::string::npos) << text.out;
    const auto shown = nlohmann::json::parse(reelkeep({"show", "radio", "--json"}).out);
    EXPECT_EQ(shown["storyboard"], false) << "the black cells of a file without video";

    // Searchable by the names the listing shows, in --where and in smart playlists.
    EXPECT_EQ(names({"list", "--where", "statusName == 'no pictures'"}), (Names{"song"}));
    // Matches "no thumbnail", "no storyboard" and "no pictures" by their common beginning;
    // "complete" is left out.
    EXPECT_EQ(names({"list", "--where", "statusName BEGINSWITH 'no '"}),
              (Names{"frameless", "gridless", "radio", "song"}));
    ASSERT_EQ(
        reelkeep({"playlist", "create", "Redo", "--where", "statusName != 'complete'"}).status, 0);
    EXPECT_EQ(names({"list", "--playlist", "Redo"}),
              (Names{"frameless", "gridless", "radio", "song"}));
    for (const auto& p : listing({"playlists"}))
        if (p["name"] == "Redo") {
            EXPECT_EQ(p["count"], 4);
        }

    // No storyboard of the file without video goes out with an export.
    const fs::path out = folder_.path() / "export";
    // The storyboard bytes of "radio" are in the catalogue, so the export has to leave them out by
    // decision and not for lack of data.
    ASSERT_EQ(reelkeep({"export", "--out", out.string()}).status, 0);
    EXPECT_TRUE(fs::exists(out / "radio.thumbnail.jpg"));
    EXPECT_FALSE(fs::exists(out / "radio.storyboard.jpg"));
    EXPECT_TRUE(fs::exists(out / "whole.storyboard.jpg"));
}

TEST_F(CatalogueCommandTest, KeywordsAreSearchedByNameAndAnEmptyResultSaysSo) {
    make({{video("a.mp4")}, {video("b.mp4")}, {video("c.mp4")}});
    runAll({
        {"keyword", "add", "a", "Family"},
        {"keyword", "add", "b", "family trip"},
        {"keyword", "add", "c", "work"},
        {"playlist", "create", "Kin", "--where", "keywords CONTAINS[c] 'family'"},
    });
    // runAll() can't end this test by itself; going on after a failed command would bury the real
    // cause under failures that follow from it.
    if (HasFatalFailure()) return;
    // Membership of a whole keyword, not a part of one.
    EXPECT_EQ(names({"list", "--where", "keywords CONTAINS 'Family'"}), (Names{"a"}));
    EXPECT_EQ(names({"list", "--where", "keywords CONTAINS 'family'"}), (Names{}));
    // [c] ignores case, so 'family' finds "Family". The smart playlist "Kin" uses the same
    // predicate and has to agree.
    EXPECT_EQ(names({"list", "--where", "keywords CONTAINS[c] 'family'"}), (Names{"a"}));
    EXPECT_EQ(names({"list", "--where", "NOT keywords CONTAINS 'work'"}), (Names{"a", "b"}));
    EXPECT_EQ(names({"list", "--playlist", "Kin"}), (Names{"a"}));

    const Outcome none = reelkeep({"list", "--where", "keywords CONTAINS 'holiday'"});
    ASSERT_EQ(none.status, 0) << none.err;
    // With no rows, each column shrinks to the width of its heading. Finding nothing is not an
    // error, so the status is 0.
    EXPECT_EQ(none.out, "NAME  TIME  RESOLUTION  CODECS  STATUS\n0 videos\n");
    EXPECT_NE(reelkeep({"list"}).out.find("\n3 videos\n"), std::string::npos);
}

// Names are shown, never obeyed: control characters escaped, columns lined up by the width a
// terminal gives each character; JSON keeps the bytes.
TEST_F(CatalogueCommandTest, NamesCannotTakeOverTheTerminal) {
    // A file name with escape (0x1B) and bell (0x07) bytes, which a terminal would act on if they
    // were printed raw. The table has to print each as four visible characters, such as \x1B.
    const std::string title = "\x1b]0;owned\x07\x1b[31mred";
    make({{video(title + ".mp4")},
          {video("two\nlines\tand tab.mp4")},
          {video("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.mp4")},
          {video("\xf0\x9f\x8e\xac film.mp4")},
          {video("plain.mp4")}});
    const Outcome text = reelkeep({"list"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.out.find('\t'), std::string::npos);
    EXPECT_NE(text.out.find("\\x1B]0;owned\\x07\\x1B[31mred"), std::string::npos) << text.out;
    // An unescaped newline would split this element's row in two, and the tab would shift what
    // follows it.
    EXPECT_NE(text.out.find("two\\x0Alines\\x09and tab"), std::string::npos) << text.out;
    // Every row's running time begins in the same column: wide characters count two.
    auto columns = [](const std::string& line, std::size_t bytes) {
        std::size_t width = 0;
        for (std::size_t i = 0; i < bytes;) {
            const auto c = static_cast<unsigned char>(line[i]);
            // The first byte of a UTF-8 character gives its length: below 0x80 one byte, below
            // 0xE0 two, below 0xF0 three, otherwise four. So the name of nine bytes holds three
            // characters and takes 6 columns.
            const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            width += length >= 3 ? 2 : 1;  // the CJK and the emoji here are wide
            i += length;
        }
        return width;
    };
    std::istringstream lines(text.out);
    std::string line;
    std::set<std::size_t> starts;
    std::size_t rows = 0;
    while (std::getline(lines, line)) {
        // The five elements last 61 seconds each, so their rows contain 1:01. The header and the
        // closing count don't, and are skipped.
        const auto time = line.find("1:01");
        if (time == std::string::npos) continue;
        ++rows;
        starts.insert(columns(line, time));
    }
    EXPECT_EQ(rows, 5u) << text.out;
    // A set keeps one entry for equal numbers, so a size of 1 means that the times line up in all
    // the rows.
    EXPECT_EQ(starts.size(), 1u) << text.out;

    // The element is shown by its identifier, which avoids passing the control characters on the
    // command line.
    std::string identifier;
    for (const auto& e : listing())
        if (e["name"] == title) identifier = e["identifier"];  // JSON keeps the name exact
    ASSERT_FALSE(identifier.empty());
    const Outcome detail = reelkeep({"show", identifier});
    EXPECT_EQ(detail.out.find('\x1b'), std::string::npos) << detail.out;
    EXPECT_NE(detail.out.find("name: \\x1B]0;owned"), std::string::npos) << detail.out;
}

TEST_F(CatalogueCommandTest, KeywordsFieldsAndSmartPlaylistsByFieldNames) {
    make({{video("a.mp4")}, {video("b.mp4")}, {video("c.mp4")}});
    // The order matters: a playlist's predicate may name a field that exists, so the fields are
    // set before the playlists that use them are created.
    runAll({
        {"field", "set", "a", "Director", "Varda"},
        {"field", "set", "b", "Director", "Varda"},
        {"field", "set", "b", "Year", "1962"},
        {"field", "set", "c", "Director", "Demy"},
        {"keyword", "add", "a", "beach"},
        {"keyword", "add", "a", "beach"},
        {"keyword", "add", "c", "beach"},
        {"keyword", "remove", "c", "beach"},
        {"playlist", "create", "Varda 62", "--where", "Director == 'Varda' AND Year == '1962'"},
        {"playlist", "create", "By Varda", "--where", "Director == \"Varda\""},
        {"playlist", "create", "Picks"},
        {"playlist", "add", "Picks", "a", "c"},
        {"playlist", "remove", "Picks", "c"},
    });
    if (HasFatalFailure()) return;
    EXPECT_EQ(names({"list", "--where", "Director == 'Varda'"}), (Names{"a", "b"}));
    EXPECT_EQ(names({"list", "--playlist", "Varda 62"}), (Names{"b"}));
    EXPECT_EQ(names({"list", "--playlist", "By Varda"}), (Names{"a", "b"}));
    EXPECT_EQ(names({"list", "--playlist", "Picks"}), (Names{"a"}));
    auto show = nlohmann::json::parse(reelkeep({"show", "a", "--json"}).out);
    EXPECT_EQ(show["keywords"], nlohmann::json({"beach"})) << "added twice, held once";
    // A list of pairs that each begin with a string becomes a JSON object, so this is {"Director":
    // "Varda"} and not an array.
    EXPECT_EQ(show["fields"], nlohmann::json({{"Director", "Varda"}}));
    // A listing holds as much of each element as show does, but whether it has pictures.
    auto listed = listing({"list", "--where", "name == 'a'"}).at(0);
    // The two keys that show adds are taken out before the comparison; what is left must equal the
    // listed element exactly.
    for (const char* key : {"thumbnail", "storyboard"}) show.erase(key);
    EXPECT_EQ(listed, show);
    for (const char* key : {"size", "frameRate", "keywords", "fields", "playlists", "rating"})
        EXPECT_TRUE(listed.contains(key)) << key;
    const auto keywords = listing({"keywords"});
    ASSERT_EQ(keywords.size(), 1u);
    // "beach" was added twice to "a", and added to and removed from "c", so one element is left
    // with it.
    EXPECT_EQ(keywords[0]["count"], 1);

    // Removing a field makes the playlist that names it stale; repair drops that part; the
    // values stay for the field's return.
    ASSERT_EQ(reelkeep({"field", "remove", "Year"}).status, 0);
    // Returns null JSON when no playlist has the name, which the last check of this test uses to
    // see that "Picks" is gone.
    auto playlist = [&](const std::string& name) {
        for (const auto& p : listing({"playlists"}))
            if (p["name"] == name) return p;
        return nlohmann::json();
    };
    EXPECT_EQ(playlist("Varda 62")["stale"], true);
    // The predicate was typed with single quotes and comes back with double ones. It still names
    // the removed field, so the reader can see what has become stale.
    EXPECT_EQ(playlist("Varda 62")["predicate"], "Director == \"Varda\" AND Year == \"1962\"");
    const auto fields = listing({"fields"});
    // A removed field is still listed, marked as removed, next to "Director".
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[1]["name"], "Year");
    EXPECT_EQ(fields[1]["removed"], true);
    const Outcome repaired = reelkeep({"playlist", "repair", "Varda 62"});
    ASSERT_EQ(repaired.status, 0) << repaired.err;
    EXPECT_EQ(playlist("Varda 62")["stale"], false);
    // With the Year condition dropped, "Director == Varda" is what remains, so "a" joins "b", the
    // one element the playlist held before.
    EXPECT_EQ(names({"list", "--playlist", "Varda 62"}), (Names{"a", "b"}));
    ASSERT_EQ(reelkeep({"field", "restore", "Year"}).status, 0);
    // The value 1962 was never set again; it comes back with the field.
    EXPECT_EQ(names({"list", "--where", "Year == '1962'"}), (Names{"b"}));
    ASSERT_EQ(reelkeep({"playlist", "delete", "Picks"}).status, 0);
    EXPECT_TRUE(playlist("Picks").is_null());
}

TEST_F(CatalogueCommandTest, TypedComparisonsDatesAndFieldsWithSpaces) {
    make({{video("a.mp4")}, {video("b.mp4")}, {video("c.mp4")}});
    // Field values are text. "around 1990" can't be read as a number and "c" gets no "Shot on", so
    // both gaps are covered by the comparisons below.
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"field", "set", "a", "Year", "2019"},
             {"field", "set", "b", "Year", "1962"},
             {"field", "set", "c", "Year", "around 1990"},
             {"field", "set", "a", "Shot on", "2019-05-01"},
             {"field", "set", "b", "Shot on", "2018-12-31T23:00:00Z"},
             {"playlist", "create", "Recent", "--where", "`Shot on` >= '2019-01-01'"},
         }) {
        const Outcome run = reelkeep(arguments);
        ASSERT_EQ(run.status, 0) << arguments[0] << " " << arguments[1] << ": " << run.err;
    }
    auto names = [&](const std::string& where) {
        std::vector<std::string> result;
        for (const auto& e : listing({"list", "--where", where})) result.push_back(e["name"]);
        return result;
    };
    using Names = std::vector<std::string>;
    EXPECT_EQ(names("Year > 2016"), Names{"a"}) << "a number compares the values that are one";
    EXPECT_EQ(names("Year < 2016"), Names{"b"});
    EXPECT_EQ(names("Year == 1962"), Names{"b"});
    // The quoted 2000 makes this a comparison of text. "2019" comes after "2000", and "around
    // 1990" does too because letters follow digits in character codes; "1962" comes before.
    EXPECT_EQ(names("`Year` > \"2000\""), (Names{"a", "c"}))
        << "text with text: by character codes";
    // "c" has no value for this field, so it is found neither here nor by the playlist "Recent".
    EXPECT_EQ(names("`Shot on` < '2019-01-01'"), Names{"b"});
    // The two dates are written differently, one as a day alone and one with hours, minutes and a
    // zone. Both forms are accepted, in either kind of quotes.
    EXPECT_EQ(names("modifiedDate < \"2100-01-01\" AND importedDate > '2000-01-01T00:00Z'"),
              (Names{"a", "b", "c"}))
        << "the element's dates compare with ISO text";
    EXPECT_EQ(names("modifiedDate < '2000-01-01'"), Names{});
    EXPECT_EQ(listing({"list", "--playlist", "Recent"}).size(), 1u);
    std::string recent;
    for (const auto& p : listing({"playlists"}))
        if (p["name"] == "Recent") recent = p["predicate"];
    EXPECT_EQ(recent, "`Shot on` >= \"2019-01-01\"") << "shown as it can be typed";

    struct Case {
        std::string where;
        int status;
        const char* says;
    };
    // The first three fail while the predicate is parsed and end with 4. The last one parses, but
    // the backquoted name belongs to no field, which ends with 3 like other names that aren't
    // found.
    for (const Case& c : std::vector<Case>{
             {"Shot on == 'x'", 4,
              "found \"on\"; a field whose name has a space goes in "
              "backquotes"},
             {"name ==", 4, "at character 8: expected a key (such as name"},
             {"`Year == 1", 4, "needs its closing `"},
             {"`Lens` == 'x'", 3, "no field is named 'Lens'"},
         }) {
        const Outcome run = reelkeep({"list", "--where", c.where});
        EXPECT_EQ(run.status, c.status) << c.where << ": " << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.where << ": " << run.err;
    }
}

TEST_F(CatalogueCommandTest, TrashRestoreAndEmptyTrashWithTheFiles) {
    const std::string kept = video("kept.mp4"), thrown = video("thrown.mp4");
    make({{kept}, {thrown}, {video("back.mp4")}});
    // The keyword is given to this element alone, so it should vanish from the list of keywords
    // when the element is forgotten.
    ASSERT_EQ(reelkeep({"keyword", "add", "thrown", "only-here"}).status, 0);
    ASSERT_EQ(reelkeep({"trash", "thrown"}).status, 0);
    ASSERT_EQ(reelkeep({"trash", "back"}).status, 0);
    EXPECT_EQ(listing().size(), 1u);
    EXPECT_EQ(listing({"list", "--playlist", "Trash"}).size(), 2u);
    // "back" leaves the trash before it is emptied, so one element is forgotten below and not two.
    ASSERT_EQ(reelkeep({"restore", "back"}).status, 0);
    EXPECT_EQ(listing().size(), 2u);

    const Outcome emptied = reelkeep({"empty-trash", "--files"});
    ASSERT_EQ(emptied.status, 0) << emptied.err;
    EXPECT_NE(emptied.out.find("1 element forgotten"), std::string::npos) << emptied.out;
    EXPECT_FALSE(fs::exists(thrown));
    // Trash/files under XDG_DATA_HOME is where the freedesktop trash keeps its files. The folder
    // is the test's own because reelkeep() sets that variable.
    EXPECT_TRUE(fs::exists(folder_.path() / "data" / "Trash" / "files" / "thrown.mp4"));
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_EQ(listing({"list", "--playlist", "Trash"}).size(), 0u);
    EXPECT_EQ(listing({"keywords"}).size(), 0u) << "the keyword only the trashed one had";
    EXPECT_EQ(reelkeep({"show", "thrown"}).status, 3);
}

TEST_F(CatalogueCommandTest, ChangesInBulkAreCheckedWholeThenMadeAtOnce) {
    make({{video("a.mp4")}, {video("b.mp4")}, {video("c.mp4")}, {video("d.mp4")}});
    auto names = [&](const std::string& where) {
        std::vector<std::string> result;
        for (const auto& e : listing({"list", "--where", where})) result.push_back(e["name"]);
        return result;
    };
    using Names = std::vector<std::string>;
    // Runs a command that should succeed and returns its output, which for these commands is the
    // line that counts the elements.
    auto run = [&](const std::vector<std::string>& arguments) {
        const Outcome outcome = reelkeep(arguments);
        EXPECT_EQ(outcome.status, 0) << arguments[0] << ": " << outcome.err;
        return outcome.out;
    };
    // Names come first and the keyword last. For "field set" below, the last two words are the
    // field and its value, with the names before them.
    EXPECT_EQ(run({"keyword", "add", "a", "b", "c", "beach"}), "3 elements given 'beach'\n");
    EXPECT_EQ(run({"keyword", "add", "a", "night"}), "") << "one element: as before";
    EXPECT_EQ(run({"field", "set", "b", "c", "Director", "Varda"}), "2 elements changed\n");
    EXPECT_EQ(run({"rating", "a", "b", "4"}), "2 elements rated 4\n");
    EXPECT_EQ(names("rating == 4"), (Names{"a", "b"}));
    EXPECT_EQ(names("Director == 'Varda'"), (Names{"b", "c"}));
    // --where takes the place of the names; the keyword still follows it.
    EXPECT_EQ(run({"keyword", "remove", "--where", "Director == 'Varda'", "beach"}),
              "2 elements without 'beach'\n");
    // "a" has "beach" and "night". "b" and "c" have just lost "beach", and "d" never had a
    // keyword.
    for (const auto& e : listing())
        EXPECT_EQ(e["keywords"].size(), e["name"] == "a" ? 2u : 0u) << e["name"];
    run({"playlist", "create", "Picks"});
    EXPECT_EQ(run({"playlist", "add", "Picks", "--where", "rating >= 4"}),
              "2 elements in 'Picks'\n");
    EXPECT_EQ(listing({"list", "--playlist", "Picks"}).size(), 2u);
    EXPECT_EQ(run({"trash", "--where", "rating == 4"}), "2 elements moved to the trash\n");
    // A condition that matches nothing is not an error for a bulk command: the status is 0 and the
    // count says so. A name that matches nothing ends with 3, as the first case below shows.
    EXPECT_EQ(run({"field", "set", "--where", "name == 'nothing'", "Year", "1"}),
              "0 elements changed\n");

    // A bulk change with one bad part changes nothing.
    const auto before = listing();
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* says;
    };
    // Several cases pair an element for which the change would work with one for which it can't:
    // "c" could be rated, "nothing" doesn't exist. If the good part were carried out before the
    // bad one was found, the listing afterwards would differ.
    for (const Case& c : std::vector<Case>{
             {{"rating", "c", "nothing", "5"}, 3, "no element is named 'nothing'"},
             {{"trash", "c", "a"}, 4, "a is in the trash already"},
             {{"restore", "a", "c"}, 4, "c is not in the trash"},
             {{"keyword", "remove", "a", "c", "night"}, 3, "c has no keyword 'night'"},
             {{"field", "set", "c", "d", "duration", "1"}, 4, "fact of every element"},
             {{"rating", "c", "9"}, 2, "0 to 5"},
             {{"keyword", "add", "--where", "rating >", "x"}, 4, "does not parse"},
         }) {
        const Outcome outcome = reelkeep(c.arguments);
        EXPECT_EQ(outcome.status, c.status) << c.arguments[0] << ": " << outcome.err;
        EXPECT_NE(outcome.err.find(c.says), std::string::npos) << outcome.err;
    }
    EXPECT_EQ(listing(), before);
    // The plain listing leaves out trashed elements, so the trash is checked separately for "a"
    // and "b".
    EXPECT_EQ(listing({"list", "--playlist", "Trash"}).size(), 2u);
    // For restore, the condition is applied to elements in the trash, where "a" is.
    EXPECT_EQ(run({"restore", "--where", "name == 'a'"}), "1 element restored\n");
    // "b" is rated 4 as well but is still in the trash, and "a" has kept its rating through the
    // trip.
    EXPECT_EQ(names("rating == 4"), (Names{"a"}));
}

// The new name is given without an extension and the file keeps its own, so "take 1.mp4" becomes
// "Finale.mp4". The path in the catalogue has to follow the file.
TEST_F(CatalogueCommandTest, RenameMovesTheFile) {
    const std::string path = video("take 1.mp4");
    make({{path}});
    const Outcome run = reelkeep({"rename", "take 1", "Finale"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::exists(folder_.path() / "videos" / "Finale.mp4"));
    EXPECT_EQ(listing()[0]["path"], (folder_.path() / "videos" / "Finale.mp4").string());
}

// What a user may leave at a catalogued video's path, which is not that video.
struct Replacement {
    // Used in failure messages, and its first six characters also become a file name in the
    // empty-trash test: "a fold.mp4" and "a text.mp4". Labels therefore have to differ within
    // those characters and have no slash among them.
    const char* label;
    // The error text expected right after the path and a colon.
    const char* says;
    // Puts something else at path (the video made there by the test).
    void (*make)(const fs::path& path);
};
// The order matters: the empty-trash test takes the first entry to be the folder and reads
// letter.txt from inside it.
const Replacement kReplacements[] = {
    {"a folder of the user's files made where the deleted video was", "a folder, not the file",
     [](const fs::path& path) {
         // The video has to go first, since a folder can't be made where a file stands.
         fs::remove(path);
         fs::create_directory(path);
         std::ofstream(path / "letter.txt") << "keep me";
     }},
    {"a text file saved over the video", "not the file that was catalogued",
     [](const fs::path& path) {
         // Written beside the video and renamed over it, so the path ends up with a different file
         // and not with the old one rewritten.
         std::ofstream(path.string() + ".new") << "notes";
         fs::rename(path.string() + ".new", path);
     }},
};

TEST_F(CatalogueCommandTest, RenameActsOnlyOnTheCataloguedFile) {
    for (const Replacement& r : kReplacements) {
        SCOPED_TRACE(r.label);
        // The second round starts without the catalogue of the first. In the first round there is
        // nothing to remove, which fs::remove doesn't treat as an error.
        fs::remove(library_);
        const fs::path path = video("take 2.mp4");
        make({{path.string()}});
        // Has to come after make(), so that the catalogue knows the video and the path then holds
        // something else.
        r.make(path);
        const Outcome run = reelkeep({"rename", "take 2", "Finale"});
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(path.string() + ": " + r.says), std::string::npos) << run.err;
        EXPECT_TRUE(fs::exists(path)) << "what stands there keeps its name";
        EXPECT_FALSE(fs::exists(folder_.path() / "videos" / "Finale.mp4"));
        // The catalogue must not record a rename that didn't take place.
        EXPECT_EQ(listing()[0]["path"], path.string());
        // remove_all, because one replacement is a folder with a file in it, which fs::remove
        // would refuse to delete.
        fs::remove_all(path);
    }
}

TEST_F(CatalogueCommandTest, EmptyTrashMovesOnlyTheCataloguedFilesAndKeepsTheOthersElements) {
    std::vector<Made> made;
    std::vector<fs::path> replaced;
    for (const Replacement& r : kReplacements) {
        // Kept in the order of kReplacements, so the same index serves both lists below.
        replaced.push_back(video(std::string(r.label).substr(0, 6) + ".mp4"));
        made.push_back({replaced.back().string()});
    }
    const fs::path own = video("own.mp4");
    made.push_back({own.string()});
    make(made);
    for (const auto& element : listing())
        ASSERT_EQ(reelkeep({"trash", element["identifier"]}).status, 0);
    // The files are replaced after their elements went to the trash, so it is empty-trash that has
    // to notice the difference.
    for (std::size_t i = 0; i < replaced.size(); ++i) kReplacements[i].make(replaced[i]);

    const Outcome emptied = reelkeep({"empty-trash", "--files"});
    // The status is 1 though one file was dealt with: the command does what it can, reports the
    // rest and does not claim full success.
    EXPECT_EQ(emptied.status, 1) << emptied.err;
    EXPECT_NE(emptied.out.find("1 element forgotten, 1 file moved to the trash"), std::string::npos)
        << emptied.out;
    EXPECT_FALSE(fs::exists(own));
    EXPECT_TRUE(fs::exists(folder_.path() / "data" / "Trash" / "files" / "own.mp4"));
    for (std::size_t i = 0; i < replaced.size(); ++i) {
        SCOPED_TRACE(kReplacements[i].label);
        EXPECT_TRUE(fs::exists(replaced[i])) << "left where it is";
        EXPECT_NE(emptied.err.find(replaced[i].string() + ": " + kReplacements[i].says),
                  std::string::npos)
            << emptied.err;
    }
    EXPECT_NE(emptied.err.find("without --files forgets them"), std::string::npos) << emptied.err;
    // The user's file inside the folder must be neither moved nor altered.
    EXPECT_EQ(readAll(replaced[0] / "letter.txt"), "keep me");
    EXPECT_EQ(listing({"list", "--playlist", "Trash"}).size(), replaced.size())
        << "their elements stay in the trash";
    // Without --files the elements are forgotten and the files are left alone, so nothing has to
    // match what was catalogued and the command succeeds.
    const Outcome forgotten = reelkeep({"empty-trash"});
    EXPECT_EQ(forgotten.status, 0) << forgotten.err;
    EXPECT_EQ(listing({"list", "--playlist", "Trash"}).size(), 0u);
    for (const auto& path : replaced) EXPECT_TRUE(fs::exists(path));
}

TEST_F(CatalogueCommandTest, ExportWritesPicturesAndAnIndex) {
    const auto ids = make({{video("one.mp4")},
                           {video("two.mp4")},
                           {video("quiet.m4a"), 0, 0, 9, false},
                           {video("trashed.mp4")}});
    // A trashed element has to stay out of both the exported pictures and the index.
    ASSERT_EQ(reelkeep({"trash", "trashed"}).status, 0);
    const fs::path out = folder_.path() / "export";
    const Outcome run = reelkeep({"export", "--out", out.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readAll(out / "one.thumbnail.jpg"), "one");
    EXPECT_TRUE(fs::exists(out / "two.storyboard.jpg"));
    // "quiet" was given empty picture data, which must not turn into an empty file; the index says
    // null instead.
    EXPECT_FALSE(fs::exists(out / "quiet.thumbnail.jpg"));
    EXPECT_FALSE(fs::exists(out / "trashed.thumbnail.jpg"));
    const auto index = nlohmann::json::parse(readAll(out / "index.json"));
    ASSERT_EQ(index.size(), 3u);
    // The index is sorted by name and not by the order of make(): "quiet", the third entry made,
    // comes before "two".
    EXPECT_EQ(index[0]["name"], "one");
    EXPECT_EQ(index[0]["identifier"], ids[0]);
    EXPECT_EQ(index[0]["thumbnail"], "one.thumbnail.jpg");
    EXPECT_EQ(index[1]["name"], "quiet");
    EXPECT_TRUE(index[1]["thumbnail"].is_null());
    EXPECT_EQ(index[2]["pixelsWide"], 1920);
}

}  // namespace
}  // namespace reelkeep
