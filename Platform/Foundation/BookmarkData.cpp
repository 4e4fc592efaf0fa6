#include "Platform/Foundation/BookmarkData.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Platform/Foundation/BinaryPropertyList.h"
#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/ProcessInfo.h"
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

// resolveAll shares the first steps among at most kMostThreads threads, each taking at least
// kBookmarksPerThread bookmarks (fewer are not worth a thread).
constexpr std::size_t kMostThreads = 8;
constexpr std::size_t kBookmarksPerThread = 2000;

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

// One bookmark of a batch on its way through resolution.
struct Pending {
    std::string path;  // the stored path
    Stamp wanted;
    Budget budget;
    std::optional<BookmarkData::Resolution> result;
    bool searching = false;  // waits for the search of step 4
};

// The search of step 4 for every bookmark of a batch that needs one, in one shared walk: every
// entry read is compared with all the bookmarks still sought, and a folder read once is not read
// again. Each bookmark's search covers the folders it would cover alone, in the same order and
// within its own budget; a folder already read costs it its entries, but no reading.
class SharedSearch {
  public:
    explicit SharedSearch(std::vector<Pending>& pending) : pending_(pending) {
        for (std::size_t i = 0; i < pending_.size(); ++i) {
            if (!pending_[i].searching) continue;
            sought_[key(pending_[i].wanted.identity)].push_back(i);
            inodes_.insert(pending_[i].wanted.identity.inode);
        }
    }

    void run() {
        for (Pending& one : pending_) {
            if (!one.searching || one.result) continue;
            std::string root = parentOf(one.path);
            while (root != "/" && !identityAt(root, false)) root = parentOf(root);
            std::string searched;
            while (one.budget.left > 0 && !one.result) {
                const auto rootIdentity = identityAt(root, false);
                if (!rootIdentity || rootIdentity->device != one.wanted.identity.device) break;
                searchBelow(root, searched, one);
                if (root == "/") break;
                searched = root;
                root = parentOf(root);
            }
        }
    }

  private:
    // What one folder held, once read whole: how many entries, and its folders on its device.
    struct Read {
        std::size_t entries = 0;
        std::vector<std::string> folders;
    };

    static std::pair<std::uint64_t, std::uint64_t> key(const BookmarkData::Identity& identity) {
        return {identity.device, identity.inode};
    }

    // Breadth-first below root for one's object, skipping the subtree at skip (already searched)
    // and every other device.
    void searchBelow(const std::string& root, const std::string& skip, Pending& one) {
        std::deque<std::string> folders{root};
        while (!folders.empty() && one.budget.left > 0 && !one.result) {
            const std::string folder = std::move(folders.front());
            folders.pop_front();
            const Read* read = readFolder(folder, one);
            if (!read) continue;
            for (const std::string& below : read->folders)
                if (below != skip) folders.push_back(below);
        }
    }

