// MediaLibrary: the container of one catalogue: its elements in four collections (the main
// collection, the trash, the unreadable files, the import queue), its playlists, the fields and
// keywords that users define, and the picture data of elements and playlists; and the
// operations on them: the trash, the import queue, playlists, fields and keywords.
//
// Every collection is a mutable Dictionary keyed by the identifier of what it holds (elements,
// playlists, fields, keywords as model objects; pictures as data). The owner may replace any of
// them whole, and then calls synchronize. A library has no archived form: its Document stores it.
//
// Membership, kept by every operation: an element is held by at most one of elements, error and
// trash, and queue may hold it besides or alone; the references of the built-in playlists "All
// Videos", "Trash", "Unreadable Files" and "Queue" follow elements, trash, error and queue; user
// collections name elements of the main collection only.
//
// Ownership: a Document owns its library (initWithDocument makes them a pair that stays alive as
// long as either is held, see Document.h); the library refers to it weakly, owns its collections,
// and what they hold refers back to it weakly. The notification centre is shared with the owner
// that hands it over. `dispatchedElement` is a slot the owner keeps its own bookkeeping in.
// Threads: `identifier` and `batch` may be read and set from any thread (whole values, under the
// library's lock); everything else is for one thread at a time, and the library starts none.
// Notifications are posted on the calling thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "Platform/Foundation/BookmarkData.h"
#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/Object.h"
#include "Platform/Foundation/Value.h"
#include "Shared/classes/MediaElement.h"

namespace reelkeep {

namespace platform {
class NotificationCenter;
class Predicate;
}  // namespace platform

class Document;
class MediaPlaylist;
class MediaUserField;
class MediaUserKeyword;

class MediaLibrary : public platform::Object, public std::enable_shared_from_this<MediaLibrary> {
  public:
    using Value = platform::Value;
    using Dictionary = platform::Dictionary;
    using Elements = std::vector<std::shared_ptr<MediaElement>>;
    using PredicatePtr = std::shared_ptr<const platform::Predicate>;

    // The user-info keys of the two notifications.
    static constexpr const char* LibraryIdentifierKey = "LibraryIdentifier";
    static constexpr const char* LibraryElementSetKey = "LibraryElementSet";
    static constexpr const char* LibraryElementKey = "LibraryElement";
    // Posted by queueElements and requeueElements: LibraryIdentifier, and under
    // LibraryElementSet an array of the elements that the call put into the queue, in order.
    static std::string LibraryDidQueueElementsNotification();
    // Posted by dequeueElementWithUpdatedElement: LibraryIdentifier, and under LibraryElement
    // the library's own element that left the queue.
    static std::string LibraryDidDequeueElementNotification();

    // A library record: a new identifier, then a new batch, ten empty collections, no document,
    // no playlists, no notification centre and no dispatched element.
    static std::shared_ptr<MediaLibrary> make();
    // The library of document: a record as make() gives, with the document and the centre that
    // its notifications go to (none are posted without one), and the five built-in playlists
    // "All Videos", "Trash", "Unreadable Files", "Queue" (collections) and "Last Import" (the
    // elements whose batch is the library's batch), made in this order. The document becomes
    // the library's owner (Document::library) and the pointer returned shares the ownership of
    // the document, so that holding either keeps both alive. Without a document the library is
    // owned by the pointer alone. A document has one library for its life: given a document
    // that has one, initWithDocument gives null (an owner replaces the members of the library it
    // has and calls synchronize).
    static std::shared_ptr<MediaLibrary> initWithDocument(
        const std::shared_ptr<Document>& document,
        std::shared_ptr<platform::NotificationCenter> notificationCenter);

    std::string className() const override { return "MediaLibrary"; }
    // A library has no archived form of its own; nothing is written.
    void encodeWithCoder(platform::KeyedArchiver&) const override {}

    // The members.
    std::shared_ptr<Document> document() const { return document_.lock(); }
    // Refers to document weakly and does not make it the owner: initWithDocument makes a
    // document's library.
    void setDocument(const std::shared_ptr<Document>& document) { document_ = document; }
    const std::shared_ptr<platform::NotificationCenter>& notificationCenter() const {
        return notificationCenter_;
    }
    void setNotificationCenter(std::shared_ptr<platform::NotificationCenter> center) {
        notificationCenter_ = std::move(center);
    }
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

