// ProgressReporter: tells the user on standard error how far a run has come. On a terminal it
// keeps one line up to date (files done of all, how many were unreadable, how many thumbnails and
// storyboards have arrived, and an estimate of the time left); otherwise it prints one short
// line per finished file.
//
// Threads: main thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <optional>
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
        std::optional<std::chrono::seconds> remaining;  // the estimate, once there is one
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
    bool isTerminal() const { return terminal_; }
    // Leaves the progress line in place and moves below it.
    void end();

    // "about 3 min left", "about 40 s left", "about 2 h 5 min left".
    static std::string remainingText(std::chrono::seconds remaining);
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
