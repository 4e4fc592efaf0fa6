/*
 * Turns a byte stream from a pipe into whole lines of a size-limited log file. The event loop
 * calls onReadable, which drains the pipe into append; append cuts the bytes into lines, noteLine
 * decides whether a line is news, and writeLine stores it, renaming a file that would grow too
 * large. The host's own lines go from note straight to writeLine. The watched paths, the
 * unfinished line and the byte count are shared without a lock.
 */
#include "Host/ImportRun/ImporterLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <systemd/sd-event.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ImporterCore/classes/ImporterMessageLog.h"

namespace reelkeep {

std::unique_ptr<ImporterLog> ImporterLog::open(const std::string& path, sd_event* event,
                                               std::string& error) {
    std::unique_ptr<ImporterLog> log(new ImporterLog(path));
    if (!log->reopen()) {
        error = "cannot write the importers' log " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        error = std::string("cannot make a pipe for the importers' log: ") + std::strerror(errno);
        return nullptr;
    }
    // The log owns both ends from here, so the early return below closes them. The read end is
    // made non-blocking because drain reads until the pipe is empty and would otherwise hang the
    // loop there.
    log->readEnd_.reset(ends[0]);
    log->writeEnd_.reset(ends[1]);
    ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    sd_event_source* source = nullptr;
    if (event && sd_event_add_io(event, &source, ends[0], EPOLLIN, &ImporterLog::onReadable,
                                 log.get()) < 0) {
        error = "cannot read the importers' log pipe";
        return nullptr;
    }
    log->source_.reset(source);
    return log;
}

// The source goes first, as it holds a bare pointer to this object. What the pipe still holds is
// then read, and a last line without its newline is written too.
ImporterLog::~ImporterLog() {
    source_.reset();
    writeEnd_.reset();
    drain();
    if (!partial_.empty()) writeLine(partial_ + "\n");
}

// file_ is replaced only once the new descriptor is open, so a failure leaves the earlier one in
// use. The size starts from what the file already holds, so an existing log counts towards the
// limit.
bool ImporterLog::reopen() {
    const int fd =
        ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    file_.reset(fd);
    struct stat info {};
    size_ = ::fstat(fd, &info) == 0 ? info.st_size : 0;
    return true;
}

int ImporterLog::onReadable(sd_event_source*, int, std::uint32_t, void* userdata) {
    static_cast<ImporterLog*>(userdata)->drain();
    // sd-event switches a source off when its handler returns a negative number.
    return 0;
}

void ImporterLog::drain() {
    if (!readEnd_.isOpen()) return;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(readEnd_.get(), buffer, sizeof buffer);
        if (got > 0) {
            append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        return;  // empty for now (EAGAIN), or every writer has gone
    }
}

void ImporterLog::note(const std::string& line) { writeLine(line + "\n"); }

// The path is kept in its escaped form, to match the start of a log line; watching a path twice
// keeps the notes it has.
void ImporterLog::watch(const std::string& path) {
    watched_.try_emplace(ImporterMessageLog::escaped(path));
}

ImporterLog::Notes ImporterLog::forget(const std::string& path) {
    const auto found = watched_.find(ImporterMessageLog::escaped(path));
    if (found == watched_.end()) return {};
    Notes notes = std::move(found->second);
    watched_.erase(found);
    return notes;
}

// With "/v/a: b.mp4" watched and the line "/v/a: b.mp4: ffprobe: no data", the prefix "/v/a"
// misses and the next one matches. The message is then "ffprobe: no data", and the text compared
// is "no data", whichever source said it.
bool ImporterLog::noteLine(const std::string& line) {
    if (watched_.empty()) return true;
    // The file is the shortest watched prefix that ": " ends (a name may hold ": " itself).
    for (std::size_t colon = line.find(": "); colon != std::string::npos;
         colon = line.find(": ", colon + 1)) {
        const auto found = watched_.find(line.substr(0, colon));
        if (found == watched_.end()) continue;
        std::string message = line.substr(colon + 2);
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
            message.pop_back();
        Notes& notes = found->second;
        const std::size_t textAt = message.find(": ");
        const std::string text = textAt == std::string::npos ? message : message.substr(textAt + 2);
        if (text == "could not be started" || text.rfind("ended by signal ", 0) == 0)
            notes.toolFailed = true;
        // Each kind once: the same text from another run of the tool says nothing new.
        const bool seen =
            std::any_of(notes.messages.begin(), notes.messages.end(), [&](const std::string& each) {
                const std::size_t at = each.find(": ");
                return (at == std::string::npos ? each : each.substr(at + 2)) == text;
            });
        if (!seen && notes.messages.size() < kMostNotes) notes.messages.push_back(message);
        return !seen;
    }
    return true;
}

void ImporterLog::append(const char* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        // One byte is left for the newline: a 5000-byte line keeps its first 4095 bytes and gets a
        // newline.
        if (partial_.size() < kLongestLine - 1) partial_ += bytes[i];
        if (bytes[i] != '\n') continue;
        if (partial_.back() != '\n') partial_ += '\n';
        // A file's message that an earlier line of it said already (the next run of the same
        // tool, the same failure of the next step) is not written again.
        if (noteLine(partial_)) writeLine(partial_);
        partial_.clear();
    }
}

void ImporterLog::writeLine(const std::string& line) {
    // At 1048500 bytes a 100-byte line would pass 1048576, so the file is renamed first. An empty
    // file is not renamed, however long the line.
    if (size_ + static_cast<off_t>(line.size()) > kRotateBytes && size_ > 0) {
        const std::string older = path_ + ".1";
        if (::rename(path_.c_str(), older.c_str()) == 0) reopen();
    }
    if (!file_.isOpen()) return;
    const ssize_t wrote = ::write(file_.get(), line.data(), line.size());
    if (wrote > 0) size_ += wrote;
}

}  // namespace reelkeep
