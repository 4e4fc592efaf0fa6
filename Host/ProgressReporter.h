// ProgressReporter: tells the user on standard error how far a run has come. On a terminal it
// keeps one line up to date (files done of all, and how many properties, thumbnails and
// storyboards have arrived); otherwise it prints one short line per finished file.
//
// Threads: main thread only.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace reelkeep {

class ProgressReporter {
  public:
    struct Counts {
        std::size_t files = 0;
        std::size_t done = 0;
        std::size_t properties = 0;
        std::size_t thumbnails = 0;
        std::size_t storyboards = 0;
        std::size_t unreadable = 0;
    };

    // Reports to stream, as a terminal when it is one.
    explicit ProgressReporter(std::FILE* stream);
    ProgressReporter(const ProgressReporter&) = delete;
    ProgressReporter& operator=(const ProgressReporter&) = delete;

    // Something arrived: redraws the terminal line.
    void update(const Counts& counts);
    // A file is done: redraws the line, or prints a line for it when there is no terminal.
    void fileFinished(const std::string& path, bool unreadable, const Counts& counts);
    // Prints a line of its own, clear of the progress line.
    void message(const std::string& text);
    // Leaves the progress line in place and moves below it.
    void end();

    // text with control characters shown as "?", so that a name cannot move the cursor.
    static std::string printable(const std::string& text);

  private:
    void draw(const Counts& counts);
    void clearLine();

    std::FILE* const stream_;
    const bool terminal_;
    bool lineShown_ = false;
};

}  // namespace reelkeep
