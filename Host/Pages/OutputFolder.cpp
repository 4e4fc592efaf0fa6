/*
 * Creates and opens one folder, then checks for and writes files in it by plain name. open() keeps
 * a descriptor of the folder, and contains() and writeFile() work relative to it, so they stay
 * with the same folder even if its path is renamed; path_ serves the messages. writeFile() fills a
 * temporary file and renames it over the target, and returns an empty string on success or else
 * the error text.
 */
#include "Host/Pages/OutputFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace reelkeep {

using platform::FileDescriptor;

namespace {

constexpr mode_t kFileMode = 0644;  // narrowed by the user's umask

}  // namespace

bool OutputFolder::isPlainName(std::string_view name) {
    // A null character is refused because c_str() would end the name there and address another
    // file.
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

bool OutputFolder::contains(std::string_view name) const {
    if (!isPlainName(name)) return false;
    struct stat info {};
    // A symbolic link is examined itself, not its target, so links, like directories, count as not
    // contained. A failed lookup also gives false.
    return ::fstatat(folder_.get(), std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(info.st_mode);
}

std::unique_ptr<OutputFolder> OutputFolder::open(const std::string& path, std::string& error) {
    std::error_code made;
    std::filesystem::create_directories(path, made);
    if (made) {
        error = "cannot make the output folder " + path + ": " + made.message();
        return nullptr;
    }
    // O_DIRECTORY makes the open fail on anything but a directory.
    FileDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isOpen()) {
        error = "cannot open the output folder " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<OutputFolder>(new OutputFolder(path, std::move(folder)));
}

std::string OutputFolder::writeFile(std::string_view name, const std::vector<std::uint8_t>& bytes) {
    if (!isPlainName(name)) return "refused to write a file named '" + std::string(name) + "'";
    const std::string target(name);
    std::string temporary;
    FileDescriptor file;
    // O_EXCL refuses a name that exists, such as a leftover of an earlier process with the same
    // id; the loop then tries the next count. Any other error ends it.
    while (!file.isOpen()) {
        temporary = ".reelkeep-" + std::to_string(::getpid()) + "-" +
                    std::to_string(++temporaryCount_) + ".tmp";
        file.reset(::openat(folder_.get(), temporary.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode));
        if (!file.isOpen() && errno != EEXIST)
            return "cannot write " + target + " in " + path_ + ": " + std::strerror(errno);
    }
    // Says what failed, with errno's text, and removes the temporary file.
    auto fail = [&](const char* what) {
        // The message is built first, because the calls below may change errno.
        const std::string message = std::string("cannot ") + what + " " + target + " in " + path_ +
                                    ": " + std::strerror(errno);
        file.reset();
        ::unlinkat(folder_.get(), temporary.c_str(), 0);
        return message;
    };
    std::size_t written = 0;
    while (written < bytes.size()) {
        // write may take fewer bytes than asked: after 400 of 1000, the next round offers the
        // remaining 600. An empty vector skips the loop and yields an empty file.
        const ssize_t count = ::write(file.get(), bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return fail("write");
        written += static_cast<std::size_t>(count);
    }
    // close reports the write errors of some file systems (NFS, a full disk).
    if (::close(file.release()) != 0) return fail("write");
    // Both names are in the same folder, so the rename replaces an existing target in one step and
    // readers see the old file or the complete new one.
    if (::renameat(folder_.get(), temporary.c_str(), folder_.get(), target.c_str()) != 0)
        return fail("replace");
    return {};
}

}  // namespace reelkeep
