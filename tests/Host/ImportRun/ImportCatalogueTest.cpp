// Runs the real `reelkeep import` and `reelkeep requeue` on a catalogue, with both importers on
// the run's private bus and tiny videos made here by ffmpeg, and reads the catalogue afterwards
// as the next command would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Host/Catalogue/Catalogue.h"
#include "Platform/Events/Identifiers.h"
#include "Platform/Foundation/Array.h"
#include "Platform/Foundation/Dictionary.h"
#include "Shared/classes/MediaElement.h"
#include "Shared/classes/MediaLibrary.h"
#include "Shared/classes/MediaPlaylist.h"
#include "Shared/classes/MediaUserField.h"
#include "Shared/classes/MediaUserKeyword.h"
#include "tests/support/Python.h"
#include "tests/support/Shell.h"
#include "tests/support/TemporaryDirectory.h"

namespace reelkeep {
namespace {

namespace fs = std::filesystem;
using platform::Value;
using test::run;
using test::shellQuoted;
using test::text;

constexpr const char* kFFmpeg = "/usr/bin/ffmpeg";

bool makeVideo(const fs::path& path, int seconds = 2, const std::string& size = "320x240") {
    return run(std::string(kFFmpeg) + " -v error -nostdin -y -f lavfi -i testsrc=size=" + size +
               ":rate=25:duration=" + std::to_string(seconds) +
               " -c:v libx264 -preset ultrafast -pix_fmt yuv420p " + shellQuoted(path)) == 0;
}

// The width and height in a JPEG's start-of-frame segment.
std::optional<std::pair<int, int>> jpegSize(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return std::nullopt;
    std::size_t i = 2;
    while (i + 9 < bytes.size() && bytes[i] == 0xFF) {
        const std::uint8_t marker = bytes[i + 1];
        const std::size_t length = bytes[i + 2] << 8 | bytes[i + 3];
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return std::pair(bytes[i + 7] << 8 | bytes[i + 8], bytes[i + 5] << 8 | bytes[i + 6]);
        i += 2 + length;
    }
    return std::nullopt;
}

// A catalogue, its folder and the runs of reelkeep on it.
class ImportCatalogue : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::access(kFFmpeg, X_OK) != 0) GTEST_SKIP() << kFFmpeg << " is missing";
        ASSERT_FALSE(folder_.path().empty());
        library_ = folder_.path() / "library.reelkeep";
    }

    // The command line of reelkeep with arguments on the catalogue; standard error into errors_.
    std::string command(const std::string& arguments) const {
        return "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus exec '" +
               std::string(REELKEEP_BINARY) + "' " + arguments + " --library " +
               shellQuoted(library_) + " 2>" + shellQuoted(errors());
    }
    int reelkeep(const std::string& arguments) const { return run(command(arguments)); }
    fs::path errors() const { return folder_.path() / "stderr"; }
    std::string diagnostics() const { return text(errors()); }

    // Starts reelkeep without waiting; its process id.
    pid_t start(const std::string& arguments) const {
        fs::remove(errors());  // no earlier run's messages
        const std::string line = command(arguments);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return pid;
    }
    // Waits until standard error holds needle (up to a minute).
    bool waitFor(const std::string& needle) const {
        for (int i = 0; i < 1200; ++i) {
            if (diagnostics().find(needle) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    std::shared_ptr<Catalogue> read() const {
        Catalogue::Options options;
        std::shared_ptr<Catalogue> catalogue;
        const Status status = Catalogue::open(library_.string(), options, &catalogue);
        EXPECT_TRUE(status.isOk()) << status.message();
        return catalogue;
    }
    // Every element of the catalogue by its path, each once.
    static std::map<std::string, std::shared_ptr<MediaElement>> byPath(
        const MediaLibrary& library) {
        std::map<std::string, std::shared_ptr<MediaElement>> elements;
        std::set<std::string> identifiers;
        for (const auto& element : library.allElements()) {
            if (!identifiers.insert(element->identifier().stringValue()).second) continue;
            EXPECT_TRUE(elements.emplace(element->path().stringValue(), element).second)
                << "two elements for " << element->path().stringValue();
        }
        return elements;
    }
    static bool complete(const MediaElement& element) {
        return !element.error() && element.assets().longLongValue() == MediaAssetAll &&
               element.thumbnailData().dataValue().size() > 0 &&
               element.storyboardData().dataValue().size() > 0;
    }

    test::TemporaryDirectory folder_;
    fs::path library_;
};

// Import, re-import, a file moved between runs, symbolic links, and what a user set on an
// element through a requeue.
TEST_F(ImportCatalogue, ImportReimportMovesLinksAndUserValues) {
    const fs::path in = folder_.path() / "in";
    fs::create_directories(in / "sub");
    ASSERT_TRUE(makeVideo(in / "clip.mp4"));
    ASSERT_TRUE(makeVideo(in / "sub" / "Grüße aus Köln.mp4"));
    std::ofstream(in / "notes.mp4") << "not a video\n";
    // Two links to one file, outside the folder: one element, for the file itself.
    const fs::path target = folder_.path() / "elsewhere" / "real.mp4";
    fs::create_directories(target.parent_path());
    ASSERT_TRUE(makeVideo(target));
    fs::create_symlink(target, folder_.path() / "link one.mp4");
    fs::create_symlink(target, folder_.path() / "link two.mp4");

    ASSERT_EQ(
        reelkeep("import " + shellQuoted(in) + " " + shellQuoted(folder_.path() / "link one.mp4") +
                 " " + shellQuoted(folder_.path() / "link two.mp4")),
        0)
        << diagnostics();
    EXPECT_NE(diagnostics().find("4 files: 3 imported, 1 unreadable"), std::string::npos)
        << diagnostics();
    std::map<std::string, std::string> identifiers;
    {
        const auto catalogue = read();
        ASSERT_TRUE(catalogue);
        const auto library = catalogue->library();
        const auto elements = byPath(*library);
        ASSERT_EQ(elements.size(), 4u);
        for (const fs::path& video : {in / "clip.mp4", in / "sub" / "Grüße aus Köln.mp4", target}) {
            ASSERT_TRUE(elements.count(video.string())) << video;
            const auto& element = *elements.at(video.string());
            EXPECT_TRUE(complete(element)) << video;
            EXPECT_EQ(element.pixelsWide().longLongValue(), 320) << video;
            EXPECT_EQ(element.size().longLongValue(), static_cast<long long>(fs::file_size(video)));
            EXPECT_EQ(element.tool().stringValue(), platform::avImporterIdentifier());
        }
        const auto& notes = *elements.at((in / "notes.mp4").string());
        EXPECT_TRUE(notes.error());
        EXPECT_TRUE(notes.thumbnailData().isAbsent());
        EXPECT_EQ(library->queueCount(), 0u);
        EXPECT_EQ(library->error()->count(), 1u);
        for (const auto& [path, element] : elements)
            identifiers[path] = element->identifier().stringValue();
    }

    // Again, the same paths: nothing is queued twice.
    ASSERT_EQ(
        reelkeep("import " + shellQuoted(in) + " " + shellQuoted(folder_.path() / "link two.mp4")),
        0)
        << diagnostics();
    EXPECT_NE(diagnostics().find("nothing to import: 4 files are already in the catalogue"),
              std::string::npos)
        << diagnostics();

    // The clip moves to another folder; importing that folder finds it again by its bookmark.
    const fs::path moved = folder_.path() / "moved" / "clip renamed.mp4";
    fs::create_directories(moved.parent_path());
    fs::rename(in / "clip.mp4", moved);
    ASSERT_TRUE(makeVideo(moved.parent_path() / "new.mp4", 1));
    ASSERT_EQ(reelkeep("import " + shellQuoted(moved.parent_path())), 0) << diagnostics();
    EXPECT_NE(diagnostics().find("1 file: 1 imported, 0 unreadable; 1 already in the catalogue"),
              std::string::npos)
        << diagnostics();
    std::string clipIdentifier;
    {
        const auto catalogue = read();
        ASSERT_TRUE(catalogue);
        const auto elements = byPath(*catalogue->library());
        EXPECT_EQ(elements.size(), 5u);
        ASSERT_TRUE(elements.count(moved.string()));
        clipIdentifier = elements.at(moved.string())->identifier().stringValue();
        EXPECT_EQ(clipIdentifier, identifiers[(in / "clip.mp4").string()]);
        EXPECT_TRUE(complete(*elements.at(moved.string())));
    }

    // A keyword, a field value and a rating the user set survive the element being read again.
    {
        Catalogue::Options options;
        options.access = Catalogue::Access::Write;
        std::shared_ptr<Catalogue> catalogue;
        ASSERT_TRUE(Catalogue::open(library_.string(), options, &catalogue).isOk());
        const auto library = catalogue->library();
        const auto element = library->elementWithIdentifier(clipIdentifier);
        ASSERT_TRUE(element);
        const auto keyword = library->createKeywordWithName(Value("holiday"));
        element->addKeywordWithIdentifier(keyword->identifier().stringValue());
        const auto field = library->createFieldWithName(Value("Place"));
        element->setValueForUndefinedKey(Value("Köln"), field->identifier().stringValue());
        element->setRating(Value::integer(4));
        element->setPixelsWide(Value::integer(1));  // a fact the next read puts right
        ASSERT_TRUE(catalogue->save().isOk());
    }
    ASSERT_EQ(reelkeep("requeue 'clip renamed.mp4'"), 0) << diagnostics();
    EXPECT_NE(diagnostics().find("1 file: 1 imported"), std::string::npos) << diagnostics();
    {
        const auto catalogue = read();
        ASSERT_TRUE(catalogue);
        const auto library = catalogue->library();
        const auto element = library->elementWithIdentifier(clipIdentifier);
        ASSERT_TRUE(element);
        EXPECT_TRUE(complete(*element));
        EXPECT_EQ(element->pixelsWide().longLongValue(), 320);
        EXPECT_EQ(element->rating().longLongValue(), 4);
        ASSERT_EQ(element->userKeywordObjects()->count(), 1u);
        const auto fields = library->activeUserFields();
        ASSERT_EQ(fields.size(), 1u);
        EXPECT_EQ(
            element->valueForUndefinedKey(fields[0]->identifier().stringValue()).stringValue(),
            "Köln");
        EXPECT_EQ(byPath(*library).size(), 5u);
    }
}

TEST_F(ImportCatalogue, AFileWrittenOverItsCataloguedOneIsReadAgainIntoTheSameElement) {
    const fs::path in = folder_.path() / "in", staging = folder_.path() / "staging";
    fs::create_directories(in);
    fs::create_directories(staging);
    const fs::path clip = in / "clip.mp4";
    ASSERT_TRUE(makeVideo(clip, 1, "1920x1080"));
    fs::copy_file(clip, staging / "original.mp4");
    ASSERT_EQ(reelkeep("import " + shellQuoted(in)), 0) << diagnostics();
    std::string identifier;
    {
        // What the user gave the element, which every reading again keeps.
        Catalogue::Options options;
        options.access = Catalogue::Access::Write;
        std::shared_ptr<Catalogue> catalogue;
        ASSERT_TRUE(Catalogue::open(library_.string(), options, &catalogue).isOk());
        const auto library = catalogue->library();
        const auto element = byPath(*library).at(clip.string());
        identifier = element->identifier().stringValue();
        element->addKeywordWithIdentifier(
            library->createKeywordWithName(Value("family"))->identifier().stringValue());
        element->setValueForUndefinedKey(
            Value("Ann"), library->createFieldWithName(Value("Who"))->identifier().stringValue());
        element->setRating(Value::integer(5));
        element->setPlayCount(Value::integer(3));
        library->createPlaylistWithName(Value("Best"), nullptr, {element});
        ASSERT_TRUE(catalogue->save().isOk());
    }

    struct Case {
        const char* label;
        std::function<bool()> change;
        int width, height;
    };
    const Case cases[] = {
        {"a 640 x 480 clip written over it in place", [&] { return makeVideo(clip, 1, "640x480"); },
         640, 480},
        {"another clip renamed over it",
         [&] {
             if (!makeVideo(staging / "other.mp4", 1, "320x240")) return false;
             fs::rename(staging / "other.mp4", clip);
             return true;
         },
         320, 240},
        {"the original moved back later",
         [&] {
             fs::rename(staging / "original.mp4", clip);
             return true;
         },
         1920, 1080},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(c.change());
        const fs::path listed = folder_.path() / "list.json";
        ASSERT_EQ(run(command("list --json") + " >" + shellQuoted(listed)), 0) << diagnostics();
        EXPECT_NE(text(listed).find("\"statusName\": \"changed\""), std::string::npos)
            << text(listed);

        ASSERT_EQ(reelkeep("import " + shellQuoted(in)), 0) << diagnostics();
        EXPECT_NE(diagnostics().find("1 file changed since it was read: read again"),
                  std::string::npos)
            << diagnostics();
        EXPECT_NE(diagnostics().find("1 file: 1 imported, 0 unreadable; catalogue"),
                  std::string::npos)
            << diagnostics();
        ASSERT_EQ(run(command("show clip") + " >/dev/null"), 0)
            << "one element, never ambiguous: " << diagnostics();
        const auto catalogue = read();
        ASSERT_TRUE(catalogue);
        const auto library = catalogue->library();
        const auto elements = byPath(*library);
        ASSERT_EQ(elements.size(), 1u);
        const auto& element = *elements.at(clip.string());
        EXPECT_EQ(element.identifier().stringValue(), identifier);
        EXPECT_TRUE(complete(element));
        EXPECT_EQ(element.pixelsWide().longLongValue(), c.width);
        EXPECT_EQ(element.pixelsHigh().longLongValue(), c.height);
        EXPECT_EQ(element.size().longLongValue(), static_cast<long long>(fs::file_size(clip)));
        EXPECT_EQ(jpegSize(element.thumbnailData().dataValue()), std::pair(c.width, c.height))
            << "the picture anew";
        EXPECT_FALSE(element.fileChanged());
        EXPECT_EQ(element.userKeywordObjects()->count(), 1u);
        EXPECT_EQ(element.rating().longLongValue(), 5);
        EXPECT_EQ(element.playCount().longLongValue(), 3);
        EXPECT_EQ(element.userFields()->count(), 1u);
        for (const auto& [id, value] : *library->playlists())
            if (value.objectAs<MediaPlaylist>()->name().stringValue() == "Best") {
                EXPECT_TRUE(value.objectAs<MediaPlaylist>()->containsElement(element));
            }
    }

    // Named to requeue, even for its pictures only, a changed file is read whole and followed.
    ASSERT_TRUE(makeVideo(staging / "small.mp4", 1, "160x120"));
    fs::rename(staging / "small.mp4", clip);
    ASSERT_EQ(reelkeep("requeue --pictures displayed clip"), 0) << diagnostics();
    const auto catalogue = read();
    ASSERT_TRUE(catalogue);
    const auto elements = byPath(*catalogue->library());
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_EQ(elements.at(clip.string())->pixelsWide().longLongValue(), 160);
    EXPECT_FALSE(elements.at(clip.string())->fileChanged());
}

// A run killed at any moment leaves a catalogue that the next run completes: every file once,
// none lost.
TEST_F(ImportCatalogue, AKilledRunIsResumedWithNothingLostAndNothingTwice) {
    const fs::path in = folder_.path() / "in";
    fs::create_directories(in);
    constexpr int kFiles = 6;
    for (int i = 0; i < kFiles; ++i)
        ASSERT_TRUE(makeVideo(in / ("clip" + std::to_string(i) + ".mp4")));
    // The FF importer, one file at a time: slow enough to be killed in the middle.
    const pid_t host = start("import --importer ff --max-ops 1 " + shellQuoted(in));
    ASSERT_GT(host, 0);
    ASSERT_TRUE(waitFor("[1/" + std::to_string(kFiles) + "]")) << diagnostics();
    ::kill(host, SIGKILL);
    int status = 0;
    ::waitpid(host, &status, 0);
    std::size_t finished = 0;
    {
        const auto catalogue = read();
        ASSERT_TRUE(catalogue);
        const auto elements = byPath(*catalogue->library());
        EXPECT_EQ(elements.size(), static_cast<std::size_t>(kFiles));
        for (const auto& [path, element] : elements) finished += complete(*element);
        EXPECT_GE(finished, 1u);
        EXPECT_LT(finished, static_cast<std::size_t>(kFiles));
    }
    ASSERT_EQ(reelkeep("import " + shellQuoted(in)), 0) << diagnostics();
    EXPECT_NE(diagnostics().find(std::to_string(kFiles - finished) + " files: "), std::string::npos)
        << diagnostics();
    const auto catalogue = read();
    ASSERT_TRUE(catalogue);
    const auto elements = byPath(*catalogue->library());
    EXPECT_EQ(elements.size(), static_cast<std::size_t>(kFiles));
    for (const auto& [path, element] : elements) EXPECT_TRUE(complete(*element)) << path;
    EXPECT_EQ(catalogue->library()->queueCount(), 0u);
}

// The process id of the child of parent whose command line names program; 0 when none.
pid_t childRunning(pid_t parent, const std::string& program) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = text(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
        if (ppid != parent) continue;
        if (text(entry.path() / "cmdline").find(program) != std::string::npos)
            return static_cast<pid_t>(std::stoi(name));
    }
    return 0;
}

// An importer that dies in the middle of a run is started again and the run completes.
TEST_F(ImportCatalogue, AnImporterKilledInTheMiddleIsStartedAgain) {
    const fs::path in = folder_.path() / "in";
    fs::create_directories(in);
    constexpr int kFiles = 6;
    for (int i = 0; i < kFiles; ++i)
        ASSERT_TRUE(makeVideo(in / ("clip" + std::to_string(i) + ".mp4")));
    struct Case {
        const char* option;
        const char* program;
    };
    for (const Case& c : {Case{"--importer ff", "reelkeep-importer-ff"},
                          Case{"--rows 10 --columns 10 --size 4", "reelkeep-importer-av"}}) {
        SCOPED_TRACE(c.program);
        fs::remove(library_);
        const pid_t host =
            start("import --max-ops 1 " + std::string(c.option) + " " + shellQuoted(in));
        ASSERT_GT(host, 0);
        ASSERT_TRUE(waitFor("[1/" + std::to_string(kFiles) + "]")) << diagnostics();
        const pid_t importer = childRunning(host, c.program);
        ASSERT_GT(importer, 0);
        ::kill(importer, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(host, &status, 0), host);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << diagnostics();
        EXPECT_NE(diagnostics().find("ended (signal 9); it starts again"), std::string::npos)
            << diagnostics();
        EXPECT_NE(diagnostics().find(std::to_string(kFiles) + " files: " + std::to_string(kFiles) +
                                     " imported, 0 unreadable"),
                  std::string::npos)
            << diagnostics();
        const auto catalogue = read();
        ASSERT_TRUE(catalogue);
        const auto elements = byPath(*catalogue->library());
        EXPECT_EQ(elements.size(), static_cast<std::size_t>(kFiles));
        for (const auto& [path, element] : elements) EXPECT_TRUE(complete(*element)) << path;
    }
}

// A file that brings the AV importer down each time it opens it is read by the FF importer, and
// the run says so; the other files stay with the AV importer.
TEST_F(ImportCatalogue, AFileThatBringsTheAVImporterDownTwiceGoesToTheFFImporter) {
    const fs::path in = folder_.path() / "in";
    fs::create_directories(in);
    for (const char* name : {"a.mp4", "crashes-av-importer.mp4", "z.mp4"})
        ASSERT_TRUE(makeVideo(in / name));
    const std::string preload = std::string("LD_PRELOAD='") + REELKEEP_CRASH_ON_OPEN +
                                "' ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}"
                                "verify_asan_link_order=0\" ";
    ASSERT_EQ(run(preload + command("import " + shellQuoted(in))), 0) << diagnostics();
    EXPECT_NE(diagnostics().find("crashes-av-importer.mp4 brought the AV importer down twice; the "
                                 "FF importer reads it instead"),
              std::string::npos)
        << diagnostics();
    EXPECT_NE(diagnostics().find("3 files: 3 imported, 0 unreadable"), std::string::npos)
        << diagnostics();
    const auto catalogue = read();
    ASSERT_TRUE(catalogue);
    const auto elements = byPath(*catalogue->library());
    ASSERT_EQ(elements.size(), 3u);
    for (const auto& [path, element] : elements) {
        EXPECT_TRUE(complete(*element)) << path;
        const bool crashes = path.find("crashes") != std::string::npos;
        EXPECT_EQ(element->tool().stringValue(),
                  crashes ? platform::ffImporterIdentifier() : platform::avImporterIdentifier())
            << path;
    }
}

// When no file of a run can be read because the tools failed as tools (here ffprobe ends by a
// signal on every file), the summary names the tools it used; damaged files alone do not blame
// them.
TEST_F(ImportCatalogue, TheSummaryBlamesTheToolsOnlyWhenTheyFailedAsTools) {
    const fs::path in = folder_.path() / "in";
    fs::create_directories(in);
    std::ofstream(in / "one.mp4") << "not a video\n";
    std::ofstream(in / "two.mkv") << "nor this\n";
    ASSERT_EQ(reelkeep("import " + shellQuoted(in)), 0) << diagnostics();
    EXPECT_NE(diagnostics().find("2 files: 0 imported, 2 unreadable"), std::string::npos)
        << diagnostics();
    EXPECT_EQ(diagnostics().find("the tools may be wrong"), std::string::npos) << diagnostics();

    const fs::path crashing = folder_.path() / "ffprobe";
    std::ofstream(crashing) << "#!/bin/sh\nkill -SEGV $$\n";
    fs::permissions(crashing, fs::perms::owner_all);
    const fs::path more = folder_.path() / "more";
    fs::create_directories(more);
    ASSERT_TRUE(makeVideo(more / "three.mp4"));
    std::ofstream(more / "four.mp4") << "damaged\n";
    ASSERT_EQ(reelkeep("import --importer ff --ffprobe " + shellQuoted(crashing) + " " +
                       shellQuoted(more)),
              0)
        << diagnostics();
    EXPECT_NE(diagnostics().find("2 files: 0 imported, 2 unreadable"), std::string::npos)
        << diagnostics();
    EXPECT_NE(diagnostics().find("no file could be read; the tools may be wrong: ffprobe /"),
              std::string::npos)
        << diagnostics();
    EXPECT_NE(diagnostics().find("reelkeep-importer-ff"), std::string::npos) << diagnostics();
}

// show tells why a file could not be read, or has no pictures, in the tools' own words: ffprobe's
// error (not only its exit status), and libav's when the AV importer's frames fail.
TEST_F(ImportCatalogue, ShowSaysWhyAFileCouldNotBeRead) {
    const fs::path in = folder_.path() / "in";
    fs::create_directories(in);
    // Cut before its index: ffprobe finds no moov atom.
    ASSERT_TRUE(makeVideo(folder_.path() / "whole.mp4"));
    {
        std::ifstream whole(folder_.path() / "whole.mp4", std::ios::binary);
        std::string bytes(20000, '\0');
        whole.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        std::ofstream(in / "cut.mp4", std::ios::binary) << bytes;
    }
    // Its index first and whole, its frames zeroed: the AV importer reads the facts, no frame.
    const fs::path indexed = folder_.path() / "indexed.mp4";
    ASSERT_EQ(run(std::string(kFFmpeg) +
                  " -v error -nostdin -y -f lavfi -i testsrc=size=320x240:rate=25:duration=2 "
                  "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -movflags +faststart " +
                  shellQuoted(indexed)),
              0);
    {
        std::string bytes = text(indexed);
        const auto mdat = bytes.find("mdat");
        ASSERT_NE(mdat, std::string::npos);
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(mdat) + 4, bytes.end(), '\0');
        std::ofstream(in / "zeroed.mp4", std::ios::binary) << bytes;
    }
    ASSERT_EQ(reelkeep("import " + shellQuoted(in)), 0) << diagnostics();

    const auto shown = [&](const char* name) {
        const fs::path out = folder_.path() / "shown.json";
        EXPECT_EQ(run("'" + std::string(REELKEEP_BINARY) + "' show " + name + " --json --library " +
                      shellQuoted(library_) + " >" + shellQuoted(out)),
                  0);
        return nlohmann::json::parse(text(out), nullptr, false);
    };
    const auto cut = shown("cut");
    EXPECT_EQ(cut["statusName"], "unreadable");
    ASSERT_TRUE(cut["reason"].is_string()) << cut.dump();
    EXPECT_NE(cut["reason"].get<std::string>().find("ffprobe, video streams: "), std::string::npos)
        << cut["reason"];
    EXPECT_NE(cut["reason"].get<std::string>().find("moov atom not found"), std::string::npos)
        << cut["reason"];
    const auto zeroed = shown("zeroed");
    EXPECT_EQ(zeroed["statusName"], "no pictures");
    ASSERT_TRUE(zeroed["reason"].is_string()) << zeroed.dump();
    EXPECT_NE(zeroed["reason"].get<std::string>().find("libav, thumbnail: "), std::string::npos)
        << zeroed["reason"];
    // Each kind of message once: the storyboard failed as the thumbnail did.
    const std::string log = text(folder_.path() / "library.reelkeep.log");
    EXPECT_NE(log.find((in / "zeroed.mp4").string() + ": libav, thumbnail: "), std::string::npos)
        << log;
    EXPECT_NE(log.find((in / "cut.mp4").string() + ": ffprobe, video streams: "), std::string::npos)
        << log;
    const auto moov = log.find("moov atom not found");
    EXPECT_NE(moov, std::string::npos) << log;
    EXPECT_EQ(log.find("moov atom not found", moov + 1), std::string::npos)
        << "the audio run's same message is logged again: " << log;
    EXPECT_EQ(log.find("libav, storyboard"), std::string::npos)
        << "the storyboard's same failure is logged again: " << log;
}

