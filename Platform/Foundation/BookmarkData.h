// BookmarkData: a reference to a file that finds it again after it was renamed or moved.
//
// The bytes are a binary property list dictionary: "path" (the absolute path when made),
// "device" and "inode" (st_dev, st_ino of what the path led to, symbolic links followed), and,
// where the file system keeps one, "birth" (its creation time, seconds and nanoseconds since
// 1970 as one integer of nanoseconds). The birth time tells the bookmarked object from a later
// one that was given its freed inode number; data without it match by device and inode alone.
// Resolution never asks the user and never mounts anything:
//   1. the stored path, if the object there still has the stored device and inode;
//   2. else a bounded search (kMaximumSearchEntries entries at most, the stored device only,
//      symbolic links not followed) for that inode, starting in the stored path's folder and
//      widening one parent at a time up to the mount point;
//   3. else the stored path, if anything exists there (a file replaced by a save);
//   4. else nothing.
// Bytes that are not such a dictionary resolve to nothing.
//
// Threads: any thread; nothing is cached, every call looks at the file system afresh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Foundation/Value.h"

namespace reelkeep::platform {

class BookmarkData {
  public:
    // How many directory entries one resolution may visit in its search.
    static constexpr std::size_t kMaximumSearchEntries = 100000;

    // The identity of a file-system object: equal for the same object, different otherwise.
    struct Identity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        bool operator==(const Identity&) const = default;
    };

    struct Resolution {
        std::string path;
        Identity identity;
    };

    // Bookmark data for the object at path (made absolute); nothing when nothing is there.
    static std::optional<Bytes> create(const std::string& path);
    // Where the bookmarked object is now, and its identity; nothing when it cannot be found.
    static std::optional<Resolution> resolve(const Bytes& data);
};

}  // namespace reelkeep::platform
