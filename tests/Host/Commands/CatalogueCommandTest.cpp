// The commands over the catalogue, run as the real `reelkeep` program on a catalogue that the
// test builds through the library: listings, names of elements, keywords and fields, smart
// playlists by field names, the trash with the files, export, and the errors that leave the
// catalogue as it was.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Host/Catalogue/Catalogue.h"
#include "Platform/Foundation/Dictionary.h"
#include "Shared/classes/MediaElement.h"
#include "Shared/classes/MediaLibrary.h"
#include "tests/support/TemporaryDirectory.h"

namespace reelkeep {
namespace {

namespace fs = std::filesystem;
using platform::Value;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

class CatalogueCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(folder_.path().empty());
        library_ = folder_.path() / "library.reelkeep";
        fs::create_directories(folder_.path() / "videos" / "sub");
        fs::create_directories(folder_.path() / "data");
    }

    // Runs reelkeep with the test's catalogue and its own XDG data folder (and trash).
    Outcome reelkeep(const std::vector<std::string>& arguments) {
        std::string command = "XDG_DATA_HOME=" + shellQuoted((folder_.path() / "data").string()) +
                              " " + shellQuoted(REELKEEP_BINARY) + " --library " +
                              shellQuoted(library_.string());
        for (const auto& argument : arguments) command += " " + shellQuoted(argument);
        const fs::path out = folder_.path() / "out.txt", err = folder_.path() / "err.txt";
        command += " >" + shellQuoted(out.string()) + " 2>" + shellQuoted(err.string());
        const int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readAll(out), readAll(err)};
    }

    nlohmann::json listing(std::vector<std::string> arguments = {"list"}) {
        arguments.push_back("--json");
        const Outcome run = reelkeep(arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        return nlohmann::json::parse(run.out, nullptr, false);
    }

    std::string video(const std::string& name) {
        const fs::path path = folder_.path() / "videos" / name;
        std::ofstream(path) << name;
        return path.string();
    }

    // A catalogue of read elements, each with the facts given, made through the library.
    struct Made {
        std::string path;
        int width = 1920, height = 1080;
        double duration = 61;
        bool pictures = true;
        bool error = false;
    };
    std::vector<std::string> make(const std::vector<Made>& made) {
        std::shared_ptr<Catalogue> catalogue;
        Catalogue::Options options;
        options.access = Catalogue::Access::Write;
        EXPECT_TRUE(Catalogue::open(library_.string(), options, &catalogue));
        const auto library = catalogue->library();
        std::vector<std::string> identifiers;
        for (const Made& m : made) {
            const auto element = MediaElement::initWithLibrary(library, m.path);
            EXPECT_EQ(library->queueElements({element}).size(), 1u) << m.path;
            auto delivered = MediaElement::initWithDictionary(element->dictionaryRepresentation());
            delivered->setAssets(Value::integer(m.error ? 0 : 7));
            delivered->setError(m.error);
            delivered->setPixelsWide(Value::integer(m.width));
            delivered->setPixelsHigh(Value::integer(m.height));
            delivered->setDuration(Value::real(m.duration));
            delivered->setVideoCodec(Value("h264"));
            delivered->setAudioCodec(Value("aac"));
            library->dequeueElementWithUpdatedElement(*delivered);
            if (m.pictures) {
                const std::string name = fs::path(m.path).stem().string();
                element->setThumbnailData(Value::data(platform::Bytes(name.begin(), name.end())));
                element->setStoryboardData(Value::data(platform::Bytes{1, 2, 3}));
            } else if (!m.error) {
                element->setThumbnailData(Value::data(platform::Bytes()));
                element->setStoryboardData(Value::data(platform::Bytes()));
            }
            identifiers.push_back(element->identifier().stringValue());
        }
        const Status saved = catalogue->save();
        EXPECT_TRUE(saved) << saved.message();
        return identifiers;
    }

    test::TemporaryDirectory folder_;
    fs::path library_;
};