// requeue names elements by identifier or unique file name; --pictures makes only the
// pictures again, with the new settings, through the importer that read the file.
TEST_F(ImportCatalogue, RequeueMakesElementsOrOnlyTheirPicturesAgain) {
    const fs::path in = folder_.path() / "in";
    fs::create_directories(in / "a");
    fs::create_directories(in / "b");
    for (const fs::path& video : {in / "a" / "clip.mp4", in / "b" / "clip.mp4", in / "solo.mp4"})
        ASSERT_TRUE(makeVideo(video));
    ASSERT_EQ(reelkeep("import --rows 1 " + shellQuoted(in)), 0) << diagnostics();
    // The element of solo.mp4, with the catalogue it needs for its pictures.
    std::vector<std::shared_ptr<Catalogue>> opened;
    auto solo = [&]() {
        opened.push_back(read());
        const auto elements = byPath(*opened.back()->library());
        return elements.at((in / "solo.mp4").string());
    };
    const auto before = solo();
    ASSERT_TRUE(before && complete(*before));
    EXPECT_EQ(jpegSize(before->storyboardData().dataValue()), std::pair(810, 96));

    // Names that match nothing, or more than one element, change nothing.
    EXPECT_EQ(reelkeep("requeue nothing.mp4"), 3) << diagnostics();
    EXPECT_NE(diagnostics().find("no element is named 'nothing.mp4'"), std::string::npos);
    EXPECT_EQ(reelkeep("requeue solo clip"), 4) << diagnostics();
    EXPECT_NE(diagnostics().find("'clip' names 2 elements"), std::string::npos) << diagnostics();
    EXPECT_EQ(read()->library()->queueCount(), 0u);

    ASSERT_EQ(reelkeep("requeue --pictures --rows 2 solo"), 0) << diagnostics();
    EXPECT_NE(diagnostics().find("requeued 1 element for their pictures"), std::string::npos);
    const auto pictures = solo();
    EXPECT_TRUE(complete(*pictures));
    EXPECT_EQ(jpegSize(pictures->storyboardData().dataValue()), std::pair(810, 187));
    EXPECT_EQ(pictures->tool().stringValue(), platform::avImporterIdentifier());
    EXPECT_TRUE(pictures->importedDate().isEqual(before->importedDate()))
        << "the facts were read again";
    EXPECT_EQ(pictures->imageMetrics()->valueForKey("StoryboardRows").longLongValue(), 2);

    // With --importer ff the FF importer makes them, and it reads the file whole for that.
    const std::string identifier = pictures->identifier().stringValue();
    ASSERT_EQ(reelkeep("requeue --pictures --importer ff " + identifier), 0) << diagnostics();
    const auto again = solo();
    EXPECT_TRUE(complete(*again));
    EXPECT_EQ(again->tool().stringValue(), platform::ffImporterIdentifier());
    EXPECT_EQ(jpegSize(again->storyboardData().dataValue()), std::pair(810, 369));
    EXPECT_EQ(byPath(*read()->library()).size(), 3u);
}

