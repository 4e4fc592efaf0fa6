// `reelkeep import` into a catalogue under faults and load: the run killed at seeded random
// moments, twenty times over (the catalogue opens after every kill, nothing it held is lost, no
// file gets two elements, and the next run finishes the work); and one run over a folder of a
// few hundred tiny files (2,000 with REELKEEP_LONG_LOAD=1), every file accounted for.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Host/Catalogue/Catalogue.h"
#include "Platform/Foundation/Dictionary.h"
#include "Shared/classes/MediaElement.h"
#include "Shared/classes/MediaLibrary.h"
#include "tests/Catalogue/CatalogueTesting.h"
#include "tests/support/TemporaryDirectory.h"

namespace reelkeep {
namespace {

namespace fs = std::filesystem;
using platform::Value;

constexpr const char* kFFmpeg = "/usr/bin/ffmpeg";

// Count tiny videos in folder, numbered from first on: the first one made by ffmpeg, the others
// copies of it (files of their own, so each is a file of its own to the catalogue).
bool makeVideos(const fs::path& folder, std::size_t count, std::size_t from = 0) {
    fs::create_directories(folder);
    const fs::path first = folder / "clip-0000.mp4";
    const std::size_t end = from + count;
    if (from == 0) {
        const auto made = test::catalogue::run(
            kFFmpeg, {"-nostdin", "-v", "error", "-f", "lavfi", "-i",
                      "testsrc=size=32x18:rate=10:duration=0.5", "-c:v", "mpeg4", first.string()});
        if (made.status != 0) return false;
        from = 1;
    }
    for (std::size_t i = from; i < end; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "clip-%04zu.mp4", i);
        std::error_code error;
        fs::copy_file(first, folder / name, error);
        if (error) return false;
    }
    return true;
}

std::vector<std::string> importArguments(const fs::path& catalogue, const fs::path& videos) {
    return {"--library", catalogue.string(), "import", "--rows",       "1", "--columns",
            "1",         "--size",           "1",      videos.string()};
}

// What the catalogue holds of one element.
struct Held {
    std::string path;
    std::int64_t assets = 0;
    bool error = false;
    std::string thumbnail, storyboard;  // the bytes, empty when none
};

// The catalogue as a reader sees it: its elements by identifier; false when it does not open.
bool snapshot(const fs::path& file, std::map<std::string, Held>& held, std::string& why) {
    std::shared_ptr<Catalogue> catalogue;
    const Status status = Catalogue::open(file.string(), Catalogue::Options{}, &catalogue);
    if (!status) {
        why = status.message();
        return status.code() == Status::Code::NotFound;  // killed before its first save
    }
    held.clear();
    for (const auto& element : catalogue->library()->allElements()) {
        Held entry;
        entry.path = element->path().isString() ? element->path().stringValue() : "";
        entry.assets = element->assets().longLongValue();
        entry.error = element->error();
        for (auto [picture, into] : {std::pair{element->thumbnailData(), &entry.thumbnail},
                                     std::pair{element->storyboardData(), &entry.storyboard}}) {
            if (picture.kind() == Value::Kind::Data)
                into->assign(picture.dataValue().begin(), picture.dataValue().end());
        }
        held[element->identifier().stringValue()] = std::move(entry);
    }
    return true;
}

// Every file of videos has exactly one element; with complete, every one is read whole.
void expectEachFileOnce(const std::map<std::string, Held>& held, const fs::path& videos,
                        bool complete) {
    std::map<std::string, int> perFile;
    for (const auto& [identifier, entry] : held) ++perFile[entry.path];
    for (const auto& [path, count] : perFile) EXPECT_EQ(count, 1) << path << " is held twice";
    if (!complete) return;
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(videos)) {
        ++files;
        EXPECT_EQ(perFile.count(fs::canonical(entry.path()).string()), 1u) << entry.path();
    }
    EXPECT_EQ(held.size(), files);
    for (const auto& [identifier, entry] : held) {
        SCOPED_TRACE(entry.path);
        EXPECT_EQ(entry.assets, MediaAssetAll);
        EXPECT_FALSE(entry.error);
        EXPECT_FALSE(entry.thumbnail.empty());
        EXPECT_FALSE(entry.storyboard.empty());
    }
}

class CatalogueImportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::access(kFFmpeg, X_OK) != 0) GTEST_SKIP() << kFFmpeg << " is missing";
        ASSERT_FALSE(folder_.path().empty());
    }
    test::TemporaryDirectory folder_;
};

TEST_F(CatalogueImportTest, KilledTwentyTimesTheCatalogueKeepsAllAndTheNextRunFinishes) {
    // Each round brings new files, so that every kill finds work in flight.
    constexpr std::size_t kFirst = 6, kPerRound = 3;
    const fs::path videos = folder_.path() / "videos";
    ASSERT_TRUE(makeVideos(videos, kFirst));
    const fs::path file = folder_.path() / "library.reelkeep";
    const fs::path log = folder_.path() / "runs.log";

    // How long a whole run takes here: the kills fall anywhere inside it.
    const auto began = std::chrono::steady_clock::now();
    const auto whole = test::catalogue::run(
        REELKEEP_BINARY, importArguments(folder_.path() / "timing.reelkeep", videos));
    ASSERT_EQ(whole.status, 0) << whole.err;
    const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - began);

    std::mt19937 random(20261218);
    std::uniform_int_distribution<long> delay(0, span.count());
    std::map<std::string, Held> before;
    int killed = 0, inFlight = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round > 0) {
            ASSERT_TRUE(makeVideos(videos, kPerRound, kFirst + (round - 1) * kPerRound));
        }
        const pid_t run =
            test::catalogue::start(REELKEEP_BINARY, importArguments(file, videos), log);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
        killed += ::kill(run, SIGKILL) == 0;
        int status = 0;
        ::waitpid(run, &status, 0);

        std::map<std::string, Held> after;
        std::string why;
        ASSERT_TRUE(snapshot(file, after, why)) << "the catalogue does not open: " << why;
        for (const auto& [identifier, was] : before) {
            const auto now = after.find(identifier);
            ASSERT_NE(now, after.end()) << was.path << " was lost";
            EXPECT_EQ(now->second.path, was.path);
            EXPECT_GE(now->second.assets & was.assets, was.assets) << "work was lost";
            if (!was.thumbnail.empty()) {
                EXPECT_EQ(now->second.thumbnail, was.thumbnail);
            }
            if (!was.storyboard.empty()) {
                EXPECT_EQ(now->second.storyboard, was.storyboard);
            }
        }
        expectEachFileOnce(after, videos, false);
        std::size_t complete = 0;
        for (const auto& [identifier, entry] : after) complete += entry.assets == MediaAssetAll;
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(videos)) ++files;
        inFlight += complete < files;
        before = std::move(after);
    }
    std::printf(
        "%d runs killed at random moments within %ld ms, %d of them with files unfinished\n",
        killed, static_cast<long>(span.count()), inFlight);

    const auto last = test::catalogue::run(REELKEEP_BINARY, importArguments(file, videos));
    EXPECT_EQ(last.status, 0) << last.err;
    std::map<std::string, Held> end;
    std::string why;
    ASSERT_TRUE(snapshot(file, end, why)) << why;
    expectEachFileOnce(end, videos, true);
}

TEST_F(CatalogueImportTest, AFolderOfHundredsOfFilesIsAccountedForFileByFile) {
    const char* longForm = std::getenv("REELKEEP_LONG_LOAD");
    const std::size_t count = longForm && std::string(longForm) == "1" ? 2000 : 300;
    const fs::path videos = folder_.path() / "videos";
    ASSERT_TRUE(makeVideos(videos, count));
    const fs::path file = folder_.path() / "library.reelkeep";
    const auto began = std::chrono::steady_clock::now();
    const auto run = test::catalogue::run(REELKEEP_BINARY, importArguments(file, videos));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - began);
    ASSERT_EQ(run.status, 0) << run.err;
    std::map<std::string, Held> held;
    std::string why;
    ASSERT_TRUE(snapshot(file, held, why)) << why;
    expectEachFileOnce(held, videos, true);
    std::printf("%zu files imported in %ld ms\n", count, static_cast<long>(took.count()));

    // Again: nothing new, nothing twice.
    const auto again = test::catalogue::run(REELKEEP_BINARY, importArguments(file, videos));
    EXPECT_EQ(again.status, 0) << again.err;
    ASSERT_TRUE(snapshot(file, held, why)) << why;
    expectEachFileOnce(held, videos, true);
}

}  // namespace
}  // namespace reelkeep
