// MediaFile: one regular file opened for reading, shared by every demuxer of an asset. Reads
// name their offset (pread), so demuxers on several threads read it at once without sharing a
// position.
//
// Only regular files are opened: a FIFO, a device or a directory is refused at once (opening
// never blocks), so that nothing the host names can make a read wait without end.
//
// Ownership: the file descriptor is owned and closed with the object. Threads: any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace reelkeep {

class MediaFile {
  public:
    // The file at path; null when it is missing, unreadable or not a regular file.
    static std::shared_ptr<MediaFile> open(const std::string& path);

    MediaFile(const MediaFile&) = delete;
    MediaFile& operator=(const MediaFile&) = delete;
    ~MediaFile();

    const std::string& path() const { return path_; }
    // The size when opened, in bytes.
    std::int64_t size() const { return size_; }
    // Reads up to count bytes at offset into buffer: the number read, 0 at the end of the file,
    // or a negative errno value on failure.
    std::int64_t read(std::int64_t offset, std::uint8_t* buffer, std::size_t count) const;

  private:
    MediaFile(std::string path, int descriptor, std::int64_t size);

    // Constant after construction.
    const std::string path_;
    const int descriptor_;
    const std::int64_t size_;
};

}  // namespace reelkeep
