// `reelkeep empty-trash --files` where it can go wrong: killed at random moments, over and over
// (every file in the desktop's trash keeps exactly one .trashinfo, naming where it came from,
// and nothing is trashed twice from inside the trash), and on a read-only file system (the file
// is named, stays, and its element stays in the catalogue's trash, with exit status 1).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Host/Catalogue/Catalogue.h"
#include "Platform/Foundation/FileManager.h"
#include "Shared/classes/MediaElement.h"
#include "Shared/classes/MediaLibrary.h"
#include "tests/Catalogue/CatalogueTesting.h"
#include "tests/Catalogue/SmallFileSystem.h"
#include "tests/support/TemporaryDirectory.h"

namespace reelkeep {
namespace {

namespace fs = std::filesystem;
using platform::Value;
using test::catalogue::contents;

class CatalogueTrashTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(folder_.path().empty());
        catalogue_ = folder_.path() / "library.reelkeep";
        trash_ = folder_.path() / "data" / "Trash";
        fs::create_directories(folder_.path() / "data");
        // The programs the test starts take their desktop trash from here.
        ::setenv("XDG_DATA_HOME", (folder_.path() / "data").c_str(), 1);
    }
    void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

    // New read elements for count new files in folder, numbered from first on, put into the
    // catalogue's trash and saved.
    void trashNewFiles(const fs::path& folder, int first, int count) {
        fs::create_directories(folder);
        std::shared_ptr<Catalogue> catalogue;
        ASSERT_TRUE(Catalogue::open(catalogue_.string(), test::catalogue::writing(), &catalogue));
        const auto library = catalogue->library();
        for (int number = first; number < first + count; ++number) {
            char name[32];
            std::snprintf(name, sizeof name, "clip-%04d.mp4", number);
            std::ofstream(folder / name) << "video " << number;
            const auto element =
                MediaElement::initWithLibrary(library, Value((folder / name).string()));
            for (const auto& queued : library->queueElements({element})) {
                auto delivered =
                    MediaElement::initWithDictionary(queued->dictionaryRepresentation());
                delivered->setAssets(Value::integer(MediaAssetAll));
                library->dequeueElementWithUpdatedElement(*delivered);
            }
            library->trashElement(element);
        }
        const Status saved = catalogue->save();
        ASSERT_TRUE(saved) << saved.message();
    }

    // The paths of the elements in the catalogue's trash.
    std::vector<std::string> trashed() {
        std::shared_ptr<Catalogue> catalogue;
        EXPECT_TRUE(Catalogue::open(catalogue_.string(), Catalogue::Options{}, &catalogue));
        std::vector<std::string> paths;
        if (!catalogue) return paths;
        for (const auto& [identifier, value] : *catalogue->library()->trash())
            paths.push_back(value.objectAs<MediaElement>()->path().stringValue());
        return paths;
    }

    std::vector<std::string> emptyTrashArguments() const {
        return {"--library", catalogue_.string(), "empty-trash", "--files"};
    }

    test::TemporaryDirectory folder_;
    fs::path catalogue_;
    fs::path trash_;
};

// The original place a .trashinfo names (its Path= line); empty when it names none.
std::string originalPlace(const fs::path& info) {
    std::ifstream in(info);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Path=", 0) == 0) return line.substr(5);
    return {};
}

// Every file in the trash has its own .trashinfo, which names a place in videos that nothing
// else in the trash names (a run cut short inside gio may leave a .trashinfo without a file,
// which harms nothing); the file in the trash by the place it came from.
std::map<std::string, fs::path> expectOneTrashinfoPerFile(const fs::path& trash,
                                                          const fs::path& videos) {
    std::map<std::string, fs::path> places;
    if (!fs::exists(trash / "files")) return places;
    for (const auto& entry : fs::directory_iterator(trash / "files")) {
        const std::string name = entry.path().filename().string();
        const fs::path info = trash / "info" / (name + ".trashinfo");
        EXPECT_TRUE(fs::exists(info)) << name << " has no .trashinfo";
        const std::string place = originalPlace(info);
        EXPECT_EQ(fs::path(place).parent_path(), videos) << name << " came from " << place;
        EXPECT_TRUE(places.emplace(place, entry.path()).second)
            << place << " is in the trash twice";
    }
    return places;
}

// How many entries folder holds; 0 when it does not exist.
std::size_t entries(const fs::path& folder) {
    std::error_code error;
    std::size_t count = 0;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        ++count;
    return count;
}

