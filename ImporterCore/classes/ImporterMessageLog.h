// ImporterMessageLog: the importers' messages on their standard error, which the host keeps in
// its log beside the catalogue, and from which it takes why a file could not be read.
//
// Each line names the file it concerns and what speaks: "<file>: <source>: <text>", for
// example "/videos/a.mp4: ffprobe, video streams: moov atom not found" or "/videos/b.mp4: libav,
// thumbnail: Invalid data found when processing input". Control characters in file names and
// texts are written as \xNN (escaped(), which the host applies to its own paths to find the
// lines of a file), so every line stays one line. A line is cut to kLongestLine with its end,
// not within a UTF-8 sequence, and goes out in one write(2), so that the lines of work in
// parallel never mix within a line.
//
// Threads: stateless; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace reelkeep {

class ImporterMessageLog {
  public:
    // Longest line written, its line end included (well within the 4096 bytes that one write
    // to a pipe keeps whole).
    static constexpr std::size_t kLongestLine = 1024;

    // text with each control character (below 0x20, and 0x7F) as \xNN.
    static std::string escaped(std::string_view text);
    // The line, cut to fit kLongestLine with its end ("..." where it was cut).
    static std::string fitted(std::string line);
    // The line for a message of source on file.
    static std::string line(std::string_view file, std::string_view source, std::string_view text);
    // Writes the lines to standard error, each in one write.
    static void write(const std::vector<std::string>& lines);
};

}  // namespace reelkeep
