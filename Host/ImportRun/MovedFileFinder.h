// MovedFileFinder: finds, among the files an import is about to take in, those that are an
// element's file moved to another disk: the element's file is gone, and a new file has its
// content hash (the element's checksum). Such an element is moved to the new path, keeping
// everything the user gave it (keywords, fields, playlists, pictures), and the file is not taken
// in as a new element. When several new files have the content of one missing element, or one
// new file that of several, nothing is moved for it: the files come in as new elements, and the
// finding names them all.
//
// A bookmark cannot follow a file copied elsewhere and deleted here, so this is the only way to
// find it; an element that went missing before it had a content hash cannot be found this way.
// Only files whose size equals a missing element's are read (2 MiB each).
//
// Threads: the library's thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace reelkeep {

class MediaElement;
class MediaLibrary;

class MovedFileFinder {
  public:
    struct Move {
        std::shared_ptr<MediaElement> element;
        std::string from;
        std::string to;
    };
    struct Ambiguity {
        std::vector<std::shared_ptr<MediaElement>> elements;  // the missing ones
        std::vector<std::string> files;                       // the new ones
    };
    struct Result {
        std::vector<Move> moves;
        std::vector<Ambiguity> ambiguities;
        // The candidates that are still to be taken in as new elements, in order.
        std::vector<std::shared_ptr<MediaElement>> remaining;
    };

    // Looks at candidates (new elements made for the files found, not yet queued): those whose
    // file the library holds already are left as they are (queueing skips them). Moves the
    // elements it finds (path and bookmark) and marks the library's document changed.
    static Result moveFound(MediaLibrary& library,
                            const std::vector<std::shared_ptr<MediaElement>>& candidates);
};

}  // namespace reelkeep
