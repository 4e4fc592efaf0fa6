#include "Platform/Foundation/BookmarkData.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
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

std::optional<BookmarkData::Identity> identityAt(const std::string& path, bool followLinks) {
    struct stat info {};
    const int result = followLinks ? stat(path.c_str(), &info) : lstat(path.c_str(), &info);
    if (result != 0) return std::nullopt;
    return BookmarkData::Identity{static_cast<std::uint64_t>(info.st_dev),
                                  static_cast<std::uint64_t>(info.st_ino)};
}

std::string joined(const std::string& folder, const char* name) {
    return folder == "/" ? "/" + std::string(name) : folder + "/" + name;
}

std::string parentOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

// Breadth-first search below root for the object with the wanted identity, skipping the subtree
// at skip (already searched) and every other device. Counts visited entries into budget.
std::optional<std::string> searchBelow(const std::string& root, const std::string& skip,
                                       const BookmarkData::Identity& wanted, std::size_t& budget) {
    std::deque<std::string> folders{root};
    while (!folders.empty() && budget > 0) {
        const std::string folder = std::move(folders.front());
        folders.pop_front();
        DirPtr dir(opendir(folder.c_str()));
        if (!dir) continue;
        const int fd = dirfd(dir.get());
        while (dirent* entry = readdir(dir.get())) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            if (budget == 0) return std::nullopt;
            --budget;
            struct stat info {};
            if (fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (static_cast<std::uint64_t>(info.st_dev) != wanted.device) continue;
            const std::string path = joined(folder, entry->d_name);
            if (static_cast<std::uint64_t>(info.st_ino) == wanted.inode) return path;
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
    const auto identity = identityAt(normal, true);
    if (!identity) return std::nullopt;
    auto dictionary = Dictionary::make({
        {"path", Value(normal)},
        {"device", Value::unsignedInteger(identity->device)},
        {"inode", Value::unsignedInteger(identity->inode)},
    });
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
    const Identity wanted{device.unsignedLongLongValue(), inode.unsignedLongLongValue()};

    // 1. Still where it was.
    const auto here = identityAt(path, true);
    if (here && *here == wanted) return Resolution{path, wanted};

    // 2. Moved or renamed within the same file system: search outwards from its old folder.
    std::string root = parentOf(path);
    while (root != "/" && !identityAt(root, false)) root = parentOf(root);  // folder gone too
    std::size_t budget = kMaximumSearchEntries;
    std::string searched;
    while (budget > 0) {
        const auto rootIdentity = identityAt(root, false);
        if (!rootIdentity || rootIdentity->device != wanted.device) break;  // beyond the mount
        if (auto found = searchBelow(root, searched, wanted, budget)) {
            return Resolution{*found, wanted};
        }
        if (root == "/") break;
        searched = root;
        root = parentOf(root);
    }

    // 3. Something else stands at the stored path now (the file was replaced).
    if (here) return Resolution{path, *here};
    return std::nullopt;
}

}  // namespace reelkeep::platform
