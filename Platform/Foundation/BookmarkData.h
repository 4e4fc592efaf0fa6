// BookmarkData: a reference to a file that finds it again after it was renamed or moved.
//
// The bytes are a binary property list dictionary: "path" (the absolute path when made),
// "device" and "inode" (st_dev, st_ino of what the path led to, symbolic links followed), and,
// where the file system keeps one, "birth" (its creation time, seconds and nanoseconds since
// 1970 as one integer of nanoseconds). The birth time tells the bookmarked object from a later
// one that was given its freed inode number; data without it match by device and inode alone.
// Resolution never asks the user and never mounts anything, and tries the cheapest first:
//   1. the stored path, if the object there still has the stored identity;
//   2. else an entry with that identity in the stored path's own folder (a rename in place);
//   3. else the stored path, if anything exists there: a file replaced by a save, or a tool
//      replaced by a package upgrade, costs no search;
//   4. else, only when nothing exists at the stored path, a bounded search
//      (kMaximumSearchEntries entries at most, the stored device only, symbolic links not
//      followed) for the identity, below the stored path's folder and then widening one parent
//      at a time up to the mount point;
//   5. else nothing.
// Bytes that are not such a dictionary resolve to nothing.
//
// Threads: any thread; nothing is cached, every call looks at the file system afresh. resolveAll
// of thousands of bookmarks takes steps 1 to 3 on a few threads of its own, ended when it returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
        // Directory entries looked at on the way: 0 when the object stood at its path.
        std::size_t entriesVisited = 0;
        // Whether this is the bookmarked object itself (steps 1, 2 and 4), not merely what now
        // stands at the stored path (step 3). A command that moves, renames or trashes a
        // user's file acts only on the object itself.
        bool sameObject = true;
    };

    // Bookmark data for the object at path (made absolute); nothing when nothing is there.
    static std::optional<Bytes> create(const std::string& path);
    // Where the bookmarked object is now, and its identity; nothing when it cannot be found.
    static std::optional<Resolution> resolve(const Bytes& data);
    // Each of many bookmarks resolved as resolve does, at once: the searches of step 4 share
    // one walk, in which every entry read is compared with all the bookmarks still sought and no
    // folder is read twice, so that many gone files cost about what one costs. Each bookmark's
    // search covers what it would cover alone, within its own kMaximumSearchEntries. A null
    // pointer resolves to nothing. The results are in the order given.
    static std::vector<std::optional<Resolution>> resolveAll(const std::vector<const Bytes*>& data);

    // The identity the data record; nothing for bytes that are not bookmark data.
    static std::optional<Identity> recordedIdentity(const Bytes& data);
    // Whether the object at path (symbolic links followed) is the bookmarked object: the
    // recorded identity, and the recorded birth time where both are known. One look at path,
    // no search.
    static bool isObjectAtPath(const Bytes& data, const std::string& path);
    // The same for an object whose identity and birth time (nanoseconds since 1970; none where
    // unknown) were looked at already: no look at the file system.
    static bool isObject(const Bytes& data, const Identity& identity,
                         std::optional<std::int64_t> birth);
};

}  // namespace reelkeep::platform
