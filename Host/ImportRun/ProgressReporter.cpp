/*
 * Prints a run's progress as one line redrawn in place when the stream is a terminal, and as a
 * line per finished file when it is not. lineShown_ records whether an unfinished line is on
 * screen: draw sets it, and clearLine and end act only when it is set, so other output starts on a
 * fresh line.
 */
#include "Host/ImportRun/ProgressReporter.h"

#include <unistd.h>

namespace reelkeep {

ProgressReporter::ProgressReporter(std::FILE* stream)
    : stream_(stream), terminal_(::isatty(::fileno(stream)) == 1) {}

std::string ProgressReporter::printable(const std::string& text) {
    std::string shown = text;
    // Where char is signed, bytes from 0x80 up, as in UTF-8 names, would be negative without the
    // cast and turn into "?".
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return shown;
}

void ProgressReporter::clearLine() {
    if (!lineShown_) return;
    std::fputs("\r\033[K", stream_);
    lineShown_ = false;
}

void ProgressReporter::draw(const Counts& counts) {
    clearLine();
    std::fprintf(stream_,
                 "reelkeep: %zu/%zu files, properties %zu, thumbnails %zu, storyboards %zu, "
                 "unreadable %zu%s",
                 counts.done, counts.files, counts.properties, counts.thumbnails,
                 counts.storyboards, counts.unreadable,
                 counts.remaining && counts.done < counts.files
                     ? (", " + remainingText(*counts.remaining)).c_str()
                     : "");
    // The line has no newline, so it could stay in the buffer if it were not flushed.
    std::fflush(stream_);
    lineShown_ = true;
}

std::string ProgressReporter::remainingText(std::chrono::seconds remaining) {
    const long long seconds = remaining.count();
    if (seconds < 60) return "about " + std::to_string(seconds) + " s left";
    // Rounds to the nearest minute: 90 s gives 2 min, and 3570 s gives 60, shown as "about 1 h 0
    // min left".
    const long long minutes = (seconds + 30) / 60;
    if (minutes < 60) return "about " + std::to_string(minutes) + " min left";
    return "about " + std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) +
           " min left";
}

void ProgressReporter::update(const Counts& counts) {
    if (terminal_) draw(counts);
}

void ProgressReporter::fileFinished(const std::string& path, bool unreadable,
                                    const Counts& counts) {
    if (terminal_) return draw(counts);
    std::fprintf(stream_, "reelkeep: [%zu/%zu] %s %s\n", counts.done, counts.files,
                 unreadable ? "unreadable" : "done", printable(path).c_str());
    std::fflush(stream_);
}

void ProgressReporter::message(const std::string& text) {
    // The progress line is erased and not redrawn here; the next update brings it back.
    clearLine();
    std::fprintf(stream_, "%s\n", text.c_str());
    std::fflush(stream_);
}

void ProgressReporter::end() {
    if (!lineShown_) return;
    std::fputs("\n", stream_);
    std::fflush(stream_);
    lineShown_ = false;
}

}  // namespace reelkeep
