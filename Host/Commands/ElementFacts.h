// ElementFacts: what the catalogue's commands show of one element, as text and as JSON: its
// name, running time (through DurationFormatter), resolution, aspect ratio, codecs and status,
// and for `show` everything else the catalogue knows of it.
//
// status() never searches for a gone file again: opening the catalogue resolved every bookmark
// moments before (MediaLibrary::updateBookmarks, all at once), so a file that is not at its path
// now is missing; only for a file that is there does it ask the element. It looks at the file
// once, and that look also tells whether the file changed since it was read (a symbolic link
// costs a look more).
//
// Threads: stateless; the thread that uses the library.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "Host/Pages/PictureSize.h"
#include "Platform/Foundation/Value.h"

namespace reelkeep {

class MediaElement;
class MediaLibrary;

class ElementFacts {
  public:
    // What the listings tell of an element's file: one of the MediaStatus values (0 complete
    // ... 5 missing), and whether the file changed since it was read (MediaElement::fileChanged;
    // never for a missing one).
    struct FileStatus {
        std::int64_t status = 5;
        bool changed = false;
    };
    static FileStatus fileStatus(MediaElement& element);
    // The same for each of many elements, in their order, looked at on a few threads.
    static std::vector<FileStatus> fileStatuses(
        const std::vector<std::shared_ptr<MediaElement>>& elements);
    // fileStatus(element).status.
    static std::int64_t status(MediaElement& element);
    // "complete", "partial", "properties only", "pending", "unreadable", "missing".
    static std::string statusName(std::int64_t status);
    // What the listings show of the element's status: statusName(status), except that a file
    // that changed since it was read is "changed" whatever its status but missing, and an
    // element whose assets say complete but whose catalogue holds no thumbnail, no storyboard
    // or neither is "no thumbnail", "no storyboard" or "no pictures".
    static std::string statusName(MediaElement& element, MediaLibrary& library,
                                  const FileStatus& status);
    // Every name statusName gives.
    static const std::vector<std::string>& statusNames();
    // Whether the element has a picture size (a file with video); one without keeps no
    // storyboard (the FF importer draws black cells for it).
    static bool hasPictureSize(const MediaElement& element);
    // Whether the catalogue holds a thumbnail or a storyboard for the element (not empty; a
    // storyboard of an element without a picture size does not count), without reading the
    // pictures when the library's document is a Catalogue.
    static bool hasThumbnail(MediaElement& element, MediaLibrary& library);
    static bool hasStoryboard(MediaElement& element, MediaLibrary& library);
    // The resolution ("1920 x 1080") and aspect ratio ("16:9") as shown; "-" without a picture
    // size (the element's own keys give "0 x 0" and "0:0").
    static std::string shownResolution(MediaElement& element);
    static std::string shownAspectRatio(MediaElement& element);
    // The running time as clock text ("1:02:03"), "" when there is none.
    static std::string runningTime(const platform::Value& duration);
    // Where the library holds the element: "elements", "trash", "error" or "queue" (the first
    // of those that holds it, queue last).
    static std::string collection(const MediaLibrary& library, const MediaElement& element);

    // The picture's size as a player shows it (a phone video upright, an anamorphic one at its
    // display aspect): the size of the element's thumbnail when its pictures were made as
    // displayed; none otherwise, or without a thumbnail. The facts stay the stored frame's.
    static std::optional<PictureSize::Size> displaySize(MediaElement& element,
                                                        MediaLibrary& library);
    // "landscape", "portrait" or "square" for a size; "" for none.
    static std::string orientation(const std::optional<PictureSize::Size>& size);

    // The facts of a listing.
    static nlohmann::ordered_json summary(MediaElement& element, MediaLibrary& library);
    // Whether details looks at the pictures (reading them from the catalogue) to tell whether
    // there are any.
    enum class Pictures { Told, Left };
    // Everything: the summary, the file's facts, the displayed size (displayWidth, displayHeight,
    // orientation; null when unknown), dates, tool, why it could not be read (reason), keywords,
    // fields by name, playlists that hold it, and (Pictures::Told) whether it has a thumbnail and
    // a storyboard.
    // The names of the playlists that hold each element, by element identifier, found with one
    // look at every playlist's members.
    using Membership = std::unordered_map<std::string, std::vector<std::string>>;
    static Membership playlistsHolding(MediaLibrary& library);
    // With membership given, the playlists are taken from it (a listing of many elements);
    // otherwise every playlist is asked about this one element.
    static nlohmann::ordered_json details(MediaElement& element, MediaLibrary& library,
                                          Pictures pictures = Pictures::Told,
                                          const Membership* membership = nullptr);
};

}  // namespace reelkeep
