// DuplicatesCommand: `reelkeep duplicates`: the groups of elements that show the same video,
// and with --into a playlist of every duplicate but the one to keep.
//
// First it makes what the catalogue lacks (CatalogueFingerprinter: fingerprints of stored
// storyboards, content hashes of present files), saving as it goes; then it groups the chosen
// elements (DuplicateFinder) and prints the groups, as text or JSON. In each group the element
// to keep is the one with the largest picture (pixelsWide x pixelsHigh), then the largest file,
// then the one imported first; the others are its duplicates, an exact copy where its content
// hash equals another member's. Elements whose fingerprint is too sparse to compare (fewer than
// 8 pictures that are not black or flat) are listed as not compared; they are still grouped as
// exact copies.
//
// --into NAME adds the duplicates to the hand-filled playlist NAME (made when there is none);
// nothing is trashed or moved.
//
// Threads: the catalogue's thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Host/Status.h"

namespace reelkeep {

class Catalogue;
class MediaElement;
class MediaPlaylist;

class DuplicatesCommand {
  public:
    using ElementPtr = std::shared_ptr<MediaElement>;

    struct Group {
        ElementPtr keep;
        // The others, each with the identifier of the member it is an exact copy of ("" when it
        // is not one).
        std::vector<std::pair<ElementPtr, std::string>> duplicates;
    };
    struct Report {
        std::vector<Group> groups;
        std::vector<ElementPtr> notCompared;  // too few comparable pictures
        std::size_t compared = 0;             // elements looked at
        std::size_t withoutFingerprint = 0;   // no storyboard: by content only
    };

    // Makes what is missing, then groups the elements of the main collection that chosen
    // accepts. A failed save of the missing parts ends it with that status.
    static Status find(Catalogue& catalogue, const std::function<bool(const ElementPtr&)>& chosen,
                       Report* report);

    // The one of a group to keep, by the rule above.
    static ElementPtr keeper(const std::vector<ElementPtr>& members);

    // The report as text or as JSON.
    static void print(const Report& report, bool json, std::ostream& out);

    // Adds every duplicate of the report to into, or to a new hand-filled playlist named
    // intoName when into is null; marks the catalogue changed. The playlist.
    static std::shared_ptr<MediaPlaylist> collect(Catalogue& catalogue, const Report& report,
                                                  std::shared_ptr<MediaPlaylist> into,
                                                  const std::string& intoName);
};

}  // namespace reelkeep