TEST_F(CatalogueTrashTest, KilledAtRandomMomentsEveryTrashedFileKeepsOneTrashinfo) {
    constexpr int kFirst = 100, kPerRound = 20, kRounds = 24;
    const fs::path videos = folder_.path() / "videos";

    // How long a whole run takes here.
    trashNewFiles(folder_.path() / "timing", 0, kFirst);
    const auto began = std::chrono::steady_clock::now();
    const auto whole = test::catalogue::run(REELKEEP_BINARY, emptyTrashArguments());
    ASSERT_EQ(whole.status, 0) << whole.err;
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - began);
    fs::remove_all(trash_);
    fs::remove(catalogue_);

    // Half the kills fall anywhere within a run's time; the other half while it moves files,
    // once a random number of them has reached the trash.
    std::mt19937 random(20270101);
    std::uniform_int_distribution<long> delay(0, span.count());
    int made = 0, killed = 0, cutShort = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int count = round == 0 ? kFirst : kPerRound;
        trashNewFiles(videos, made, count);
        made += count;
        const std::size_t before = entries(trash_ / "files");
        const pid_t run =
            test::catalogue::start(REELKEEP_BINARY, emptyTrashArguments(), folder_.path() / "log");
        if (round % 2 == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        } else {
            const std::size_t moved = std::uniform_int_distribution<std::size_t>(1, count)(random);
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (entries(trash_ / "files") < before + moved &&
                   std::chrono::steady_clock::now() < giveUp &&
                   ::waitpid(run, nullptr, WNOHANG) == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        killed += ::kill(run, SIGKILL) == 0;
        ::waitpid(run, nullptr, 0);

        // Killed between moving files and saving: elements whose files are in the desktop's
        // trash now (opening the catalogue follows them there).
        const auto left = trashed();
        cutShort += entries(trash_ / "files") > before &&
                    std::any_of(left.begin(), left.end(), [&](const std::string& path) {
                        return path.rfind(trash_.string() + "/", 0) == 0;
                    });
        expectOneTrashinfoPerFile(trash_, videos);
    }
    std::printf(
        "%d runs of empty-trash --files killed at random moments within %ld ms, %d of "
        "them after moving files and before saving\n",
        killed, static_cast<long>(span.count() / 1000), cutShort);

    const auto last = test::catalogue::run(REELKEEP_BINARY, emptyTrashArguments());
    EXPECT_EQ(last.status, 0) << last.err;
    EXPECT_TRUE(trashed().empty());
    const auto places = expectOneTrashinfoPerFile(trash_, videos);
    EXPECT_EQ(places.size(), static_cast<std::size_t>(made)) << "every file is in the trash";
    for (const auto& [place, file] : places)
        EXPECT_EQ(contents(file),
                  "video " + std::to_string(std::stoi(place.substr(place.size() - 8))))
            << place;
}

TEST_F(CatalogueTrashTest, AFileOnAReadOnlyFileSystemIsNamedAndKeepsItsElement) {
    std::string error;
    const auto disk = test::SmallFileSystem::mount(folder_.path() / "disk", 1024 * 1024, error);
    if (!disk) GTEST_SKIP() << "no file system to mount: " << error;
    trashNewFiles(disk->folder(), 0, 1);
    trashNewFiles(folder_.path() / "videos", 1, 1);
    const fs::path stays = disk->folder() / "clip-0000.mp4";
    const fs::path goes = folder_.path() / "videos" / "clip-0001.mp4";
    ASSERT_TRUE(disk->makeReadOnly()) << std::strerror(errno);

    const auto emptied = test::catalogue::run(REELKEEP_BINARY, emptyTrashArguments());
    EXPECT_EQ(emptied.status, 1) << emptied.err;
    EXPECT_NE(emptied.err.find(stays.string() + ": cannot go to the trash"), std::string::npos)
        << emptied.err;
    EXPECT_NE(emptied.out.find("1 element forgotten, 1 file moved to the trash"), std::string::npos)
        << emptied.out;
    EXPECT_TRUE(fs::exists(stays));
    EXPECT_FALSE(fs::exists(goes));
    EXPECT_EQ(trashed(), std::vector<std::string>{stays.string()});
}

// (The home trash is met by the kill test above, in the programs it runs.)
TEST_F(CatalogueTrashTest, WhatLiesInTheTrashAtTheTopOfAMountIsInATrash) {
    std::string error;
    const auto disk = test::SmallFileSystem::mount(folder_.path() / "disk", 1024 * 1024, error);
    if (!disk) GTEST_SKIP() << "no file system to mount: " << error;
    const fs::path top = disk->folder();
    struct Case {
        fs::path path;
        bool inTrash;
    };
    const Case cases[] = {
        {top / ".Trash-1000" / "files" / "a.mp4", true},
        {top / ".Trash" / "1000" / "files" / "b.mp4", true},
        {top / ".Trash-1000" / "info" / "a.mp4.trashinfo", true},
        {top / "films" / ".Trash-1000" / "files" / "c.mp4", false},  // not at the mount's top
        {top / ".Trash-x" / "files" / "d.mp4", false},
        {top / "films" / "e.mp4", false},
        {folder_.path() / "videos" / "g.mp4", false},
    };
    for (const Case& c : cases) {
        fs::create_directories(c.path.parent_path());
        std::ofstream(c.path) << "x";
        EXPECT_EQ(platform::FileManager::isInTrash(c.path.string()), c.inTrash) << c.path;
    }
    // Reached through a link to its folder, it is still in the trash.
    fs::create_directory_symlink(top / ".Trash-1000" / "files", folder_.path() / "link");
    EXPECT_TRUE(platform::FileManager::isInTrash((folder_.path() / "link" / "a.mp4").string()));
}

}  // namespace
}  // namespace reelkeep
