#include "Platform/Foundation/BookmarkData.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <system_error>

#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/PropertyList.h"

namespace reelkeep::platform {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// What a bookmark remembers of an object: its identity and, where known, its birth time.
struct Stamp {
    BookmarkData::Identity identity;
    std::optional<std::int64_t> birth;  // nanoseconds since 1970

    // The same object: the same identity, and the same birth where both are known.
    bool matches(const Stamp& other) const {
        return identity == other.identity && (!birth || !other.birth || *birth == *other.birth);
    }
};

std::optional<Stamp> stampAt(int folder, const char* path, bool followLinks) {
    struct statx info {};
    if (statx(folder, path, followLinks ? 0 : AT_SYMLINK_NOFOLLOW,
              STATX_TYPE | STATX_INO | STATX_BTIME, &info) != 0)
        return std::nullopt;
    Stamp stamp{{makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino}, std::nullopt};
    if (info.stx_mask & STATX_BTIME)
        stamp.birth = info.stx_btime.tv_sec * std::int64_t{1000000000} + info.stx_btime.tv_nsec;
    return stamp;
}

std::optional<BookmarkData::Identity> identityAt(const std::string& path, bool followLinks) {
    const auto stamp = stampAt(AT_FDCWD, path.c_str(), followLinks);
    if (!stamp) return std::nullopt;
    return stamp->identity;
}

std::string joined(const std::string& folder, const char* name) {
    return folder == "/" ? "/" + std::string(name) : folder + "/" + name;
}

std::string parentOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

// Counts what one resolution looks at, and stops it at kMaximumSearchEntries.
struct Budget {
    std::size_t left = BookmarkData::kMaximumSearchEntries;
    std::size_t visited = 0;

    bool take() {
        if (left == 0) return false;
        --left;
        ++visited;
        return true;
    }
};

bool isDotOrDotDot(std::string_view name) { return name == "." || name == ".."; }

// Whether an entry can be the wanted object or a folder to search: readdir's inode number is
// st_ino for every file, also on overlayfs; for folders it may differ there, and a file system
// that does not report the type gives no such hint, so those get a closer look too.
bool worthALook(const dirent& entry, const Stamp& wanted) {
    return static_cast<std::uint64_t>(entry.d_ino) == wanted.identity.inode ||
           entry.d_type == DT_DIR || entry.d_type == DT_UNKNOWN;
}

// The entry of folder with the wanted identity, symbolic links not followed. Only the entries
// worth a look are asked for their identity, so a large folder of files costs about one read.
std::optional<std::string> findInFolder(const std::string& folder, const Stamp& wanted,
                                        Budget& budget) {
    DirPtr dir(opendir(folder.c_str()));
    if (!dir) return std::nullopt;
    const int fd = dirfd(dir.get());
    while (dirent* entry = readdir(dir.get())) {
        if (isDotOrDotDot(entry->d_name)) continue;
        if (!budget.take()) return std::nullopt;
        if (!worthALook(*entry, wanted)) continue;
        const auto found = stampAt(fd, entry->d_name, false);
        if (found && wanted.matches(*found)) return joined(folder, entry->d_name);
    }
    return std::nullopt;
}

// Breadth-first search below root for the object with the wanted identity, skipping the subtree
// at skip (already searched) and every other device.
std::optional<std::string> searchBelow(const std::string& root, const std::string& skip,
                                       const Stamp& wanted, Budget& budget) {
    std::deque<std::string> folders{root};
    while (!folders.empty() && budget.left > 0) {
        const std::string folder = std::move(folders.front());
        folders.pop_front();
        DirPtr dir(opendir(folder.c_str()));
        if (!dir) continue;
        const int fd = dirfd(dir.get());
        while (dirent* entry = readdir(dir.get())) {
            if (isDotOrDotDot(entry->d_name)) continue;
            if (!budget.take()) return std::nullopt;
            if (!worthALook(*entry, wanted)) continue;
            struct stat info {};
            if (fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (static_cast<std::uint64_t>(info.st_dev) != wanted.identity.device) continue;
            const std::string path = joined(folder, entry->d_name);
            if (static_cast<std::uint64_t>(info.st_ino) == wanted.identity.inode) {
                const auto found = stampAt(fd, entry->d_name, false);
                if (found && wanted.matches(*found)) return path;
                continue;
            }
            if (S_ISDIR(info.st_mode) && path != skip) folders.push_back(path);
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<Bytes> BookmarkData::create(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) return std::nullopt;
    std::string normal = absolute.lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    const auto stamp = stampAt(AT_FDCWD, normal.c_str(), true);
    if (!stamp) return std::nullopt;
    auto dictionary = Dictionary::make({
        {"path", Value(normal)},
        {"device", Value::unsignedInteger(stamp->identity.device)},
        {"inode", Value::unsignedInteger(stamp->identity.inode)},
    });
    if (stamp->birth) dictionary->setValue(Value::integer(*stamp->birth), "birth");
    Bytes bytes = PropertyList::writeBinary(Value(dictionary));
    if (bytes.empty()) return std::nullopt;
    return bytes;
}

std::optional<BookmarkData::Resolution> BookmarkData::resolve(const Bytes& data) {
    const auto dictionary = PropertyList::readBinary(data).dictionaryValue();
    if (!dictionary) return std::nullopt;
    const Value pathValue = dictionary->valueForKey("path");
    const Value device = dictionary->valueForKey("device");
    const Value inode = dictionary->valueForKey("inode");
    if (!pathValue.isString() || device.kind() != Value::Kind::Integer ||
        inode.kind() != Value::Kind::Integer)
        return std::nullopt;
    const std::string& path = pathValue.stringValue();
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
        return std::nullopt;
    const Value birth = dictionary->valueForKey("birth");
    Stamp wanted{{device.unsignedLongLongValue(), inode.unsignedLongLongValue()}, std::nullopt};
    if (birth.kind() == Value::Kind::Integer) wanted.birth = birth.longLongValue();

    // 1. Still where it was.
    const auto here = stampAt(AT_FDCWD, path.c_str(), true);
    if (here && wanted.matches(*here)) return Resolution{path, wanted.identity, 0};

    // 2. Renamed in its own folder.
    Budget budget;
    const std::string folder = parentOf(path);
    if (auto found = findInFolder(folder, wanted, budget))
        return Resolution{*found, wanted.identity, budget.visited};

    // 3. Something else stands at the stored path now (the file was replaced).
    if (here) return Resolution{path, here->identity, budget.visited};

    // 4. Moved within the same file system: search outwards from its old folder.
    std::string root = folder;
    while (root != "/" && !identityAt(root, false)) root = parentOf(root);  // folder gone too
    std::string searched;
    while (budget.left > 0) {
        const auto rootIdentity = identityAt(root, false);
        if (!rootIdentity || rootIdentity->device != wanted.identity.device)
            break;  // beyond the mount
        if (auto found = searchBelow(root, searched, wanted, budget))
            return Resolution{*found, wanted.identity, budget.visited};
        if (root == "/") break;
        searched = root;
        root = parentOf(root);
    }
    return std::nullopt;
}

}  // namespace reelkeep::platform
