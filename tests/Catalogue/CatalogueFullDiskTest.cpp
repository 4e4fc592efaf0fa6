// A full disk under the catalogue and under an export: a save that does not fit is refused,
// once and clearly, and writes nothing; everything saved before stays; a later save with room
// keeps what the failed one could not; `reelkeep` says so once with a non-zero status; an
// export that does not fit leaves every file of the earlier export whole.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Host/Catalogue/Catalogue.h"
#include "Shared/classes/MediaElement.h"
#include "Shared/classes/MediaLibrary.h"
#include "tests/Catalogue/CatalogueTesting.h"
#include "tests/Catalogue/SmallFileSystem.h"
#include "tests/support/TemporaryDirectory.h"

namespace reelkeep {
namespace {

namespace fs = std::filesystem;
using platform::Bytes;
using platform::Value;
using test::catalogue::contents;
using test::catalogue::Outcome;

Bytes noise(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
}

// Adds a read element for a new file in videos, with a thumbnail and a storyboard of the given
// size; its identifier.
std::string addElement(MediaLibrary& library, const std::shared_ptr<MediaLibrary>& shared,
                       const fs::path& videos, int number, std::size_t pictureSize,
                       std::uint32_t seed) {
    const fs::path file = videos / ("video-" + std::to_string(number) + ".mp4");
    std::ofstream(file) << "video " << number;
    const auto element = MediaElement::initWithLibrary(shared, Value(file.string()));
    for (const auto& queued : library.queueElements({element})) {
        auto delivered = MediaElement::initWithDictionary(queued->dictionaryRepresentation());
        delivered->setAssets(Value::integer(MediaAssetAll));
        // A video's picture size: a file without one keeps no storyboard.
        delivered->setPixelsWide(Value::integer(1920));
        delivered->setPixelsHigh(Value::integer(1080));
        library.dequeueElementWithUpdatedElement(*delivered);
    }
    element->setThumbnailData(Value::data(noise(pictureSize, seed)));
    element->setStoryboardData(Value::data(noise(pictureSize, seed + 1)));
    return element->identifier().stringValue();
}

class CatalogueFullDiskTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(folder_.path().empty());
        videos_ = folder_.path() / "videos";
        fs::create_directories(videos_);
        std::string error;
        disk_ = test::SmallFileSystem::mount(folder_.path() / "disk", 1024 * 1024, error);
        if (!disk_) GTEST_SKIP() << "no small file system to fill: " << error;
    }

    test::TemporaryDirectory folder_;
    fs::path videos_;
    std::unique_ptr<test::SmallFileSystem> disk_;
};

TEST_F(CatalogueFullDiskTest, ASaveThatDoesNotFitLosesNothingAndTheNextWithRoomKeepsAll) {
    const fs::path file = disk_->folder() / "library.reelkeep";
    // Room to give back once the disk is full.
    std::ofstream(disk_->folder() / "ballast", std::ios::binary) << std::string(256 * 1024, 'b');

    std::shared_ptr<Catalogue> catalogue;
    ASSERT_TRUE(Catalogue::open(file.string(), test::catalogue::writing(), &catalogue));
    const auto library = catalogue->library();
    std::vector<std::string> saved;
    std::string unsaved;
    Status failure;  // ok until a save fails
    for (int number = 0; number < 100 && failure; ++number) {
        const std::string identifier =
            addElement(*library, library, videos_, number, 24 * 1024, number * 2);
        failure = catalogue->save();
        if (failure) {
            saved.push_back(identifier);
        } else {
            unsaved = identifier;
        }
    }
    ASSERT_FALSE(failure) << "the disk never filled";
    ASSERT_GE(saved.size(), 2u);
    EXPECT_EQ(failure.code(), Status::Code::Failed);
    EXPECT_NE(failure.message().find("full"), std::string::npos) << failure.message();
    EXPECT_NE(failure.message().find(file.string()), std::string::npos) << failure.message();
    EXPECT_TRUE(catalogue->isEdited()) << "the unsaved work is kept";
    EXPECT_FALSE(catalogue->save()) << "still full";

    // Another run finds all that was saved, none of what was not.
    for (const std::string& identifier : {saved.front(), saved.back()}) {
        const Outcome read = Outcome::of(file, Catalogue::Access::Read, identifier, false);
        EXPECT_EQ(read.code, Status::Code::Ok) << read.message;
        EXPECT_TRUE(read.hasElement && read.hasThumbnail);
    }
    EXPECT_FALSE(Outcome::of(file, Catalogue::Access::Read, unsaved, false).hasElement);

    // With room again, the next save keeps what the failed one could not.
    fs::remove(disk_->folder() / "ballast");
    ASSERT_TRUE(catalogue->save());
    catalogue.reset();
    const Outcome after = Outcome::of(file, Catalogue::Access::Read, unsaved, false);
    EXPECT_TRUE(after.hasElement && after.hasThumbnail) << after.message;
}

