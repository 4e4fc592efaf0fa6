/*
 * Opens a regular file and serves positioned reads from its descriptor, which the object holds
 * from open until destruction.
 */
#include "ImporterAV/classes/MediaFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace reelkeep {

std::shared_ptr<MediaFile> MediaFile::open(const std::string& path) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below anyway.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (descriptor < 0) return nullptr;
    struct stat status {};
    // Checks the opened descriptor, not the path, so the answer concerns the very file that will
    // be read.
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return nullptr;
    }
    return std::shared_ptr<MediaFile>(new MediaFile(path, descriptor, status.st_size));
}

MediaFile::MediaFile(std::string path, int descriptor, std::int64_t size)
    : path_(std::move(path)), descriptor_(descriptor), size_(size) {}

MediaFile::~MediaFile() { ::close(descriptor_); }

std::int64_t MediaFile::read(std::int64_t offset, std::uint8_t* buffer, std::size_t count) const {
    for (;;) {
        const ssize_t n = pread(descriptor_, buffer, count, offset);
        if (n >= 0) return n;
        // A read interrupted by a signal is tried again; a short read is returned as it is, so
        // callers must continue from the new offset.
        if (errno != EINTR) return -errno;
    }
}

}  // namespace reelkeep