// A run of many files with long paths goes out in requests the bus takes: one request for all
// of them would be some 75 MB, past D-Bus's 64 MiB limit for an array. No media is needed:
// the tools are programs that fail at once, so every file is unreadable.
TEST_F(ImportCatalogue, ManyFilesWithLongPathsGoOutInRequestsTheBusTakes) {
    fs::path deep = folder_.path() / "in";
    for (int i = 0; i < 15; ++i) deep /= std::string(250, 'd');
    fs::create_directories(deep);
    constexpr int kFiles = 9000;
    for (int i = 0; i < kFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "file%05d.mp4", i);
        std::ofstream(deep / name).put('\n');
    }
    ASSERT_EQ(reelkeep("import --importer ff --ffprobe /bin/false --ffmpeg /bin/false " +
                       shellQuoted(folder_.path() / "in")),
              0)
        << diagnostics().substr(0, 2000);
    EXPECT_NE(diagnostics().find("9000 files: 0 imported, 9000 unreadable"), std::string::npos)
        << diagnostics().substr(0, 2000);
    const auto catalogue = read();
    ASSERT_TRUE(catalogue);
    EXPECT_EQ(catalogue->library()->error()->count(), static_cast<std::size_t>(kFiles));
    EXPECT_EQ(catalogue->library()->queueCount(), 0u);
}

