/*
 * Move assignment goes through reset(), which closes the descriptor held before the object takes
 * over the other one.
 */
#include "Platform/Process/FileDescriptor.h"

#include <unistd.h>

namespace reelkeep::platform {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
}

void FileDescriptor::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

}  // namespace reelkeep::platform
