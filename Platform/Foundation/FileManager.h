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
    // Fails, changing nothing, when it cannot: no_such_file_or_directory when nothing is there,
    // read_only_file_system, permission_denied, not_supported when the file's mount has no
    // trash and none can be made, io_error otherwise.
    [[nodiscard]] static std::error_code trashItemAtPath(const std::string& path);

    // Whether the object at path lies inside a trash: the home trash ($XDG_DATA_HOME/Trash, as
    // gio finds it) or the trash at the top of a mount (.Trash-UID, or .Trash/UID, for any
    // user). Its folder is taken with symbolic links resolved; the object itself is not
    // followed. A file there must never be trashed again: its .trashinfo would lose it.
    static bool isInTrash(const std::string& path);
};

}  // namespace reelkeep::platform
