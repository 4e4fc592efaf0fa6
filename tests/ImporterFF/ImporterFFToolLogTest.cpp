// What the importer's log says about one tool run: whole lines under the file's name, each
// message once, and how the run ended when it did not end well.
#include "ImporterFF/classes/ImporterFFToolLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace reelkeep;
using platform::Task;
using Lines = std::vector<std::string>;

namespace {

// Builds the result of a tool that started and ended by itself, with errors as what it wrote to
// its error output. With status 0 and no text it is the quiet success from which other cases are
// made.
Task::Result finished(const std::string& errors, int exitStatus = 0) {
    Task::Result result;
    result.launched = true;
    result.exitStatus = exitStatus;
    result.errorOutput.assign(errors.begin(), errors.end());
    return result;
}

// The two limits only supply the numbers for messages: 256 << 20 bytes is told as 256 MiB and
// 60000 ms as 60 s.
Lines lines(const Task::Result& result, const std::string& file = "/v/a.mp4") {
    return ImporterFFToolLog::linesForRun(file, "ffmpeg at 2.5 s", result, 256 << 20,
                                          std::chrono::milliseconds(60000));
}

}  // namespace

TEST(ImporterFFToolLogTest, MessagesOnceEachUnderTheFile) {
    // Addresses are cut from the tags before messages are compared, so the two h264 lines become
    // equal and are told once. A doubled tag shrinks to one [swscaler]. Blank lines, ffmpeg's own
    // repeat notice and the deprecated pixel format warning are left out, and the rest keeps its
    // order.
    const std::string errors =
        "[h264 @ 0x55d0c2a1] error while decoding MB 3 4\n"
        "[h264 @ 0x55d0ffff] error while decoding MB 3 4\r\n"  // another thread, same words
        "    Last message repeated 3 times\n"
        "[swscaler @ 0x5a] [swscaler @ 0x6b] deprecated pixel format used, make sure you did set "
        "range correctly\n"
        "\n"
        "Error while decoding stream #0:0: Invalid data found when processing input\n"
        "[swscaler @ 0x5a] [swscaler @ 0x6c] No accelerated colorspace conversion\n"
        "Output file is empty, nothing was encoded";  // no line end at the very end
    EXPECT_EQ(lines(finished(errors)),
              (Lines{"/v/a.mp4: ffmpeg at 2.5 s: [h264] error while decoding MB 3 4",
                     "/v/a.mp4: ffmpeg at 2.5 s: Error while decoding stream #0:0: Invalid data "
                     "found when processing input",
                     "/v/a.mp4: ffmpeg at 2.5 s: [swscaler] No accelerated colorspace conversion",
                     "/v/a.mp4: ffmpeg at 2.5 s: Output file is empty, nothing was encoded"}));
    EXPECT_TRUE(lines(finished("")).empty()) << "a quiet run that ended well says nothing";
}

TEST(ImporterFFToolLogTest, HowARunEndedWhenItDidNotEndWell) {
    struct Case {
        const char* label;
        Task::Result result;
        std::string last;  // "" for no line
    };
    // Starts from a quiet success and changes only the fields a case is about, so the expected
    // line can come from nothing else.
    auto with = [](auto change) {
        Task::Result result = finished("");
        change(result);
        return result;
    };
    // Several fields can be set at once, and the more telling one wins: the watchdog case also
    // carries SIGKILL and status -1 but is told as a timeout, and a signal is told in place of the
    // -1. Only a started run with status 0 and no flag set gives no line.
    const Case cases[] = {
        {"exit status", finished("", 1), "ended with exit status 1"},
        {"signal", with([](Task::Result& r) { r.exitStatus = -1, r.signal = SIGSEGV; }),
         "ended by signal SIGSEGV"},
        {"watchdog",
         with([](Task::Result& r) { r.exitStatus = -1, r.signal = SIGKILL, r.timedOut = true; }),
         "killed by the watchdog after 60 s; its output dropped"},
        {"too much output", with([](Task::Result& r) { r.outputExceeded = true; }),
         "wrote more than 256 MiB; ended, its output dropped"},
        {"not started", Task::Result{}, "could not be started"},
        {"importer stopping", with([](Task::Result& r) { r.groupEnded = true; }),
         "ended, as the importer is stopping"},
        {"success", finished(""), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Lines got = lines(c.result);
        if (c.last.empty()) {
            EXPECT_TRUE(got.empty());
        } else {
            EXPECT_EQ(got, Lines{"/v/a.mp4: ffmpeg at 2.5 s: " + c.last});
        }
    }
}

TEST(ImporterFFToolLogTest, EveryLineStaysOneBoundedLine) {
    // A file name with a line break and a tab, and a flood of distinct messages.
    std::string errors;
    // Each number makes a distinct message, so none of the hundred is dropped as a repeat. With
    // the long line added below there are 101.
    for (int i = 0; i < 100; ++i)
        errors += "[h264 @ 0x1] error while decoding MB " + std::to_string(i) + "\n";
    errors += std::string(5000, 'x') + "\x1b[31m\n";
    const Lines got = lines(finished(errors, 1), "/v/two\nlines\t.mp4");
    // The two extra lines are the count of messages left out and the exit status. The status is
    // added after the limit is applied, so a flood of messages can't push it out. ASSERT stops the
    // test here, because the list is indexed further down.
    ASSERT_EQ(got.size(), ImporterFFToolLog::kMostMessages + 2);
    for (const auto& line : got) {
        // Control characters in the file name are written as \x and two hex digits, so a line
        // break in a name can't start a new log line.
        EXPECT_TRUE(line.starts_with("/v/two\\x0Alines\\x09.mp4: ffmpeg at 2.5 s: ")) << line;
        EXPECT_LT(line.size(), ImporterFFToolLog::kLongestLine);
        EXPECT_EQ(line.find('\n'), std::string::npos);
    }
    // 101 distinct messages less the 81 counted here leaves 20 written out in full.
    EXPECT_TRUE(got[ImporterFFToolLog::kMostMessages].ends_with(": and 81 other messages"))
        << got[ImporterFFToolLog::kMostMessages];
    EXPECT_TRUE(got.back().ends_with(": ended with exit status 1"));
}
