// FileManager: the file-system operations of the model: whether something exists at a path,
// moving a file to a new path without ever replacing what is already there, and moving a file to
// the user's trash.
//
// Threads: stateless; any thread.
#pragma once

#include <string>
#include <system_error>

namespace reelkeep::platform {

class FileManager {
  public:
    // True when a file-system object (a folder too) exists at path, symbolic links followed: a
    // link whose target is gone does not count.
    static bool fileExistsAtPath(const std::string& path);

    // Moves (renames) the object at source to destination. Fails, changing nothing, when
    // something already exists at destination (std::errc::file_exists) or the move is not
    // possible; on success the object is at destination and nothing is at source. Both paths
    // must lie on the same file system.
    [[nodiscard]] static std::error_code moveItemAtPath(const std::string& source,
                                                        const std::string& destination);

    // Moves the object at path (a symbolic link itself, not what it leads to) into the user's
    // trash, the freedesktop.org way, through gio: the object into Trash/files and a .trashinfo
    // with its old place and the time into Trash/info, in the home trash ($XDG_DATA_HOME/Trash)
    // when it lies on the home folder's file system, else in the trash at the top of its own.
    // Fails, changing nothing, when it cannot.
    [[nodiscard]] static std::error_code trashItemAtPath(const std::string& path);
};

}  // namespace reelkeep::platform