    // The folder's entries compared with every bookmark sought, or what an earlier reading found;
    // null when it cannot be read or one's budget ended within it.
    const Read* readFolder(const std::string& folder, Pending& one) {
        if (const auto known = read_.find(folder); known != read_.end()) {
            const std::size_t entries = known->second.entries;
            if (entries > one.budget.left) {
                one.budget.visited += one.budget.left;
                one.budget.left = 0;
                return nullptr;
            }
            one.budget.left -= entries;
            one.budget.visited += entries;
            return &known->second;
        }
        DirPtr dir(opendir(folder.c_str()));
        if (!dir) return nullptr;
        const int fd = dirfd(dir.get());
        Read read;
        while (dirent* entry = readdir(dir.get())) {
            if (isDotOrDotDot(entry->d_name)) continue;
            if (!one.budget.take()) return nullptr;  // not read whole: not kept
            ++read.entries;
            const bool sought = inodes_.count(static_cast<std::uint64_t>(entry->d_ino)) != 0;
            if (!sought && entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
            struct stat info {};
            if (fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
            const std::string path = joined(folder, entry->d_name);
            const auto wanted = sought_.find(
                {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)});
            if (wanted != sought_.end()) {
                const auto found = stampAt(fd, entry->d_name, false);
                for (const std::size_t index : wanted->second) {
                    Pending& other = pending_[index];
                    if (other.result || !found || !other.wanted.matches(*found)) continue;
                    other.result = BookmarkData::Resolution{path, other.wanted.identity, 0, true};
                }
                continue;
            }
            if (S_ISDIR(info.st_mode) &&
                static_cast<std::uint64_t>(info.st_dev) == one.wanted.identity.device)
                read.folders.push_back(path);
        }
        return &(read_[folder] = std::move(read));
    }

    std::vector<Pending>& pending_;
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::vector<std::size_t>> sought_;
    std::unordered_set<std::uint64_t> inodes_;
    std::unordered_map<std::string, Read> read_;
};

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

namespace {

// The stored path and stamp of bookmark data; false for bytes that are not bookmark data.
bool readBookmark(const Bytes& data, std::string& path, Stamp& stamp) {
    // Read in place: a catalogue resolves every element's bookmark when it opens.
    BinaryPropertyList list;
    if (!list.read(data.data(), data.size()) ||
        list.type(list.top()) != BinaryPropertyList::Type::Dictionary)
        return false;
    auto valueForKey = [&](std::string_view key) {
        return list.scalar(list.valueForKey(list.top(), key));
    };
    const Value pathValue = valueForKey("path");
    const Value device = valueForKey("device");
    const Value inode = valueForKey("inode");
    if (!pathValue.isString() || device.kind() != Value::Kind::Integer ||
        inode.kind() != Value::Kind::Integer)
        return false;
    path = pathValue.stringValue();
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return false;
    const Value birth = valueForKey("birth");
    stamp = Stamp{{device.unsignedLongLongValue(), inode.unsignedLongLongValue()}, std::nullopt};
    if (birth.kind() == Value::Kind::Integer) stamp.birth = birth.longLongValue();
    return true;
}

}  // namespace

std::optional<BookmarkData::Identity> BookmarkData::recordedIdentity(const Bytes& data) {
    std::string path;
    Stamp stamp;
    if (!readBookmark(data, path, stamp)) return std::nullopt;
    return stamp.identity;
}

bool BookmarkData::isObjectAtPath(const Bytes& data, const std::string& path) {
    std::string stored;
    Stamp wanted;
    if (path.find('\0') != std::string::npos || !readBookmark(data, stored, wanted)) return false;
    const auto here = stampAt(AT_FDCWD, path.c_str(), true);
    return here && wanted.matches(*here);
}

bool BookmarkData::isObject(const Bytes& data, const Identity& identity,
                            std::optional<std::int64_t> birth) {
    std::string stored;
    Stamp wanted;
    return readBookmark(data, stored, wanted) && wanted.matches(Stamp{identity, birth});
}

std::optional<BookmarkData::Resolution> BookmarkData::resolve(const Bytes& data) {
    return std::move(resolveAll({&data}).front());
}

std::vector<std::optional<BookmarkData::Resolution>> BookmarkData::resolveAll(
    const std::vector<const Bytes*>& data) {
    std::vector<Pending> pending(data.size());
    // Steps 1 to 3 look at each bookmark's own path and folder alone: a catalogue's every
    // element at once is shared among a few threads.
    auto firstSteps = [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            Pending& one = pending[i];
            if (!data[i] || !readBookmark(*data[i], one.path, one.wanted)) continue;

            // 1. Still where it was.
            const auto here = stampAt(AT_FDCWD, one.path.c_str(), true);
            if (here && one.wanted.matches(*here)) {
                one.result = Resolution{one.path, one.wanted.identity, 0, true};
                continue;
            }
            // 2. Renamed in its own folder.
            if (auto found = findInFolder(parentOf(one.path), one.wanted, one.budget)) {
                one.result = Resolution{*found, one.wanted.identity, 0, true};
                continue;
            }
            // 3. Something else stands at the stored path now (the file was replaced).
            if (here) {
                one.result = Resolution{one.path, here->identity, 0, false};
                continue;
            }
            // 4. Moved within the same file system: searched for below, with the others.
            one.searching = true;
        }
    };
    const std::size_t threads = std::clamp<std::size_t>(
        data.size() / kBookmarksPerThread, 1,
        std::clamp<std::size_t>(ProcessInfo::activeProcessorCount(), 1, kMostThreads));
    std::vector<std::thread> workers;
    const std::size_t share = (data.size() + threads - 1) / threads;
    for (std::size_t t = 1; t < threads; ++t)
        workers.emplace_back(firstSteps, t * share, std::min(data.size(), (t + 1) * share));
    firstSteps(0, std::min(data.size(), share));
    for (auto& worker : workers) worker.join();
    const bool anySearch = std::any_of(pending.begin(), pending.end(),
                                       [](const Pending& one) { return one.searching; });
    if (anySearch) SharedSearch(pending).run();

    std::vector<std::optional<Resolution>> results;
    results.reserve(pending.size());
    for (Pending& one : pending) {
        if (one.result) one.result->entriesVisited = one.budget.visited;
        results.push_back(std::move(one.result));
    }
    return results;
}

}  // namespace reelkeep::platform
