/*
 * One statx call on the object itself supplies every field, and any failure yields nothing instead
 * of partly filled attributes.
 */
#include "Platform/Foundation/FileAttributes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace reelkeep::platform {

namespace {

constexpr double kReferenceDateOffset = 978307200.0;  // 1970 to 2001, in seconds

// The nanoseconds become a fraction: 978307201 s and 500000000 ns give 1.5. Times before 2001 come
// out negative.
double referenceSeconds(const struct statx_timestamp& t) {
    return static_cast<double>(t.tv_sec) - kReferenceDateOffset + t.tv_nsec / 1e9;
}

}  // namespace

std::optional<FileAttributes> FileAttributes::ofItemAtPath(const std::string& path) {
    // c_str() ends at the first NUL, so a path holding one would be read as a different, shorter
    // path.
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    struct statx info {};
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME,
              &info) != 0)
        return std::nullopt;
    FileAttributes attributes;
    attributes.size_ = info.stx_size;
    attributes.modificationDate_ = referenceSeconds(info.stx_mtime);
    attributes.creationDate_ = (info.stx_mask & STATX_BTIME) ? referenceSeconds(info.stx_btime)
                                                             : attributes.modificationDate_;
    attributes.directory_ = S_ISDIR(info.stx_mode);
    attributes.regular_ = S_ISREG(info.stx_mode);
    attributes.link_ = S_ISLNK(info.stx_mode);
    attributes.device_ = makedev(info.stx_dev_major, info.stx_dev_minor);
    attributes.inode_ = info.stx_ino;
    // Kept as whole nanoseconds, since a double near 700000000 seconds moves in steps of about
    // 0.0000001.
    if (info.stx_mask & STATX_BTIME)
        attributes.birth_ =
            info.stx_btime.tv_sec * std::int64_t{1000000000} + info.stx_btime.tv_nsec;
    return attributes;
}

}  // namespace reelkeep::platform
