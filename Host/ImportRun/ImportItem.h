// ImportItem: what a run knows of one input file: where it is, the NAME of its pictures, the
// newest state of its element as the importer delivered it, and which pictures were written.
//
// Threads: a plain record; main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace reelkeep {

class MediaElement;

struct ImportItem {
    std::string path;                       // absolute, as found
    std::string name;                       // NAME of the picture files in the output folder
    std::string identifier;                 // the element's identifier, to match deliveries
    std::shared_ptr<MediaElement> element;  // the element sent, then each delivered state
    std::optional<std::string> thumbnail;   // file name written, if any
    std::optional<std::string> storyboard;  // file name written, if any
    bool done = false;  // its storyboard came, or a delivery with the error flag
};

}  // namespace reelkeep
