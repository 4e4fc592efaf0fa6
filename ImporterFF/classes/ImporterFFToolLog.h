// ImporterFFToolLog: what the FF importer writes to its log (its standard error, which the host
// keeps as importer.log) about one run of ffprobe or ffmpeg, so that the log answers "why has
// this file no thumbnail?".
//
// Each line names the file it concerns and the run: "<file>: <tool>: <text>". A run gives the
// tool's messages (it is asked for errors and warnings only), each once, with the addresses that
// ffmpeg prints in them left out, and a last line when it did not end well: not started, killed
// by the watchdog, ended for writing too much, ended by a signal or with a failing exit status.
// Control characters in file names and messages are written as \xNN, so every line stays one
// line. Each line goes out in one write(2) of at most kLongestLine bytes, so that the lines of
// runs in parallel never mix within a line.
//
// Threads: stateless; any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ImporterCore/classes/ImporterMessageLog.h"
#include "Platform/Process/Task.h"

namespace reelkeep {

class ImporterFFToolLog {
  public:
    // Distinct messages logged for one run; the rest are counted in one more line.
    static constexpr std::size_t kMostMessages = 20;
    // Longest line written, its line end included; longer ones are cut (well within the
    // 4096 bytes that one write to a pipe keeps whole).
    static constexpr std::size_t kLongestLine = ImporterMessageLog::kLongestLine;

    // The lines for one finished run of tool on file. outputLimit and watchdog are the run's, for
    // the text that says why it was ended.
    static std::vector<std::string> linesForRun(std::string_view file, std::string_view tool,
                                                const platform::Task::Result& result,
                                                std::size_t outputLimit,
                                                std::chrono::milliseconds watchdog);
    // The one line for a run of tool on file that was not made, saying why.
    static std::string lineForSkippedRun(std::string_view file, std::string_view tool,
                                         std::string_view why);
    // Writes the lines to standard error, each in one write.
    static void write(const std::vector<std::string>& lines);

    // The message as it is logged: without ffmpeg's " @ 0x…" addresses, with a context tag
    // that they left twice ("[swscaler] [swscaler] …") once, trimmed; empty for a line that
    // says nothing about the file (empty lines, ffmpeg's counts of repeated messages and its
    // notes on its own picture formats).
    static std::string message(std::string_view line);
};

}  // namespace reelkeep
