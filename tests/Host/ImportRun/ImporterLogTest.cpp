#include "Host/ImportRun/ImporterLog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "Host/Commands/CommandLine.h"
#include "Host/ImportRun/ImportSession.h"
#include "tests/support/Python.h"
#include "tests/support/TemporaryDirectory.h"

namespace reelkeep {
namespace {

namespace fs = std::filesystem;

// However much the importers write, the log and its one older part stay within their bound,
// and the newest lines are kept whole.
TEST(ImporterLog, StaysBoundedAndKeepsTheNewestLinesWhole) {
    test::TemporaryDirectory folder;
    ASSERT_FALSE(folder.path().empty());
    const fs::path path = folder.path() / "library.reelkeep.log";
    std::string error;
    auto log = ImporterLog::open(path.string(), nullptr, error);
    ASSERT_TRUE(log) << error;
    const std::string line(200, 'x');
    constexpr int kLines = 20000;  // 4 MB, as a few hundred hostile files give
    for (int i = 0; i < kLines; ++i) {
        const std::string text = "/videos/" + std::to_string(i) + ".mp4: ffmpeg: " + line + "\n";
        ASSERT_EQ(::write(log->writeEnd(), text.data(), text.size()),
                  static_cast<ssize_t>(text.size()));
        if (i % 100 == 0) log->drain();
    }
    // One line longer than any line is kept: it is cut.
    const std::string huge(3 * ImporterLog::kLongestLine, 'y');
    ASSERT_GT(::write(log->writeEnd(), (huge + "\n").data(), huge.size() + 1), 0);
    log->drain();
    log.reset();

    ASSERT_TRUE(fs::exists(path.string() + ".1"));
    EXPECT_LE(fs::file_size(path), static_cast<std::uintmax_t>(ImporterLog::kRotateBytes));
    EXPECT_LE(fs::file_size(path.string() + ".1"),
              static_cast<std::uintmax_t>(ImporterLog::kRotateBytes));
    const std::vector<std::uint8_t> bytes = test::readFile(path.string());
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("/videos/" + std::to_string(kLines - 1) + ".mp4: ffmpeg: " + line + "\n"),
              std::string::npos);
    EXPECT_NE(text.find(std::string(ImporterLog::kLongestLine - 1, 'y') + "\n"), std::string::npos);
    EXPECT_EQ(text.find(std::string(ImporterLog::kLongestLine, 'y')), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
}

// The host waits for a silent importer as long as its slowest operation may take: a storyboard
// runs the tool once per cell, each run up to the tools' watchdog.
TEST(ImportSession, PatienceFollowsTheImportersOwnLimits) {
    CommandLine::Options options;
    options.storyboardRows = 4;
    options.storyboardColumns = 5;
    ::unsetenv("REELKEEP_TOOL_WATCHDOG_MS");
    EXPECT_EQ(ImportSession::silenceLimit(options), std::chrono::minutes(22));
    options.storyboardRows = 1;
    options.storyboardColumns = 1;
    EXPECT_EQ(ImportSession::silenceLimit(options), std::chrono::minutes(3));
    ::setenv("REELKEEP_TOOL_WATCHDOG_MS", "1000", 1);
    EXPECT_EQ(ImportSession::silenceLimit(options),
              std::chrono::seconds(1) + ImportSession::kSilenceMargin);
    ::unsetenv("REELKEEP_TOOL_WATCHDOG_MS");
}

}  // namespace
}  // namespace reelkeep