TEST_F(CatalogueFullDiskTest, ACommandOnAFullDiskSaysSoOnceAndChangesNothing) {
    const fs::path file = disk_->folder() / "library.reelkeep";
    std::string element;
    {
        std::shared_ptr<Catalogue> catalogue;
        ASSERT_TRUE(Catalogue::open(file.string(), test::catalogue::writing(), &catalogue));
        const auto library = catalogue->library();
        element = addElement(*library, library, videos_, 0, 4096, 7);
        ASSERT_TRUE(catalogue->save());
    }
    ASSERT_GT(disk_->fill("filler"), 0u);
    const std::string before = contents(file);

    const auto run = test::catalogue::run(
        REELKEEP_BINARY, {"--library", file.string(), "playlist", "create", "Favourites"});
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find("full"), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_TRUE(contents(file) == before) << "the catalogue changed";
    fs::remove(disk_->folder() / "filler");
    const Outcome read = Outcome::of(file, Catalogue::Access::Read, element, false);
    EXPECT_TRUE(read.hasElement && read.hasThumbnail) << read.message;
}

TEST_F(CatalogueFullDiskTest, AnExportThatDoesNotFitLeavesTheEarlierOneWhole) {
    // The catalogue is elsewhere; the export goes to the small disk.
    const fs::path file = folder_.path() / "library.reelkeep";
    const fs::path out = disk_->folder() / "export";
    std::shared_ptr<Catalogue> catalogue;
    ASSERT_TRUE(Catalogue::open(file.string(), test::catalogue::writing(), &catalogue));
    const auto library = catalogue->library();
    for (int number = 0; number < 4; ++number)
        (void)addElement(*library, library, videos_, number, 64 * 1024, number * 2);
    ASSERT_TRUE(catalogue->save());
    auto exportNow = [&] {
        return test::catalogue::run(REELKEEP_BINARY,
                                    {"--library", file.string(), "export", "--out", out.string()});
    };
    const auto first = exportNow();
    ASSERT_EQ(first.status, 0) << first.err;
    std::map<std::string, std::string> earlier;
    for (const auto& entry : fs::directory_iterator(out))
        earlier[entry.path().filename().string()] = contents(entry.path());
    ASSERT_EQ(earlier.size(), 9u) << "two pictures each and index.json";

    // New pictures for all and more elements: more than the disk holds.
    for (const auto& element : library->allElements()) {
        element->setThumbnailData(Value::data(noise(64 * 1024, 1000)));
        element->setStoryboardData(Value::data(noise(64 * 1024, 1001)));
    }
    for (int number = 4; number < 16; ++number)
        (void)addElement(*library, library, videos_, number, 64 * 1024, number * 2);
    ASSERT_TRUE(catalogue->save());
    catalogue.reset();

    const auto second = exportNow();
    EXPECT_NE(second.status, 0);
    EXPECT_NE(second.err.find("No space left on device"), std::string::npos) << second.err;
    EXPECT_EQ(std::count(second.err.begin(), second.err.end(), '\n'), 1) << second.err;
    // Each file is the earlier one or a whole new one; index.json is the earlier one, since
    // it is written last; nothing half-made is left.
    const Bytes fresh = noise(64 * 1024, 1000);
    const std::string freshThumbnail(fresh.begin(), fresh.end());
    const Bytes freshBoard = noise(64 * 1024, 1001);
    const std::string freshStoryboard(freshBoard.begin(), freshBoard.end());
    for (const auto& entry : fs::directory_iterator(out)) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        const std::string bytes = contents(entry.path());
        const auto old = earlier.find(name);
        const bool whole = (old != earlier.end() && old->second == bytes) ||
                           bytes == freshThumbnail || bytes == freshStoryboard ||
                           (name.find("video-") == 0 && bytes.size() == 64 * 1024);
        EXPECT_TRUE(whole) << "half written, or left behind";
    }
    EXPECT_TRUE(contents(out / "index.json") == earlier["index.json"]);
    EXPECT_FALSE(
        nlohmann::json::parse(contents(out / "index.json"), nullptr, false).is_discarded());
}

}  // namespace
}  // namespace reelkeep
