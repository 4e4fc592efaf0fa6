// VideoFileFinder: the video files that a list of command-line paths stands for.
//
// A path that names a file is taken as it stands, whatever its name. A folder is searched
// recursively for files whose extension is a video extension (letter case ignored). The search
// skips hidden entries (names beginning with "."), and does not follow symbolic links to
// folders, so it cannot run in circles; a symbolic link to a file counts as that file and comes
// out as the path it leads to (every link on the way resolved). Each folder's files come sorted
// by path, the paths given keep their order, and a file reached twice (by its path, by links, by
// hard links) is listed once. Paths come out absolute and without "." or ".." components.
//
// Threads: stateless; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace reelkeep {

class VideoFileFinder {
  public:
    struct Result {
        std::vector<std::string> files;
        // Paths given that are missing or neither a file nor a folder: the run cannot go on.
        std::vector<std::string> errors;
        // Folders inside the search that could not be read: they are left out.
        std::vector<std::string> warnings;
    };

    static Result find(const std::vector<std::string>& paths);

    // True when the file name's extension is one of the video extensions, in any letter case.
    static bool hasVideoExtension(std::string_view fileName);
};

}  // namespace reelkeep
