/*
 * Puts the bytes into a temporary file made in the destination's folder and renames it over the
 * destination once the mode, the writes and the close have all succeeded. A failure after the
 * temporary exists unlinks it, and errors travel in errno until they become the caller's message.
 */
#include "Thumbnailer/classes/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace reelkeep {

namespace {

// umask can be read only by setting it, so the old mask is put back at once. A mask of 022 gives
// 0644.
mode_t newFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

bool OutputFile::write(const std::string& path, std::span<const std::uint8_t> bytes,
                       std::string* why) {
    const auto fail = [&](const std::string& what) {
        if (why) *why = what + ": " + std::strerror(errno);
        return false;
    };
    if (path.empty() || path.back() == '/') {
        errno = EISDIR;
        return fail("cannot write " + path);
    }
    // A name of our own beside the destination, hidden, unique by mkstemp.
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temporary = folder + "." + name + ".XXXXXX";
    std::vector<char> buffer(temporary.begin(), temporary.end());
    buffer.push_back('\0');
    const int descriptor = mkostemp(buffer.data(), O_CLOEXEC);
    if (descriptor < 0) return fail("cannot write in the folder of " + path);
    temporary.assign(buffer.data());

    // mkostemp creates the file with mode 0600, which the rename would carry over to the
    // destination.
    bool written = fchmod(descriptor, newFileMode()) == 0;
    // write may take fewer bytes than offered, so done advances by what was taken; EINTR retries
    // the same range.
    for (std::size_t done = 0; written && done < bytes.size();) {
        const ssize_t n = ::write(descriptor, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            written = false;
        else
            done += static_cast<std::size_t>(n);
    }
    const int saved = errno;
    if (close(descriptor) != 0 && written) written = false;
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        // unlink can change errno, which fail reads for its message.
        const int error = written ? errno : saved;
        unlink(temporary.c_str());
        errno = error;
        return fail("cannot write " + path);
    }
    return true;
}

}  // namespace reelkeep
