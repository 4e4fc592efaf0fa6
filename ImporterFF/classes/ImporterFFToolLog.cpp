/*
 * Turns the result of one tool run into log lines. linesForRun() cuts the error output into
 * pieces, passes each through message(), which cleans it or empties it, and drops repeats;
 * ending() then adds the reason when the run went wrong. No state is kept between calls, so
 * repeats are only recognised within one run.
 */
#include "ImporterFF/classes/ImporterFFToolLog.h"

#include "ImporterCore/classes/ImporterMessageLog.h"

#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <unordered_set>

namespace reelkeep {

namespace {

// ffmpeg's remark on every run that converts to its JPEG-range picture formats; it says
// nothing about the file.
constexpr std::string_view kPixelFormatNote =
    "deprecated pixel format used, make sure you did set range correctly";
constexpr std::string_view kRepeatNote = "Last message repeated ";

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// line without every " @ 0x<hex>" that closes a bracketed context ("[h264 @ 0x55d0…]").
std::string withoutAddresses(std::string_view line) {
    constexpr std::string_view kAt = " @ 0x";
    std::string result;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line.substr(i, kAt.size()) == kAt) {
            std::size_t end = i + kAt.size();
            while (end < line.size() && isHexDigit(line[end])) ++end;
            // Only an address with at least one digit and a closing bracket right after it is cut;
            // other text that looks similar is copied unchanged. The scan resumes at the bracket,
            // which is therefore kept: "[h264 @ 0x55d0]" becomes "[h264]".
            if (end > i + kAt.size() && end < line.size() && line[end] == ']') {
                i = end;
                continue;
            }
        }
        result += line[i++];
    }
    return result;
}

using Log = ImporterMessageLog;

std::string ending(const platform::Task::Result& result, std::size_t outputLimit,
                   std::chrono::milliseconds watchdog) {
    // The order matters, as several of these fields can be set for one run: the specific reasons
    // are tested before the signal and the exit status, which would say less about why the run
    // ended.
    if (result.groupEnded) return "ended, as the importer is stopping";
    if (!result.launched) return "could not be started";
    if (result.timedOut) {
        char seconds[32];
        // %g leaves out trailing zeros: 60000 ms reads "60" and 1500 ms reads "1.5".
        std::snprintf(seconds, sizeof seconds, "%g", watchdog.count() / 1000.0);
        return std::string("killed by the watchdog after ") + seconds + " s; its output dropped";
    }
    if (result.outputExceeded)
        return "wrote more than " + std::to_string(outputLimit >> 20) +
               " MiB; ended, its output dropped";
    if (result.signal != 0) {
        // The abbreviation comes without its prefix ("KILL" for signal 9) and is null for a number
        // without a name, which is then logged as the number.
        const char* name = sigabbrev_np(result.signal);
        return "ended by signal " +
               (name ? "SIG" + std::string(name) : std::to_string(result.signal));
    }
    if (result.exitStatus != 0)
        return "ended with exit status " + std::to_string(result.exitStatus);
    // Empty means a good end, for which linesForRun() adds no line.
    return {};
}

}  // namespace

std::string ImporterFFToolLog::message(std::string_view line) {
    // Addresses go first: they differ between contexts, and only without them do doubled tags, and
    // the same message from two contexts, compare equal.
    std::string text = withoutAddresses(line);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    text.erase(0, first);
    // ffmpeg's count of a message it just gave; each is logged once anyway.
    if (text.starts_with(kRepeatNote)) return {};
    // "[swscaler] [swscaler] …" once the addresses are gone: one tag is enough.
    while (text.size() > 1 && text.front() == '[') {
        const std::size_t close = text.find("] ");
        if (close == std::string::npos) break;
        const std::string_view tag = std::string_view(text).substr(0, close + 2);
        // The tag is compared with the text of the same length after it, its closing space
        // included. "[swscaler] [swscaler] x" loses its first 11 characters; in the next round "x"
        // does not match and the loop ends.
        if (std::string_view(text).substr(tag.size(), tag.size()) != tag) break;
        text.erase(0, tag.size());
    }
    if (text.find(kPixelFormatNote) != std::string::npos) return {};
    return text;
}

std::vector<std::string> ImporterFFToolLog::linesForRun(std::string_view file,
                                                        std::string_view tool,
                                                        const platform::Task::Result& result,
                                                        std::size_t outputLimit,
                                                        std::chrono::milliseconds watchdog) {
    const std::string prefix = Log::escaped(file) + ": " + std::string(tool) + ": ";
    std::vector<std::string> lines;
    std::unordered_set<std::string> seen;
    std::size_t more = 0;
    const std::string_view errors(reinterpret_cast<const char*>(result.errorOutput.data()),
                                  result.errorOutput.size());
    std::size_t start = 0;
    while (start < errors.size()) {
        // A carriage return also ends a piece, so progress-style rewrites are separate messages;
        // the empty piece inside a CR LF pair is dropped below.
        std::size_t end = errors.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = errors.size();
        std::string text = message(errors.substr(start, end - start));
        start = end + 1;
        // The text is remembered before the limit is tested, so a repeat of a message that was
        // only counted is not counted again. With 23 distinct messages, 20 are logged and "more"
        // ends at 3.
        if (text.empty() || !seen.insert(text).second) continue;
        if (lines.size() == kMostMessages) {
            ++more;
            continue;
        }
        // Fitting comes last, as escaping lengthens the text and the prefix counts towards the
        // limit too.
        lines.push_back(Log::fitted(prefix + Log::escaped(text)));
    }
    if (more > 0)
        lines.push_back(prefix + "and " + std::to_string(more) + " other message" +
                        (more == 1 ? "" : "s"));
    // Added outside the message limit, so the reason for a bad end is kept however much the tool
    // wrote; a run gives at most 22 lines.
    if (const std::string last = ending(result, outputLimit, watchdog); !last.empty())
        lines.push_back(Log::fitted(prefix + last));
    return lines;
}

std::string ImporterFFToolLog::lineForSkippedRun(std::string_view file, std::string_view tool,
                                                 std::string_view why) {
    return Log::fitted(Log::escaped(file) + ": " + std::string(tool) +
                       ": not run: " + std::string(why));
}

void ImporterFFToolLog::write(const std::vector<std::string>& lines) { Log::write(lines); }

}  // namespace reelkeep
