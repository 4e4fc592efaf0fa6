/*
 * Mounts a tmpfs that only this process and its children see: it enters a mount namespace, cuts
 * mount propagation, then mounts, in that order. Each step that fails ends the attempt with a
 * reason in error. The object exists only once the mount has succeeded, so its destructor has a
 * mount to detach.
 */
#include "tests/Catalogue/SmallFileSystem.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

namespace reelkeep::test {

namespace {

bool writeText(const char* path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    // Flushing here makes the kernel's refusal of a /proc write show in the result, not get lost
    // in the destructor.
    return static_cast<bool>(out.flush());
}

// A mount namespace of this process's own: directly as root, else inside a user namespace
// where this user keeps its id.
std::string enterMountNamespace() {
    if (::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0) return {};
    // Read before unshare: in a new user namespace without a mapping, both calls would give the
    // overflow id.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return std::string("cannot make a mount namespace: ") + std::strerror(errno);
    // The order matters: without privileges, the kernel refuses gid_map until setgroups is denied.
    // For uid 1000 the map reads "1000 1000 1", one id mapped to itself.
    if (!writeText("/proc/self/setgroups", "deny") ||
        !writeText("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !writeText("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
        return "cannot map this user into a user namespace";
    return {};
}

}  // namespace

std::unique_ptr<SmallFileSystem> SmallFileSystem::mount(const std::filesystem::path& folder,
                                                        std::size_t bytes, std::string& error) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    if (error = enterMountNamespace(); !error.empty()) return nullptr;
    // A new namespace can inherit shared propagation, and the tmpfs would then appear outside it
    // too.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        error = std::string("cannot make the mounts private: ") + std::strerror(errno);
        return nullptr;
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        error = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<SmallFileSystem>(new SmallFileSystem(folder));
}

SmallFileSystem::~SmallFileSystem() { ::umount2(folder_.c_str(), MNT_DETACH); }

bool SmallFileSystem::makeReadOnly() const {
    // A remount sets the flags anew, so nosuid and nodev are repeated to keep them.
    return ::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                   nullptr) == 0;
}

std::size_t SmallFileSystem::fill(const std::string& name) const {
    const int fd = ::open((folder_ / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    const std::vector<char> block(4096, 'x');
    std::size_t size = 0;
    for (;;) {
        const ssize_t wrote = ::write(fd, block.data(), block.size());
        // On a full disk the last write may be short; its bytes count, and the next write fails
        // and ends the loop.
        if (wrote <= 0) break;
        size += static_cast<std::size_t>(wrote);
    }
    ::close(fd);
    return size;
}

}  // namespace reelkeep::test