TEST_F(CatalogueCommandTest, ListAndShowTellTheFactsAndTheStatus) {
    const auto ids = make({{video("Beach day.mp4"), 1920, 1080, 3661},
                           {video("sub/old.mov"), 720, 576, 59.9},
                           {video("song.m4a"), 0, 0, 200, false},
                           {video("broken.mp4"), 0, 0, 0, false, true},
                           {video("gone.mp4")}});
    fs::remove(folder_.path() / "videos" / "gone.mp4");

    const Outcome text = reelkeep({"list"});
    ASSERT_EQ(text.status, 0) << text.err;
    // Aligned columns under a header.
    EXPECT_NE(text.out.find("NAME       TIME     RESOLUTION   ASPECT  CODECS     STATUS\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("Beach day  1:01:01  1920 x 1080  16:9    h264, aac  complete\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("old        0:59     720 x 576    5:4     h264, aac  complete\n"),
              std::string::npos)
        << text.out;

    const auto json = listing();
    ASSERT_TRUE(json.is_array());
    ASSERT_EQ(json.size(), 5u);
    std::map<std::string, std::string> status;
    for (const auto& e : json) status[e["name"]] = e["statusName"];
    EXPECT_EQ(status["broken"], "unreadable");
    EXPECT_EQ(status["gone"], "missing");
    EXPECT_EQ(status["song"], "complete");
    for (const char* where : {"status == 5", "fileExists == NO"}) {
        const auto missing = listing({"list", "--where", where});
        ASSERT_EQ(missing.size(), 1u) << where;
        EXPECT_EQ(missing[0]["name"], "gone");
    }

    // By identifier, by file name, by name without extension.
    for (const std::string& name : {ids[2], std::string("song.m4a"), std::string("song")}) {
        const Outcome show = reelkeep({"show", name, "--json"});
        ASSERT_EQ(show.status, 0) << name << ": " << show.err;
        const auto facts = nlohmann::json::parse(show.out);
        EXPECT_EQ(facts["identifier"], ids[2]);
        EXPECT_EQ(facts["thumbnail"], false) << "a file without a picture shows as such";
    }
    const Outcome shown = reelkeep({"show", "Beach day"});
    EXPECT_NE(shown.out.find("runningTime: 1:01:01\n"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("thumbnail: yes\n"), std::string::npos) << shown.out;
    EXPECT_NE(reelkeep({"show", "song"}).out.find("thumbnail: none\n"), std::string::npos);
}

TEST_F(CatalogueCommandTest, ErrorsSayWhatAndChangeNothing) {
    make({{video("a.mp4")}, {video("sub/a.mp4")}, {video("b.mp4")}});
    const auto before = listing();
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* says;
    };
    const std::vector<Case> cases = {
        {{"show", "nothing"}, 3, "no element is named 'nothing'"},
        {{"rename", "a", "c"}, 4, "names 2 elements"},
        {{"trash", "missing.mp4"}, 3, "missing.mp4"},
        {{"restore", "b"}, 4, "not in the trash"},
        {{"list", "--where", "name ==="}, 4, "at character"},
        {{"playlist", "create", "Big", "--where", "pixelsWide >"}, 4, "at character 13"},
        {{"list", "--playlist", "Nope"}, 3, "no playlist is named 'Nope'"},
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
    EXPECT_EQ(listing(), before);
    EXPECT_EQ(listing({"playlists"}).size(), 5u);
}

TEST_F(CatalogueCommandTest, KeywordsFieldsAndSmartPlaylistsByFieldNames) {
    make({{video("a.mp4")}, {video("b.mp4")}, {video("c.mp4")}});
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"field", "set", "a", "Director", "Varda"},
             {"field", "set", "b", "Director", "Varda"},
             {"field", "set", "b", "Year", "1962"},
             {"field", "set", "c", "Director", "Demy"},
             {"keyword", "add", "a", "beach"},
             {"keyword", "add", "a", "beach"},
             {"keyword", "add", "c", "beach"},
             {"keyword", "remove", "c", "beach"},
             {"playlist", "create", "Varda 62", "--where",
              "Director == 'Varda' AND Year == '1962'"},
             {"playlist", "create", "By Varda", "--where", "Director == \"Varda\""},
             {"playlist", "create", "Picks"},
             {"playlist", "add", "Picks", "a", "c"},
             {"playlist", "remove", "Picks", "c"},
         }) {
        const Outcome run = reelkeep(arguments);
        ASSERT_EQ(run.status, 0) << arguments[0] << " " << arguments[1] << ": " << run.err;
    }
    auto names = [&](const std::vector<std::string>& arguments) {
        std::vector<std::string> result;
        for (const auto& e : listing(arguments)) result.push_back(e["name"]);
        return result;
    };
    using Names = std::vector<std::string>;
    EXPECT_EQ(names({"list", "--where", "Director == 'Varda'"}), (Names{"a", "b"}));
    EXPECT_EQ(names({"list", "--playlist", "Varda 62"}), (Names{"b"}));
    EXPECT_EQ(names({"list", "--playlist", "By Varda"}), (Names{"a", "b"}));
    EXPECT_EQ(names({"list", "--playlist", "Picks"}), (Names{"a"}));
    auto show = nlohmann::json::parse(reelkeep({"show", "a", "--json"}).out);
    EXPECT_EQ(show["keywords"], nlohmann::json({"beach"})) << "added twice, held once";
    EXPECT_EQ(show["fields"], nlohmann::json({{"Director", "Varda"}}));
    // A listing holds as much of each element as show does, but whether it has pictures.
    auto listed = listing({"list", "--where", "name == 'a'"}).at(0);
    for (const char* key : {"thumbnail", "storyboard"}) show.erase(key);
    EXPECT_EQ(listed, show);
    for (const char* key : {"size", "frameRate", "keywords", "fields", "playlists", "rating"})
        EXPECT_TRUE(listed.contains(key)) << key;
    const auto keywords = listing({"keywords"});
    ASSERT_EQ(keywords.size(), 1u);
    EXPECT_EQ(keywords[0]["count"], 1);

    // Removing a field makes the playlist that names it stale; repair drops that part; the
    // values stay for the field's return.
    ASSERT_EQ(reelkeep({"field", "remove", "Year"}).status, 0);
    auto playlist = [&](const std::string& name) {
        for (const auto& p : listing({"playlists"}))
            if (p["name"] == name) return p;
        return nlohmann::json();
    };
    EXPECT_EQ(playlist("Varda 62")["stale"], true);
    EXPECT_EQ(playlist("Varda 62")["predicate"], "Director == \"Varda\" AND Year == \"1962\"");
    const auto fields = listing({"fields"});
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[1]["name"], "Year");
    EXPECT_EQ(fields[1]["removed"], true);
    const Outcome repaired = reelkeep({"playlist", "repair", "Varda 62"});
    ASSERT_EQ(repaired.status, 0) << repaired.err;
    EXPECT_EQ(playlist("Varda 62")["stale"], false);
    EXPECT_EQ(names({"list", "--playlist", "Varda 62"}), (Names{"a", "b"}));
    ASSERT_EQ(reelkeep({"field", "restore", "Year"}).status, 0);
    EXPECT_EQ(names({"list", "--where", "Year == '1962'"}), (Names{"b"}));
    ASSERT_EQ(reelkeep({"playlist", "delete", "Picks"}).status, 0);
    EXPECT_TRUE(playlist("Picks").is_null());
}

