// ElementView: an element as the catalogue's searches read it (--where, and the smart playlists
// the host lists): the element's own keys, and seven of the host's own. "status" and "fileExists"
// are as ElementFacts tells them, so that a gone file is not searched for again by every
// comparison; "statusName" is the status the listings show ("complete", "no pictures", ...);
// "keywords" is the list of the names of the element's keywords (`keywords CONTAINS[c]
// "family"`); "displayWidth", "displayHeight" and "orientation" are the picture's size as a
// player shows it (ElementFacts::displaySize), read once.
//
// members() is a playlist's elements as the host shows them: a smart playlist's rule is read
// through ElementView (the library's own evaluation reads the element alone), the rest as the
// playlist gives them.
//
// Ownership: shares the element; refers to the library, which must outlive the view.
// Threads: the thread that uses the library.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Host/Commands/ElementFacts.h"
#include "Host/Pages/PictureSize.h"
#include "Platform/Foundation/Object.h"
#include "Platform/Foundation/Predicate.h"

namespace reelkeep {

class MediaElement;
class MediaLibrary;
class MediaPlaylist;

class ElementView : public platform::Object {
  public:
    using ElementPtr = std::shared_ptr<MediaElement>;

    ElementView(ElementPtr element, MediaLibrary& library);

    // The keys a search may name besides the user fields, sorted.
    static const std::set<std::string, std::less<>>& keys();
    // The key paths a predicate reads, each once, in order.
    static std::vector<std::string> keyPaths(const platform::Predicate& predicate);

    // The elements for which predicate holds, in their order.
    static std::vector<ElementPtr> filter(const std::vector<ElementPtr>& elements,
                                          const platform::Predicate& predicate,
                                          MediaLibrary& library);
    static std::vector<ElementPtr> members(const MediaPlaylist& playlist, MediaLibrary& library);

    std::string className() const override;
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    platform::Value valueForKey(std::string_view key) const override;

  private:
    ElementPtr element_;
    MediaLibrary& library_;
    mutable std::optional<ElementFacts::FileStatus> status_;
    mutable std::optional<std::optional<PictureSize::Size>> displaySize_;
};

}  // namespace reelkeep
