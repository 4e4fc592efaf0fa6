// MediaLibrary: the container of one catalogue: its elements in four collections (the main
// collection, the trash, the unreadable files, the import queue), its playlists, the fields and
// keywords that users define, and the picture data of elements and playlists.
//
// Every collection is a mutable Dictionary keyed by the identifier of what it holds (elements,
// playlists, fields, keywords as model objects; pictures as data). The owner may replace any of
// them whole. A library has no archived form: its Document stores it.
//
// Ownership: held by std::shared_ptr, normally by its Document, which the library refers to
// weakly (see Document.h); the library owns its collections, and what they hold refers back to it
// weakly. `dispatchedElement` is a slot the owner keeps its own bookkeeping in.
// Threads: `identifier` and `batch` may be read and set from any thread (whole values, under the
// library's lock); everything else is for one thread at a time, and the library starts none.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/Object.h"
#include "Platform/Foundation/Value.h"

namespace reelkeep {

class Document;
class MediaElement;
class MediaUserField;
class MediaUserKeyword;

class MediaLibrary : public platform::Object, public std::enable_shared_from_this<MediaLibrary> {
  public:
    using Value = platform::Value;
    using Dictionary = platform::Dictionary;

    // A library record: a new identifier, then a new batch, ten empty collections, no document
    // and no dispatched element.
    static std::shared_ptr<MediaLibrary> make();

    std::string className() const override { return "MediaLibrary"; }
    // A library has no archived form of its own; nothing is written.
    void encodeWithCoder(platform::KeyedArchiver&) const override {}

    // The members.
    std::shared_ptr<Document> document() const { return document_.lock(); }
    void setDocument(const std::shared_ptr<Document>& document) { document_ = document; }
    Value identifier() const;
    void setIdentifier(const Value& identifier);
    Value batch() const;
    void setBatch(const Value& batch);
    const std::shared_ptr<Dictionary>& elements() const { return elements_; }
    void setElements(std::shared_ptr<Dictionary> elements) { elements_ = std::move(elements); }
    const std::shared_ptr<Dictionary>& trash() const { return trash_; }
    void setTrash(std::shared_ptr<Dictionary> trash) { trash_ = std::move(trash); }
    const std::shared_ptr<Dictionary>& error() const { return error_; }
    void setError(std::shared_ptr<Dictionary> error) { error_ = std::move(error); }
    const std::shared_ptr<Dictionary>& queue() const { return queue_; }
    void setQueue(std::shared_ptr<Dictionary> queue) { queue_ = std::move(queue); }
    const std::shared_ptr<Dictionary>& playlists() const { return playlists_; }
    void setPlaylists(std::shared_ptr<Dictionary> playlists) { playlists_ = std::move(playlists); }
    const std::shared_ptr<Dictionary>& userFields() const { return userFields_; }
    void setUserFields(std::shared_ptr<Dictionary> fields) { userFields_ = std::move(fields); }
    const std::shared_ptr<Dictionary>& userKeywords() const { return userKeywords_; }
    void setUserKeywords(std::shared_ptr<Dictionary> keywords) {
        userKeywords_ = std::move(keywords);
    }
    const std::shared_ptr<Dictionary>& icons() const { return icons_; }
    void setIcons(std::shared_ptr<Dictionary> icons) { icons_ = std::move(icons); }
    const std::shared_ptr<Dictionary>& thumbnails() const { return thumbnails_; }
    void setThumbnails(std::shared_ptr<Dictionary> thumbnails) {
        thumbnails_ = std::move(thumbnails);
    }
    const std::shared_ptr<Dictionary>& storyboards() const { return storyboards_; }
    void setStoryboards(std::shared_ptr<Dictionary> storyboards) {
        storyboards_ = std::move(storyboards);
    }
    const std::shared_ptr<MediaElement>& dispatchedElement() const { return dispatchedElement_; }
    void setDispatchedElement(std::shared_ptr<MediaElement> element) {
        dispatchedElement_ = std::move(element);
    }

    // Picture data. A setter stores the data under the identifier of the element or playlist (a
    // model object whose keyed "identifier" is its identifier), replacing what was there; the
    // data and the identifier must be present. A getter answers from the library's store, else
    // asks the document afresh every time without keeping its answer; absent when neither has
    // any (or there is no document).
    void setIconData(const Value& data, const platform::Object& playlist);
    Value iconDataForPlaylist(const platform::Object& playlist) const;
    void setThumbnailData(const Value& data, const MediaElement& element);
    Value thumbnailDataForElement(const MediaElement& element) const;
    void setStoryboardData(const Value& data, const MediaElement& element);
    Value storyboardDataForElement(const MediaElement& element) const;

    // A new random UUID in its 36-character upper-case text form.
    static std::string generateUUID();

    // User fields. Fields are never deleted, only marked removed (inactive).
    // The field named exactly name (case-sensitive), as it is (removed or not); else a new field
    // of that name, stored in userFields.
    std::shared_ptr<MediaUserField> createFieldWithName(const Value& name);
    // Marks every held field removed, then stores each given field under its identifier in the
    // given order, replacing the held object; a given field keeps its own removed flag (so only
    // a separate copy with the flag clear stays active). A field without identifier is skipped.
    void updateUserFields(const std::vector<std::shared_ptr<MediaUserField>>& fields);
    // The active (inactive) fields, sorted by name by character codes ("C" < "a" < "b").
    std::vector<std::shared_ptr<MediaUserField>> activeUserFields() const;
    std::vector<std::shared_ptr<MediaUserField>> inactiveUserFields() const;
    // The key paths by which elements can be searched: "name", then the identifiers of the
    // active fields in the order of activeUserFields.
    std::vector<std::string> elementSearchKeys() const;

    // Keywords.
    // The keyword named exactly name, else a new keyword of that name, stored in userKeywords.
    std::shared_ptr<MediaUserKeyword> createKeywordWithName(const Value& name);
    // The userKeywords entry, or null.
    std::shared_ptr<MediaUserKeyword> keywordWithIdentifier(std::string_view identifier) const;
    // Takes the keyword off every element of elements, trash, error and queue, then deletes it.
    void removeKeywordWithIdentifier(const std::string& identifier);
    // Deletes every keyword that no element of the four collections lists.
    void removeStaleKeywords();

  private:
    MediaLibrary() = default;
    // The values of elements, trash, error and queue, in that order, as one new array.
    std::shared_ptr<platform::Array> allCollectedElements() const;
    std::vector<std::shared_ptr<MediaUserField>> userFieldsSortedByName(bool removed) const;

    // Guarded by mutex_.
    mutable std::mutex mutex_;
    Value identifier_;
    Value batch_;

    // Used from one thread at a time.
    std::weak_ptr<Document> document_;
    std::shared_ptr<Dictionary> elements_;
    std::shared_ptr<Dictionary> trash_;
    std::shared_ptr<Dictionary> error_;
    std::shared_ptr<Dictionary> queue_;
    std::shared_ptr<Dictionary> playlists_;
    std::shared_ptr<Dictionary> userFields_;
    std::shared_ptr<Dictionary> userKeywords_;
    std::shared_ptr<Dictionary> icons_;
    std::shared_ptr<Dictionary> thumbnails_;
    std::shared_ptr<Dictionary> storyboards_;
    std::shared_ptr<MediaElement> dispatchedElement_;
};

}  // namespace reelkeep
