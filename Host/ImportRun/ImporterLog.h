// ImporterLog: the importers' messages (their standard error, one line per tool message, each
// written whole), kept in a log file of bounded size beside the catalogue.
//
// The importers write into a pipe; the main loop reads it and appends whole lines to the log.
// When the log would grow past kRotateBytes it becomes LOG.1 (replacing an older one) and a new
// LOG is begun, so the two together never hold much more than twice that, however many files a
// run reads. A line longer than kLongestLine is cut there.
//
// The lines of the files it is told to watch are also kept, by file, until forgotten: the
// importers begin each line with the file it concerns ("<file>: <source>: <text>", see
// ImporterMessageLog), so a file's lines say why it could not be read, and whether a tool failed
// as a tool on it (it could not be started, or it ended by a signal) rather than on the file.
// Each kind of message goes into the log once per watched file: the same text from another run
// (ffprobe's second run, the storyboard after the thumbnail) is left out.
//
// Ownership: owns the pipe, the open log file and the loop's read source.
// Threads: main thread only (the loop's thread).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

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
    // What the lines of one file said: its distinct messages, the first kMostNotes of them, each
    // "<source>: <text>" (as "ffprobe, video streams: moov atom not found").
    static constexpr std::size_t kMostNotes = 4;
    struct Notes {
        std::vector<std::string> messages;
        bool toolFailed = false;
    };
    // Keeps the lines of the file at path (as the catalogue names it) from now on.
    void watch(const std::string& path);
    // The notes of a watched file (empty when there were no lines), and the end of the watch.
    Notes forget(const std::string& path);

    // Appends a line of the host's own.
    void note(const std::string& line);
    // Reads what the pipe holds now and writes it out.
    void drain();

  private:
    ImporterLog(std::string path) : path_(std::move(path)) {}
    static int onReadable(sd_event_source* source, int fd, std::uint32_t events, void* userdata);
    void append(const char* bytes, std::size_t size);
    void writeLine(const std::string& line);
    // Keeps what the line says of a watched file; false for a message the file's lines gave
    // before (each kind once), which is then not written.
    bool noteLine(const std::string& line);
    bool reopen();

    const std::string path_;
    platform::FileDescriptor file_;
    platform::FileDescriptor readEnd_;
    platform::FileDescriptor writeEnd_;
    platform::SdEventSourcePtr source_;
    off_t size_ = 0;
    std::string partial_;  // a line begun, not yet ended
    // The watched files, by their path as the importers write it.
    std::unordered_map<std::string, Notes> watched_;
};

}  // namespace reelkeep