    // Re-attaching: sets the library of every element (elements, trash, error, queue), playlist,
    // field and keyword to this library, then updateBookmarks. Changes nothing else.
    void synchronize();
    // Refreshes the path of every element of allElements from its bookmark (all resolved at once,
    // so that the searches for gone files share one walk): where the bookmark
    // leads now and that differs from `path`, `path` becomes it and the document is marked as
    // changed, once per change. An unresolvable bookmark leaves `path` as it is. True when a path
    // changed.
    bool updateBookmarks();

    // The element under identifier in elements, trash, error or queue, asked in this order; null
    // when none holds it.
    std::shared_ptr<MediaElement> elementWithIdentifier(std::string_view identifier) const;
    // Whether "All Videos", "Trash", "Unreadable Files" or "Queue" holds an element with this
    // element's identifier (a playlist the library lacks holds nothing).
    bool containsElement(const MediaElement& element) const;
    // The values of elements, queue, trash and error, in this order; an element that is also
    // queued stands twice.
    Elements allElements() const;
    // The file identity (MediaElement::resource) of every value of elements, trash, error and
    // queue, in this order; nothing for an element whose bookmark does not resolve. The bookmarks
    // are resolved together (BookmarkData::resolveAll).
    std::vector<std::optional<platform::BookmarkData::Identity>> allResources() const;
    // The elements of elements, error and queue, each once and none the trash holds, whose
    // files changed since they were read (MediaElement::fileChanged): each is the element of
    // the file now at its path, to be read again into it. A file at an element's path that is
    // the very file another element's bookmark records (moved back where that one stood) is
    // that other element's, not a change: one file, one element. Paths are taken as they stand
    // (updateBookmarks refreshes them). With among, only the elements it holds for are looked
    // at (a command that asks about a few files of a large library).
    Elements changedElements(const std::function<bool(const MediaElement&)>& among = nullptr) const;

    // The trash. trashElement moves the element into trash (and "Trash") and out of queue,
    // error, every user collection and elements, with their playlists. restoreElement moves a
    // trashed element from trash into elements, also when its error flag is set, into no user
    // collection, and leaves queue and error alone; an element the trash does not hold is left
    // as it is. Neither posts nor marks the document.
    void trashElement(const std::shared_ptr<MediaElement>& element);
    void restoreElement(const std::shared_ptr<MediaElement>& element);
    // Whether the trash holds an element.
    bool isTrashFull() const;
    // What becomes of the trashed elements' files when the trash is emptied.
    enum class TrashFiles { Keep, MoveToUserTrash };
    // What became of one trashed element's file when the trash was emptied with the files.
    struct TrashedFile {
        enum class Outcome {
            Moved,           // into the user's trash: the element is forgotten
            InTrashAlready,  // it lay in a trash already (an earlier emptying that was cut
                             // short): left there, the element forgotten
            NotFound,        // the bookmark finds nothing: the element is forgotten
            NotOwnFile,      // something else stands at the path (problem says what): kept
            Failed,          // the file could not go to the trash (error says why): kept
        };
        std::shared_ptr<MediaElement> element;
        Outcome outcome = Outcome::Moved;
        std::string path;  // where the file was, or the path looked at
        MediaElement::OwnFile::Problem problem = MediaElement::OwnFile::Problem::None;
        std::error_code error;
        // Whether the element stays in the trash.
        bool kept() const { return outcome == Outcome::NotOwnFile || outcome == Outcome::Failed; }
    };
    // Forgets the trashed elements with their thumbnails and storyboards (here and in the
    // document), then deletes the keywords no element uses. With Keep every trashed element
    // goes. With MoveToUserTrash (the bookmarks resolved together) each one's own file
    // (MediaElement::ownFile) goes to the user's trash first; a file that lies in a trash
    // already is never moved again. An element whose file could not go, or whose path holds
    // something other than its own file, stays in the trash, untouched, its file too. An
    // element also in queue stays there. Posts nothing and does not mark the document. The
    // outcome of every trashed element's file, in the trash's order; empty with Keep.
    std::vector<TrashedFile> emptyTrash(TrashFiles files);

