// FileAttributes: the attributes of a file-system object that the model and the importers read:
// its size, its creation and modification dates, and its identity (device and inode, with its
// birth time where the file system keeps one), of the object itself (a symbolic link is not
// followed).
//
// Where the file system keeps no creation date (no birth time), the modification date stands in
// for it.
//
// Threads: any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace reelkeep::platform {

class FileAttributes {
  public:
    // The attributes of the object at path; nothing when it cannot be read (gone, no access).
    static std::optional<FileAttributes> ofItemAtPath(const std::string& path);

    std::uint64_t size() const { return size_; }
    // Seconds since 2001-01-01 00:00:00 UTC.
    double creationDate() const { return creationDate_; }
    double modificationDate() const { return modificationDate_; }
    bool isDirectory() const { return directory_; }
    bool isRegularFile() const { return regular_; }
    bool isSymbolicLink() const { return link_; }
    // st_dev and st_ino.
    std::uint64_t device() const { return device_; }
    std::uint64_t inode() const { return inode_; }
    // The birth time in nanoseconds since 1970; none where the file system keeps none.
    std::optional<std::int64_t> birth() const { return birth_; }

  private:
    std::uint64_t size_ = 0;
    double creationDate_ = 0;
    double modificationDate_ = 0;
    bool directory_ = false;
    bool regular_ = false;
    bool link_ = false;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
    std::optional<std::int64_t> birth_;
};

}  // namespace reelkeep::platform
