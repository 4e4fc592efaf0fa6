/*
 * Builds the hash text from a file's size and checksum, and checks the form of such texts. ofFile
 * opens, tests and reads through one descriptor, so the checks hold for the very file that is
 * read; any failure gives an empty string instead of a partial hash.
 */
#include "Host/Duplicates/ContentHash.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

namespace reelkeep {

namespace {

constexpr const char* kPrefix = "ends-sha256:";

struct ChecksumFree {
    void operator()(GChecksum* checksum) const { g_checksum_free(checksum); }
};

// Closes the descriptor on every return path of ofFile, the early ones included.
struct FileCloser {
    int fd;
    ~FileCloser() {
        if (fd >= 0) ::close(fd);
    }
};

// Reads exactly size bytes at offset into buffer; false on an error or an early end.
bool readAt(int fd, std::vector<std::uint8_t>& buffer, std::uint64_t offset, std::size_t size) {
    buffer.resize(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got =
            ::pread(fd, buffer.data() + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        // Zero means the file ends sooner than asked, as when it shrank after fstat.
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

std::string ContentHash::ofFile(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; S_ISREG then turns it
    // away.
    const FileCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
    struct stat info {};
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return {};
    const auto size = static_cast<std::uint64_t>(info.st_size);
    std::unique_ptr<GChecksum, ChecksumFree> checksum(g_checksum_new(G_CHECKSUM_SHA256));
    std::vector<std::uint8_t> buffer;
    // The first MiB, then the last MiB that the first did not cover (all of a file of less than
    // 2 MiB counts, once).
    const std::size_t head = static_cast<std::size_t>(std::min(size, kEndBytes));
    if (!readAt(file.fd, buffer, 0, head)) return {};
    g_checksum_update(checksum.get(), buffer.data(), static_cast<gssize>(buffer.size()));
    // 1.5 MiB leaves a tail of 0.5 MiB at offset 1 MiB; 5 MiB reads the last MiB at offset 4 MiB.
    // An empty file reads nothing and still gets a hash.
    if (size > head) {
        const std::size_t tail = static_cast<std::size_t>(std::min(size - head, kEndBytes));
        if (!readAt(file.fd, buffer, size - tail, tail)) return {};
        g_checksum_update(checksum.get(), buffer.data(), static_cast<gssize>(buffer.size()));
    }
    // The checksum owns the hex string, so it is copied here before the checksum is freed.
    return std::string(kPrefix) + std::to_string(size) + ":" +
           g_checksum_get_string(checksum.get());
}

bool ContentHash::isContentHash(const std::string& text) {
    const std::string prefix = kPrefix;
    if (text.rfind(prefix, 0) != 0) return false;
    const auto colon = text.find(':', prefix.size());
    // The size needs at least one digit.
    if (colon == std::string::npos || colon == prefix.size()) return false;
    for (std::size_t i = prefix.size(); i < colon; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    const std::string hex = text.substr(colon + 1);
    return hex.size() == 64 && hex.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace reelkeep
