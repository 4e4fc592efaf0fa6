// Hostile media through both importers: damaged, deceitful and special files, each one element
// of a request, sent to the FF importer alone and to the AV importer with the FF importer behind
// it. Every element ends in exactly the deliveries that the rules give, a file that nothing can
// read in the FF importer's error delivery, nothing crashes or hangs (a FIFO or a device is
// refused at once, not after the tools' watchdog), and the importers then serve the next request
// in full. The test build runs the daemons under the address and undefined-behaviour
// sanitizers, so the AV importer's decoding of every file runs under them too.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "tests/Reliability/HostileMedia.h"
#include "tests/Reliability/ReliabilityHarness.h"
#include "tests/support/TemporaryDirectory.h"

using namespace reelkeep;
using namespace reelkeep::test;

namespace {

// The canvas of a 1 x 1 storyboard of size code 1.
constexpr int kCanvasWide = 128 + 6;
constexpr int kCanvasHigh = 72 + 6;

class HostileMediaTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        ASSERT_EQ(std::system(("'" + std::string(REELKEEP_MAKE_RELIABILITY_MEDIA) + "' '" +
                               REELKEEP_RELIABILITY_MEDIA_DIR + "'")
                                  .c_str()),
                  0);
        ASSERT_TRUE(daemons_.ready());
    }

    bool throughAV() const { return GetParam(); }
    std::string importer() const {
        return throughAV() ? platform::avImporterIdentifier() : platform::ffImporterIdentifier();
    }

    // Sends the files as one request with the maximum at 8 and checks every element's ending.
    void expectSoundEndings(const std::vector<HostileFile>& files, std::chrono::seconds timeout) {
        std::vector<std::shared_ptr<MediaElement>> elements;
        for (const auto& file : files) elements.push_back(element(file.path));
        ASSERT_TRUE(daemons_.maxOps(importer(), 8));
        ASSERT_TRUE(daemons_.request(importer(), requestAssets(elements, metrics(1, 1, 1))));
        const auto all = byElement(collect(daemons_.host(), elements.size(), timeout, 1s));
        std::map<std::string, int> endings;
        for (std::size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(files[i].label);
            const auto found = all.find(elements[i]->identifier().stringValue());
            ASSERT_NE(found, all.end()) << "no delivery at all";
            std::string fault;
            const Ending ending =
                checkChain(found->second, throughAV(), kCanvasWide, kCanvasHigh, fault);
            EXPECT_NE(ending, Ending::Fault) << fault;
            ++endings[ending == Ending::Fault     ? "faulty"
                      : ending == Ending::Refused ? "refused"
                      : found->second.front().signature == platform::avImporterIdentifier()
                          ? "read by the AV importer"
                          : "read by the FF importer"];
            if (files[i].unreadable) {
                EXPECT_EQ(ending, Ending::Refused) << fault;
            }
        }
        EXPECT_EQ(all.size(), files.size()) << "deliveries of elements never sent";
        std::printf("%zu files:", files.size());
        for (const auto& [how, count] : endings) std::printf(" %d %s;", count, how.c_str());
        std::printf("\n");
    }

    // A sound file sent afterwards is served in full by the importer asked.
    void expectNextRequestServed() {
        const auto next = element(reliabilityMedia("base.mp4"));
        ASSERT_TRUE(daemons_.request(importer(), requestAssets({next}, metrics(1, 1, 1))));
        const auto all = byElement(collect(daemons_.host(), 1, 60s, 200ms));
        ASSERT_EQ(all.size(), 1u);
        std::string fault;
        EXPECT_EQ(checkChain(all.begin()->second, throughAV(), kCanvasWide, kCanvasHigh, fault),
                  Ending::Read)
            << fault;
        EXPECT_EQ(all.begin()->second.front().signature, importer());
        EXPECT_FALSE(hasEnded(daemons_.ff->pid()));
        if (throughAV()) {
            EXPECT_FALSE(hasEnded(daemons_.av->pid()));
        }
    }

    void startImporters() {
        ASSERT_TRUE(daemons_.startFF());
        if (throughAV()) {
            ASSERT_TRUE(daemons_.startAV());
        }
    }

    Daemons daemons_;
    TemporaryDirectory folder_;
};

}  // namespace

TEST_P(HostileMediaTest, DamagedAndDeceitfulFilesEndAsTheRulesSay) {
    startImporters();
    const auto files = makeHostileFiles(REELKEEP_RELIABILITY_MEDIA_DIR, folder_.path().string());
    ASSERT_GT(files.size(), 50u);
    expectSoundEndings(files, 240s);
    expectNextRequestServed();
}

TEST_P(HostileMediaTest, SpecialFilesAreRefusedAtOnce) {
    startImporters();
    const std::string dir = folder_.path().string();
    const std::string fifo = dir + "/fifo.mp4";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = dir + "/link-to-fifo.mp4";
    std::filesystem::create_symlink(fifo, link);
    std::filesystem::create_directory(dir + "/folder.mp4");
    const std::vector<HostileFile> files = {
        {"a FIFO", fifo, true},
        {"a link to a FIFO", link, true},
        {"a folder", dir + "/folder.mp4", true},
        {"/dev/zero", "/dev/zero", true},
        {"/dev/null", "/dev/null", true},
        {"a missing file", dir + "/missing.mp4", true},  // the tools say so at once
    };
    // Far below the tools' watchdog of 60 s, which a waiting tool would cost twice.
    expectSoundEndings(files, 30s);
    expectNextRequestServed();
}

TEST_P(HostileMediaTest, AFileThatGrowsWhileItIsRead) {
    startImporters();
    const auto whole = hostile::read(reliabilityMedia("base.mkv"));
    const std::string path = folder_.path().string() + "/growing.mkv";
    hostile::write(path, {whole.begin(), whole.begin() + 2048});
    std::atomic<bool> stop = false;
    std::thread writer([&] {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        for (std::size_t at = 2048; at < whole.size() && !stop; at += 512) {
            const std::size_t n = std::min<std::size_t>(512, whole.size() - at);
            out.write(reinterpret_cast<const char*>(whole.data() + at),
                      static_cast<std::streamsize>(n));
            out.flush();
            std::this_thread::sleep_for(5ms);
        }
    });
    expectSoundEndings({{"growing", path, false}}, 60s);
    stop = true;
    writer.join();
    expectNextRequestServed();
}

INSTANTIATE_TEST_SUITE_P(Importers, HostileMediaTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ThroughAV" : "FFAlone"; });