TEST_F(CatalogueCommandTest, TrashRestoreAndEmptyTrashWithTheFiles) {
    const std::string kept = video("kept.mp4"), thrown = video("thrown.mp4");
    make({{kept}, {thrown}, {video("back.mp4")}});
    ASSERT_EQ(reelkeep({"keyword", "add", "thrown", "only-here"}).status, 0);
    ASSERT_EQ(reelkeep({"trash", "thrown"}).status, 0);
    ASSERT_EQ(reelkeep({"trash", "back"}).status, 0);
    EXPECT_EQ(listing().size(), 1u);
    EXPECT_EQ(listing({"list", "--playlist", "Trash"}).size(), 2u);
    ASSERT_EQ(reelkeep({"restore", "back"}).status, 0);
    EXPECT_EQ(listing().size(), 2u);

    const Outcome emptied = reelkeep({"empty-trash", "--files"});
    ASSERT_EQ(emptied.status, 0) << emptied.err;
    EXPECT_NE(emptied.out.find("1 element forgotten"), std::string::npos) << emptied.out;
    EXPECT_FALSE(fs::exists(thrown));
    EXPECT_TRUE(fs::exists(folder_.path() / "data" / "Trash" / "files" / "thrown.mp4"));
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_EQ(listing({"list", "--playlist", "Trash"}).size(), 0u);
    EXPECT_EQ(listing({"keywords"}).size(), 0u) << "the keyword only the trashed one had";
    EXPECT_EQ(reelkeep({"show", "thrown"}).status, 3);
}

TEST_F(CatalogueCommandTest, RenameMovesTheFile) {
    const std::string path = video("take 1.mp4");
    make({{path}});
    const Outcome run = reelkeep({"rename", "take 1", "Finale"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::exists(folder_.path() / "videos" / "Finale.mp4"));
    EXPECT_EQ(listing()[0]["path"], (folder_.path() / "videos" / "Finale.mp4").string());
}

TEST_F(CatalogueCommandTest, ExportWritesPicturesAndAnIndex) {
    const auto ids = make({{video("one.mp4")},
                           {video("two.mp4")},
                           {video("quiet.m4a"), 0, 0, 9, false},
                           {video("trashed.mp4")}});
    ASSERT_EQ(reelkeep({"trash", "trashed"}).status, 0);
    const fs::path out = folder_.path() / "export";
    const Outcome run = reelkeep({"export", "--out", out.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readAll(out / "one.thumbnail.jpg"), "one");
    EXPECT_TRUE(fs::exists(out / "two.storyboard.jpg"));
    EXPECT_FALSE(fs::exists(out / "quiet.thumbnail.jpg"));
    EXPECT_FALSE(fs::exists(out / "trashed.thumbnail.jpg"));
    const auto index = nlohmann::json::parse(readAll(out / "index.json"));
    ASSERT_EQ(index.size(), 3u);
    EXPECT_EQ(index[0]["name"], "one");
    EXPECT_EQ(index[0]["identifier"], ids[0]);
    EXPECT_EQ(index[0]["thumbnail"], "one.thumbnail.jpg");
    EXPECT_EQ(index[1]["name"], "quiet");
    EXPECT_TRUE(index[1]["thumbnail"].is_null());
    EXPECT_EQ(index[2]["pixelsWide"], 1920);
}

}  // namespace
}  // namespace reelkeep