    // Playlists.
    // A new playlist of the library with the given name, type (MediaPlaylistTypeUser for the
    // first form), predicate (null for a collection) and elements, stored in playlists. Names
    // and types are not checked.
    std::shared_ptr<MediaPlaylist> createPlaylistWithName(const Value& name,
                                                          const PredicatePtr& predicate,
                                                          const Elements& elements);
    std::shared_ptr<MediaPlaylist> createPlaylistWithName(const Value& name, const Value& type,
                                                          const PredicatePtr& predicate,
                                                          const Elements& elements);
    // Forgets the playlist's custom icon (removePlaylistIconWithIdentifier), then the playlist.
    // Built-in playlists are not refused.
    void removePlaylistWithIdentifier(const std::string& identifier);
    // Forgets the custom icon in icons and asks the document to forget its own.
    void removePlaylistIconWithIdentifier(const std::string& identifier);
    // The playlists entry, or null.
    std::shared_ptr<MediaPlaylist> playlistWithIdentifier(std::string_view identifier) const;
    // The last playlist of this type in the order of playlists, or null: a walk of every
    // playlist, by design of the model (no index by type).
    std::shared_ptr<MediaPlaylist> playlistWithType(std::string_view type) const;

    // The import queue.
    // refreshes every path (updateBookmarks), starts a new batch, and points "Last Import" at it.
    void beginImport();
    // Queues, in order, each element whose file (resource) none of the library's elements holds
    // at the start of the call, in any collection; an element whose bookmark does not resolve is
    // always queued. The elements are not changed. Posts the queue notification with the queued
    // ones, then marks the document, also when nothing was queued. Returns the queued ones.
    Elements queueElements(const Elements& elements);
    // Clears the tool and every asset bit of each element and queues it, leaving it where else it
    // is held; posts the queue notification with all of them, then marks the document. Returns
    // the elements given.
    Elements requeueElements(const Elements& elements);
    // Takes an importer's result in: when the library holds an element of that identifier, copies
    // the values of elementImportKeys from updated into it, files it (trash again when it is
    // trashed; else the unreadable files and out of the main collection and the user collections
    // when its error flag is set; else the main collection and out of the unreadable files), takes
    // it out of the queue, posts the dequeue notification with it, then marks the document.
    // Otherwise nothing happens.
    void dequeueElementWithUpdatedElement(const MediaElement& updated);
    // The element properties that a dequeue copies: the importers' results and the path.
    static std::vector<std::string> elementImportKeys();
    // The elements of queue, elements and trash, in this order, whose assets are not all made.
    Elements unprocessedElements() const;
    std::size_t queueCount() const;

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
    // The four element dictionaries, each followed by its built-in playlist.
    enum class Collection { Elements, Trash, Error, Queue };

    MediaLibrary() = default;
    // The values of elements, trash, error and queue, in that order, as one new array.
    std::shared_ptr<platform::Array> allCollectedElements() const;
    std::vector<std::shared_ptr<MediaUserField>> userFieldsSortedByName(bool removed) const;
    const std::shared_ptr<Dictionary>& dictionary(Collection collection) const;
    static std::string_view playlistType(Collection collection);
    // Stores the element in the collection and adds it to the collection's playlist; take
    // removes the identifier from both. Steps on a missing dictionary or playlist are skipped.
    void put(Collection collection, const std::shared_ptr<MediaElement>& element);
    void take(Collection collection, const std::string& identifier);
    // Moves one trashed element's own file to the user's trash, unless it lies in one already.
    static TrashedFile trashFile(
        const std::shared_ptr<MediaElement>& element,
        const std::optional<platform::BookmarkData::Resolution>& resolution);
    // Removes the element from every user collection.
    void removeFromUserCollections(const MediaElement& element);
    void post(const std::string& name, const char* key, Value value);
    void markChanged() const;

    // Guarded by mutex_.
    mutable std::mutex mutex_;
    Value identifier_;
    Value batch_;

    // Used from one thread at a time.
    std::weak_ptr<Document> document_;
    std::shared_ptr<platform::NotificationCenter> notificationCenter_;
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
