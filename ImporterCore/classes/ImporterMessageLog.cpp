/*
 * Builds log lines and writes them to standard error. A line is made by escaping the file and
 * text, joining them with the source, and cutting the result to length; writing adds the line end.
 * The cut comes after the escaping because an escape turns one byte into four.
 */
#include "ImporterCore/classes/ImporterMessageLog.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace reelkeep {

std::string ImporterMessageLog::escaped(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        // Unsigned, because where char is signed the bytes of a UTF-8 sequence would be negative
        // and count as below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            result += c;
            continue;
        }
        // Backslash, x, two hex digits and the terminating zero: a newline becomes \x0A.
        char code[5];
        std::snprintf(code, sizeof code, "\\x%02X", byte);
        result += code;
    }
    return result;
}

std::string ImporterMessageLog::fitted(std::string line) {
    // 1023 bytes, leaving one for the line end that write adds.
    constexpr std::size_t kRoom = kLongestLine - 1;
    if (line.size() <= kRoom) return line;
    constexpr std::string_view kCut = "...";
    // Starts at 1020, the first byte to be dropped, and steps back while that byte continues a
    // UTF-8 sequence. For a two-byte character at 1019 and 1020, end becomes 1019 and the whole
    // character goes.
    std::size_t end = kRoom - kCut.size();
    while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
    line.resize(end);
    line += kCut;
    return line;
}

std::string ImporterMessageLog::line(std::string_view file, std::string_view source,
                                     std::string_view text) {
    // The source is inserted as given, so callers must keep control characters out of it.
    return fitted(escaped(file) + ": " + std::string(source) + ": " + escaped(text));
}

void ImporterMessageLog::write(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        // Text and line end share one buffer so that a single call can take both; the loop goes
        // round again only for a partial or interrupted write.
        const std::string whole = line + "\n";
        std::size_t written = 0;
        while (written < whole.size()) {
            const ssize_t count =
                ::write(STDERR_FILENO, whole.data() + written, whole.size() - written);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) break;  // the log is gone; the work goes on without it
            written += static_cast<std::size_t>(count);
        }
    }
}

}  // namespace reelkeep