// A disk that fills during a run (here a file size limit, which fails writes as a full disk
// does) loses nothing the catalogue held, is reported once, and the next run goes on.
TEST_F(ImportCatalogue, AFullDiskLosesNothingAndIsReportedOnce) {
    const fs::path in = folder_.path() / "in";
    fs::create_directories(in);
    ASSERT_TRUE(makeVideo(in / "first.mp4"));
    ASSERT_EQ(reelkeep("import " + shellQuoted(in)), 0) << diagnostics();
    std::string first;
    {
        const auto catalogue = read();
        ASSERT_TRUE(catalogue);
        const auto elements = byPath(*catalogue->library());
        ASSERT_EQ(elements.size(), 1u);
        first = elements.begin()->second->identifier().stringValue();
    }
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(makeVideo(in / ("more" + std::to_string(i) + ".mp4")));
    // Room for the catalogue as it is and a little more: the log of saves fills it soon.
    const auto limitBlocks = fs::file_size(library_) / 1024 + 64;
    const int status = run("ulimit -f " + std::to_string(limitBlocks) + " && " +
                           command("import --max-ops 1 " + shellQuoted(in)));
    const std::string said = diagnostics();
    EXPECT_EQ(status, 1) << said;
    const auto full = said.find("disk is full");
    EXPECT_NE(full, std::string::npos) << said;
    EXPECT_EQ(said.find("disk is full", full + 1), std::string::npos) << "reported twice: " << said;
    EXPECT_NE(said.find("the catalogue keeps everything saved before"), std::string::npos) << said;
    {
        const auto catalogue = read();
        ASSERT_TRUE(catalogue);
        const auto element = catalogue->library()->elementWithIdentifier(first);
        ASSERT_TRUE(element);
        EXPECT_TRUE(complete(*element));
        const auto elements = byPath(*catalogue->library());
        EXPECT_EQ(elements.size(), 7u);
        // The summary counts what the catalogue holds, not what was taken in and then lost.
        std::size_t saved = 0;
        for (const auto& [path, each] : elements)
            saved += complete(*each) && fs::path(path).filename().string().rfind("more", 0) == 0;
        const std::string counted = "6 files: " + std::to_string(saved) +
                                    " imported, 0 unreadable, " + std::to_string(6 - saved) +
                                    " not finished";
        EXPECT_NE(said.find(counted), std::string::npos) << counted << "\n" << said;
    }
    ASSERT_EQ(reelkeep("import " + shellQuoted(in)), 0) << diagnostics();
    const auto catalogue = read();
    ASSERT_TRUE(catalogue);
    const auto elements = byPath(*catalogue->library());
    EXPECT_EQ(elements.size(), 7u);
    for (const auto& [path, element] : elements) EXPECT_TRUE(complete(*element)) << path;
}

}  // namespace
}  // namespace reelkeep
