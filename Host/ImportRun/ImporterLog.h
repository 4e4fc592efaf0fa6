// ImporterLog: the importers' messages (their standard error, one line per tool message, each
// written whole), kept in a log file of bounded size beside the catalogue.
//
// The importers write into a pipe; the main loop reads it and appends whole lines to the log.
// When the log would grow past kRotateBytes it becomes LOG.1 (replacing an older one) and a new
// LOG is begun, so the two together never hold much more than twice that, however many files a
// run reads. A line longer than kLongestLine is cut there.
//
// Ownership: owns the pipe, the open log file and the loop's read source.
// Threads: main thread only (the loop's thread).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

#include "Platform/Application/SdHandles.h"
#include "Platform/Process/FileDescriptor.h"

typedef struct sd_event sd_event;
typedef struct sd_event_source sd_event_source;

namespace reelkeep {

class ImporterLog {
  public:
    static constexpr off_t kRotateBytes = 1 << 20;
    static constexpr std::size_t kLongestLine = 4096;

    // Opens (makes) the log at path and the pipe, and reads the pipe in event's loop; null, with
    // a message in error, when that fails.
    static std::unique_ptr<ImporterLog> open(const std::string& path, sd_event* event,
                                             std::string& error);
    ~ImporterLog();
    ImporterLog(const ImporterLog&) = delete;
    ImporterLog& operator=(const ImporterLog&) = delete;

    const std::string& path() const { return path_; }
    // The pipe's write end, for the importers' standard error (each child gets its own copy).
    int writeEnd() const { return writeEnd_.get(); }
    // Appends a line of the host's own.
    void note(const std::string& line);
    // Reads what the pipe holds now and writes it out.
    void drain();

  private:
    ImporterLog(std::string path) : path_(std::move(path)) {}
    static int onReadable(sd_event_source* source, int fd, std::uint32_t events, void* userdata);
    void append(const char* bytes, std::size_t size);
    void writeLine(const std::string& line);
    bool reopen();

    const std::string path_;
    platform::FileDescriptor file_;
    platform::FileDescriptor readEnd_;
    platform::FileDescriptor writeEnd_;
    platform::SdEventSourcePtr source_;
    off_t size_ = 0;
    std::string partial_;  // a line begun, not yet ended
};

}  // namespace reelkeep
