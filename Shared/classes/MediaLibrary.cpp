/*
 * Keeps a catalogue of video files in four dictionaries from identifier to element (main, trash,
 * unreadable and queue), each mirrored by a playlist of its own type. put and take change a
 * dictionary and its playlist together, and the moves between collections are built from them;
 * emptyTrash edits both sides itself. An import runs through beginImport, then queueElements or
 * requeueElements, then one dequeueElementWithUpdatedElement per result, which files the element
 * by its outcome. Pictures are read from the library's own stores first and from the document
 * second. The mutex covers only the identifier and the batch.
 */
#include "Shared/classes/MediaLibrary.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <map>
#include <unordered_set>

#include "Platform/Events/Identifiers.h"
#include "Platform/Foundation/Array.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Predicate.h"
#include "Platform/Foundation/StringComparison.h"
#include "Platform/Foundation/UUID.h"
#include "Shared/classes/Document.h"
#include "Shared/classes/MediaElement.h"
#include "Shared/classes/MediaPlaylist.h"
#include "Shared/classes/MediaUserField.h"
#include "Shared/classes/MediaUserKeyword.h"

namespace reelkeep {

using platform::Array;
using platform::BookmarkData;
using platform::Dictionary;
using platform::Predicate;
using platform::Value;

namespace {

// The element properties that a dequeue takes over from an importer's result.
constexpr std::array<const char*, 15> kElementImportKeys = {
    "assets",     "tool",         "error",        "path",         "size",
    "duration",   "pixelsWide",   "pixelsHigh",   "frameRate",    "videoCodec",
    "audioCodec", "creationDate", "modifiedDate", "importedDate", "imageMetrics"};

// Lets queueElements keep file identities in an unordered set. Both numbers go in because an inode
// number is unique only within its device. Where integers hash to themselves, device 2 and inode 5
// give 2 * 31 + 5 = 67; overflow wraps, which does no harm in a hash.
struct IdentityHash {
    std::size_t operator()(const BookmarkData::Identity& identity) const {
        return std::hash<std::uint64_t>()(identity.device) * 31 +
               std::hash<std::uint64_t>()(identity.inode);
    }
};

// "Last Import": the elements of the given batch.
std::shared_ptr<const Predicate> batchPredicate(const Value& batch) {
    // The batch is fixed in the predicate when it is made, so a new batch needs a new predicate;
    // beginImport sets one.
    return Predicate::predicateWithFormat("batch == %@", {batch});
}

// Gives every record of the wanted class in the dictionary its library again; values of another
// class are passed over, and a missing dictionary is ignored.
template <class Record>
void attach(const std::shared_ptr<Dictionary>& dictionary,
            const std::shared_ptr<MediaLibrary>& library) {
    if (!dictionary) return;
    for (const auto& [key, value] : *dictionary)
        if (const auto record = value.template objectAs<Record>()) record->setLibrary(library);
}

// Goes through keyed access because playlists reach the icon methods as plain objects, whose class
// offers no identifier getter here.
std::string identifierOf(const platform::Object& object) {
    return object.valueForKey("identifier").stringValue();
}

// The store's entry under identifier, else what the document answers for it.
template <class Lookup>
Value storedOrDocument(const std::shared_ptr<Dictionary>& store, const std::string& identifier,
                       const std::shared_ptr<Document>& document, Lookup lookup) {
    // The store wins: the document is asked only when there is no store or no entry in it, so a
    // picture set in this library hides the one the document has.
    if (store) {
        Value stored = store->valueForKey(identifier);
        if (!stored.isAbsent()) return stored;
    }
    if (!document) return Value();
    // lookup is a pointer to a member function of Document, which lets icons, thumbnails and
    // storyboards share this one path.
    return ((*document).*lookup)(identifier);
}

// Stores picture data; absent data store nothing (the stores have no removal through this).
void store(const std::shared_ptr<Dictionary>& dictionary, const Value& data,
           const std::string& identifier) {
    if (dictionary && !data.isAbsent()) dictionary->setValue(data, identifier);
}

// The first value of dictionary whose "name" equals name exactly.
Value firstNamed(const std::shared_ptr<Dictionary>& dictionary, const Value& name) {
    if (!dictionary) return Value();
    // The name is passed as an argument and not pasted into the format, so quotes or predicate
    // words inside a name cannot change the test.
    const auto predicate = Predicate::predicateWithFormat("name == %@", {name});
    std::vector<Value> values;
    for (const auto& [key, value] : *dictionary) values.push_back(value);
    const auto matches = predicate->filteredArray(*Array::make(std::move(values)));
    return matches->at(0);
}

}  // namespace

// The host's identifier as prefix keeps notifications of different host applications apart;
// observers must build the name through this method and not spell it out.
std::string MediaLibrary::LibraryDidQueueElementsNotification() {
    return platform::hostApplicationIdentifier() + ".LibraryDidQueueElementsNotification";
}

std::string MediaLibrary::LibraryDidDequeueElementNotification() {
    return platform::hostApplicationIdentifier() + ".LibraryDidDequeueElementNotification";
}

// Gives a library with empty dictionaries but no document, notification centre or playlists. Until
// playlists are added, put and take change only the dictionaries, and containsElement answers
// false.
std::shared_ptr<MediaLibrary> MediaLibrary::make() {
    auto library = std::shared_ptr<MediaLibrary>(new MediaLibrary());
    library->setIdentifier(Value(generateUUID()));
    library->setBatch(Value(generateUUID()));
    library->elements_ = Dictionary::make();
    library->trash_ = Dictionary::make();
    library->error_ = Dictionary::make();
    library->queue_ = Dictionary::make();
    library->playlists_ = Dictionary::make();
    library->userKeywords_ = Dictionary::make();
    library->userFields_ = Dictionary::make();
    library->icons_ = Dictionary::make();
    library->thumbnails_ = Dictionary::make();
    library->storyboards_ = Dictionary::make();
    return library;
}

std::shared_ptr<MediaLibrary> MediaLibrary::initWithDocument(
    const std::shared_ptr<Document>& document,
    std::shared_ptr<platform::NotificationCenter> notificationCenter) {
    // A second library would end the first while its holders still point at it.
    if (document && document->library_) return nullptr;
    // The library must be owned by a shared pointer before any playlist is made, since
    // createPlaylistWithName calls shared_from_this.
    auto library = make();
    library->document_ = document;
    library->notificationCenter_ = std::move(notificationCenter);
    // These four types are the ones playlistType names, so each dictionary has its mirror before
    // the first element is put anywhere.
    for (const auto& [name, type] : {std::pair{"All Videos", MediaPlaylistTypeLibrary},
                                     std::pair{"Trash", MediaPlaylistTypeTrash},
                                     std::pair{"Unreadable Files", MediaPlaylistTypeError},
                                     std::pair{"Queue", MediaPlaylistTypeQueue}})
        library->createPlaylistWithName(Value(name), Value(type), nullptr, {});
    // The only playlist made here with a predicate: its content follows from the elements' batch,
    // so nothing has to add elements to it or take them out.
    library->createPlaylistWithName(Value("Last Import"), Value(MediaPlaylistTypeLastImport),
                                    batchPredicate(library->batch()), {});
    if (!document) return library;
    document->library_ = library;
    // The returned pointer points at the library but shares ownership of the document, so whoever
    // holds the library keeps the document alive too. The library itself lives through the
    // document's library_, set just above.
    return std::shared_ptr<MediaLibrary>(document, library.get());
}

// The value is copied out under the lock, so a reader on another thread cannot meet one that
// setIdentifier is just replacing. The batch accessors work the same way.
Value MediaLibrary::identifier() const {
    std::lock_guard lock(mutex_);
    return identifier_;
}

void MediaLibrary::setIdentifier(const Value& identifier) {
    std::lock_guard lock(mutex_);
    identifier_ = identifier;
}

Value MediaLibrary::batch() const {
    std::lock_guard lock(mutex_);
    return batch_;
}

void MediaLibrary::setBatch(const Value& batch) {
    std::lock_guard lock(mutex_);
    batch_ = batch;
}

// Absent data leave an earlier icon in place; to clear one, call removePlaylistIconWithIdentifier.
void MediaLibrary::setIconData(const Value& data, const platform::Object& playlist) {
    store(icons_, data, identifierOf(playlist));
}

Value MediaLibrary::iconDataForPlaylist(const platform::Object& playlist) const {
    return storedOrDocument(icons_, identifierOf(playlist), document(),
                            &Document::iconDataForPlaylistWithIdentifier);
}

// Filed under the element's identifier and not its path, so a picture survives renaming or moving
// the file. Absent data do not clear an earlier picture.
void MediaLibrary::setThumbnailData(const Value& data, const MediaElement& element) {
    store(thumbnails_, data, element.identifier().stringValue());
}

Value MediaLibrary::thumbnailDataForElement(const MediaElement& element) const {
    return storedOrDocument(thumbnails_, element.identifier().stringValue(), document(),
                            &Document::thumbnailDataForElementWithIdentifier);
}

void MediaLibrary::setStoryboardData(const Value& data, const MediaElement& element) {
    store(storyboards_, data, element.identifier().stringValue());
}

Value MediaLibrary::storyboardDataForElement(const MediaElement& element) const {
    return storedOrDocument(storyboards_, element.identifier().stringValue(), document(),
                            &Document::storyboardDataForElementWithIdentifier);
}

std::string MediaLibrary::generateUUID() { return platform::UUID::generate(); }

// Finds or creates: a second call with the same name returns the same field. The lookup does not
// regard the removed flag, so a field flagged as removed is found as well.
std::shared_ptr<MediaUserField> MediaLibrary::createFieldWithName(const Value& name) {
    if (auto found = firstNamed(userFields_, name).objectAs<MediaUserField>()) return found;
    auto field = MediaUserField::initWithLibrary(shared_from_this(), name);
    store(userFields_, Value(field), field->identifier().stringValue());
    return field;
}

// Fields are never deleted here. All held ones are flagged as removed first, then each given field
// takes the place of the one held under its identifier; a held field that was not given stays,
// flagged. Nothing clears a flag afterwards, so a given field counts as active or not by its own
// flag.
void MediaLibrary::updateUserFields(const std::vector<std::shared_ptr<MediaUserField>>& fields) {
    if (!userFields_) return;
    for (const auto& [key, value] : *userFields_)
        if (auto held = value.objectAs<MediaUserField>()) held->setRemoved(true);
    for (const auto& field : fields) {
        // A field without a string identifier has no key to be stored under and is skipped.
        if (!field || !field->identifier().isString()) continue;
        userFields_->setValue(Value(field), field->identifier().stringValue());
    }
}

std::vector<std::shared_ptr<MediaUserField>> MediaLibrary::userFieldsSortedByName(
    bool removed) const {
    std::vector<std::shared_ptr<MediaUserField>> result;
    if (userFields_)
        for (const auto& [key, value] : *userFields_)
            if (auto field = value.objectAs<MediaUserField>(); field && field->removed() == removed)
                result.push_back(std::move(field));
    // A stable sort, so fields whose names compare as equal keep the dictionary's order.
    std::stable_sort(result.begin(), result.end(), [](const auto& a, const auto& b) {
        return platform::StringComparison::compare(a->name().stringValue(),
                                                   b->name().stringValue()) < 0;
    });
    return result;
}

std::vector<std::shared_ptr<MediaUserField>> MediaLibrary::activeUserFields() const {
    return userFieldsSortedByName(false);
}

std::vector<std::shared_ptr<MediaUserField>> MediaLibrary::inactiveUserFields() const {
    return userFieldsSortedByName(true);
}

// The keys are meant for keyed access on an element: "name" gives the derived file name, and a
// field's identifier, being no property of the element, is answered with the user-field value
// stored under it.
std::vector<std::string> MediaLibrary::elementSearchKeys() const {
    std::vector<std::string> keys{"name"};
    for (const auto& field : activeUserFields()) keys.push_back(field->identifier().stringValue());
    return keys;
}

// Finds or creates by name, as createFieldWithName does, so one name does not get two keywords
// through this method.
std::shared_ptr<MediaUserKeyword> MediaLibrary::createKeywordWithName(const Value& name) {
    if (auto found = firstNamed(userKeywords_, name).objectAs<MediaUserKeyword>()) return found;
    auto keyword = MediaUserKeyword::initWithLibrary(shared_from_this(), name);
    store(userKeywords_, Value(keyword), keyword->identifier().stringValue());
    return keyword;
}

std::shared_ptr<MediaUserKeyword> MediaLibrary::keywordWithIdentifier(
    std::string_view identifier) const {
    if (!userKeywords_) return nullptr;
    return userKeywords_->valueForKey(identifier).objectAs<MediaUserKeyword>();
}

void MediaLibrary::removeKeywordWithIdentifier(const std::string& identifier) {
    // The list is gathered beforehand, and the elements give up the identifier before the keyword
    // itself goes, so no element is left naming a keyword that no longer exists. An element
    // standing in two collections is visited twice; the second visit finds nothing to remove.
    const auto elements = allCollectedElements();
    for (const auto& value : *elements)
        if (auto element = value.objectAs<MediaElement>())
            element->removeKeywordWithIdentifier(identifier);
    if (userKeywords_) userKeywords_->removeValueForKey(identifier);
}

void MediaLibrary::removeStaleKeywords() {
    if (!userKeywords_) return;
    // Loops over the keys and not over the dictionary, because the body removes entries from that
    // dictionary.
    for (const auto& identifier : userKeywords_->keys()) {
        const auto predicate =
            Predicate::predicateWithFormat("%@ IN userKeywords", {Value(identifier)});
        // A keyword is stale when no element in any of the four collections lists it, so use by a
        // trashed element still keeps it. Each keyword costs a pass over all elements: 200
        // keywords and 10,000 elements make 2,000,000 tests.
        if (predicate->filteredArray(*allCollectedElements())->empty())
            removeKeywordWithIdentifier(identifier);
    }
}

// An element that stands in two dictionaries appears twice, as after requeueElements, which leaves
// it in the main collection while it is queued. Callers must bear such repeats.
std::shared_ptr<Array> MediaLibrary::allCollectedElements() const {
    auto result = Array::make();
    for (const auto* collection : {&elements_, &trash_, &error_, &queue_})
        if (*collection)
            for (const auto& [key, value] : **collection) result->add(value);
    return result;
}

// ---- Re-attaching, paths, finding -----------------------------------------------------------

void MediaLibrary::synchronize() {
    // The link to the library is never archived, so records that come out of an archive have none
    // until this runs; an element without it can neither reach its pictures nor look up keywords.
    const auto self = shared_from_this();
    for (const auto* collection : {&elements_, &trash_, &error_, &queue_})
        attach<MediaElement>(*collection, self);
    attach<MediaPlaylist>(playlists_, self);
    attach<MediaUserField>(userFields_, self);
    attach<MediaUserKeyword>(userKeywords_, self);
    (void)updateBookmarks();
}

bool MediaLibrary::updateBookmarks() {
    // Every bookmark resolved now, together, so that the searches for gone files share one walk.
    const Elements elements = allElements();
    std::vector<Value> bookmarks;
    // The Values are kept in this vector because data holds pointers to their bytes, and the
    // reserve matters: if the vector grew during the loop, its Values would move and the pointers
    // already taken could dangle.
    bookmarks.reserve(elements.size());
    std::vector<const platform::Bytes*> data;
    data.reserve(elements.size());
    for (const auto& element : elements) {
        bookmarks.push_back(element->bookmark());
        const Value& bookmark = bookmarks.back();
        // An element without bookmark data gets a null pointer and not a gap, so index i means the
        // same element in elements, data and resolutions.
        data.push_back(bookmark.kind() == Value::Kind::Data ? &bookmark.dataValue() : nullptr);
    }
    const auto resolutions = platform::BookmarkData::resolveAll(data);
    bool changed = false;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        // When the bookmark leads nowhere the stored path stays, so the element still shows where
        // its file was last known to be.
        if (!resolutions[i]) continue;
        const std::string& fresh = resolutions[i]->path;
        const auto& element = elements[i];
        const Value path = element->path();
        // An unchanged path is skipped, so a library whose files all stayed in place does not mark
        // its document as changed. This also covers an element listed twice, whose second turn
        // finds the path already fresh.
        if (path.isString() && path.stringValue() == fresh) continue;
        element->setPath(Value(fresh));
        markChanged();
        changed = true;
    }
    return changed;
}

// The first hit wins, in the order main, trash, unreadable, queue; an identifier in none of them
// gives null.
std::shared_ptr<MediaElement> MediaLibrary::elementWithIdentifier(
    std::string_view identifier) const {
    for (const auto* collection : {&elements_, &trash_, &error_, &queue_})
        if (*collection)
            if (auto element = (*collection)->valueForKey(identifier).objectAs<MediaElement>())
                return element;
    return nullptr;
}

// Asks the playlists and not the dictionaries, so without the four built-in playlists the answer
// is false even for an element that a dictionary holds.
bool MediaLibrary::containsElement(const MediaElement& element) const {
    for (const auto type : {MediaPlaylistTypeLibrary, MediaPlaylistTypeTrash,
                            MediaPlaylistTypeError, MediaPlaylistTypeQueue})
        if (const auto playlist = playlistWithType(type);
            playlist && playlist->containsElement(element))
            return true;
    return false;
}

// Unlike allCollectedElements this gives typed pointers and drops values that are not elements. An
// element in two collections is still listed twice.
MediaLibrary::Elements MediaLibrary::allElements() const {
    Elements result;
    for (const auto* collection : {&elements_, &queue_, &trash_, &error_})
        if (*collection)
            for (const auto& [key, value] : **collection)
                if (auto element = value.objectAs<MediaElement>())
                    result.push_back(std::move(element));
    return result;
}

std::vector<std::optional<BookmarkData::Identity>> MediaLibrary::allResources() const {
    // Each element's resource, with every bookmark resolved together (one shared walk for the
    // searches of gone files).
    std::vector<Value> bookmarks;
    for (const auto* collection : {&elements_, &trash_, &error_, &queue_})
        if (*collection)
            for (const auto& [key, value] : **collection)
                if (const auto element = value.objectAs<MediaElement>())
                    bookmarks.push_back(element->bookmark());
    // Pointers are taken only in this second pass, once bookmarks has stopped growing; taken
    // during the first pass they could dangle.
    std::vector<const platform::Bytes*> data;
    data.reserve(bookmarks.size());
    for (const Value& bookmark : bookmarks)
        data.push_back(bookmark.kind() == Value::Kind::Data ? &bookmark.dataValue() : nullptr);
    // One entry for each element visited, empty where the bookmark is missing or does not resolve,
    // so callers must test each before use.
    std::vector<std::optional<BookmarkData::Identity>> result;
    result.reserve(data.size());
    for (auto& resolution : BookmarkData::resolveAll(data))
        result.push_back(resolution ? std::optional(resolution->identity) : std::nullopt);
    return result;
}

MediaLibrary::Elements MediaLibrary::changedElements(
    const std::function<bool(const MediaElement&)>& among) const {
    // Lists each element whose file on disk is no longer the one it read, once, leaving out
    // trashed elements and those whose path is now taken by another element's own file. Without a
    // filter function all elements are considered.
    Elements changed;
    std::unordered_set<std::string> seen;
    // The elements by the identity their bookmarks record, made at the first need.
    std::map<std::pair<std::uint64_t, std::uint64_t>, Elements> recorded;
    auto ownerOfFileAt = [&](const MediaElement& asking, const std::string& path) {
        // The index is built only when some element's path turns out to hold another object, so
        // the usual run without such a case never pays for it.
        if (recorded.empty())
            for (const auto& element : allElements()) {
                const Value bookmark = element->bookmark();
                if (bookmark.kind() != Value::Kind::Data) continue;
                if (const auto identity = BookmarkData::recordedIdentity(bookmark.dataValue()))
                    recorded[{identity->device, identity->inode}].push_back(element);
            }
        // stat follows symbolic links, so the numbers are those of the file a link leads to. If
        // nothing can be read at the path, no element owns it.
        struct stat here {};
        if (::stat(path.c_str(), &here) != 0) return false;
        const auto found = recorded.find(
            {static_cast<std::uint64_t>(here.st_dev), static_cast<std::uint64_t>(here.st_ino)});
        if (found == recorded.end()) return false;
        // Matching numbers only narrow the search, because a file system may give a freed inode
        // number to a new file; isObjectAtPath confirms the match. dataValue may be called without
        // a check, as only elements with bookmark data enter the index.
        return std::any_of(found->second.begin(), found->second.end(), [&](const auto& other) {
            return other.get() != &asking &&
                   BookmarkData::isObjectAtPath(other->bookmark().dataValue(), path);
        });
    };
    for (const auto* collection : {&elements_, &error_, &queue_}) {
        if (!*collection) continue;
        for (const auto& [identifier, value] : **collection) {
            // The order of the tests matters: the filter and the trash come before the identifier
            // is noted as seen, and fileChanged, which looks at the disk, comes last. An element
            // both in the main collection and in the queue is thus examined once.
            const auto element = value.objectAs<MediaElement>();
            if (!element || (among && !among(*element)) ||
                (trash_ && trash_->contains(identifier)) || !seen.insert(identifier).second ||
                !element->fileChanged())
                continue;
            const Value path = element->path();
            const Value bookmark = element->bookmark();
            // Without bookmark data nothing ties the element to the file at its path, so that file
            // counts as another object.
            const bool anotherObject =
                bookmark.kind() != Value::Kind::Data ||
                !BookmarkData::isObjectAtPath(bookmark.dataValue(), path.stringValue());
            // Example: the file of A was moved away and the file of B now lies at A's old path.
            // What stands there belongs to B, so A is not reported as changed and will not be read
            // again from B's file.
            if (anotherObject && ownerOfFileAt(*element, path.stringValue())) continue;
            changed.push_back(element);
        }
    }
    return changed;
}

// ---- The trash -------------------------------------------------------------------------------

void MediaLibrary::trashElement(const std::shared_ptr<MediaElement>& element) {
    // The element enters the trash before it leaves the other collections, so at every step some
    // collection still holds it. User playlists lose it as well.
    if (!element) return;
    const std::string identifier = element->identifier().stringValue();
    put(Collection::Trash, element);
    take(Collection::Queue, identifier);
    take(Collection::Error, identifier);
    removeFromUserCollections(*element);
    take(Collection::Elements, identifier);
}

void MediaLibrary::restoreElement(const std::shared_ptr<MediaElement>& element) {
    // Only what the trash holds is restored: anything else would enter the main collection
    // unread, or stand in it and in the unreadable files at once.
    if (!element || !trash_ || !trash_->contains(element->identifier().stringValue())) return;
    // It returns to the main collection wherever it was trashed from, and the user playlists that
    // trashElement removed it from do not get it back.
    put(Collection::Elements, element);
    take(Collection::Trash, element->identifier().stringValue());
}

// Full means not empty: a single element is enough.
bool MediaLibrary::isTrashFull() const { return trash_ && !trash_->empty(); }

std::vector<MediaLibrary::TrashedFile> MediaLibrary::emptyTrash(TrashFiles files) {
    std::vector<TrashedFile> outcomes;
    if (trash_) {
        const auto document = this->document();
        std::vector<std::shared_ptr<MediaElement>> trashed;
        // The elements are copied out first because the loop below removes entries from trash_;
        // the copies also keep each element alive after its entry is gone.
        for (const auto& [key, value] : trash_->entries())
            if (auto element = value.objectAs<MediaElement>()) trashed.push_back(element);
        // Sized to match trashed in either mode, so index i is valid below; when files are not to
        // be moved, the entries simply stay empty and unused.
        std::vector<std::optional<BookmarkData::Resolution>> resolutions(trashed.size());
        if (files == TrashFiles::MoveToUserTrash) {
            std::vector<Value> bookmarks;
            for (const auto& element : trashed) bookmarks.push_back(element->bookmark());
            std::vector<const platform::Bytes*> data;
            for (const Value& bookmark : bookmarks)
                data.push_back(bookmark.kind() == Value::Kind::Data ? &bookmark.dataValue()
                                                                    : nullptr);
            resolutions = BookmarkData::resolveAll(data);
        }
        for (std::size_t i = 0; i < trashed.size(); ++i) {
            const auto& element = trashed[i];
            const std::string identifier = element->identifier().stringValue();
            if (files == TrashFiles::MoveToUserTrash) {
                // The file is dealt with before any record is removed. If the outcome says it was
                // kept, the element stays in the trash with its pictures, so it can still be
                // restored or tried again.
                outcomes.push_back(trashFile(element, resolutions[i]));
                if (outcomes.back().kept()) continue;
            }
            // Pictures must go from both the store and the document, since a lookup that misses in
            // the store falls back to the document.
            if (thumbnails_) thumbnails_->removeValueForKey(identifier);
            if (document) document->removeThumbnailDataForElementWithIdentifier(identifier);
            if (storyboards_) storyboards_->removeValueForKey(identifier);
            if (document) document->removeStoryboardDataForElementWithIdentifier(identifier);
            trash_->removeValueForKey(identifier);
        }
    }
    // "Trash" names what the trash still holds, and nothing else.
    if (const auto playlist = playlistWithType(MediaPlaylistTypeTrash))
        if (const auto references = playlist->elementReferences())
            for (const auto& reference : std::vector<Value>(references->members()))
                if (!trash_ || !reference.isString() || !trash_->contains(reference.stringValue()))
                    references->remove(reference);
    // Runs after the elements have left the trash, because until then their keyword lists still
    // count as use.
    removeStaleKeywords();
    return outcomes;
}

MediaLibrary::TrashedFile MediaLibrary::trashFile(
    const std::shared_ptr<MediaElement>& element,
    const std::optional<BookmarkData::Resolution>& resolution) {
    using Outcome = TrashedFile::Outcome;
    using Problem = MediaElement::OwnFile::Problem;
    // The outcome keeps its initial value when no branch below applies, which is the case of a
    // file that was moved: trashItemAtPath then gave no error.
    TrashedFile outcome;
    outcome.element = element;
    const MediaElement::OwnFile own = element->ownFileOf(resolution);
    outcome.path = own.path;
    outcome.problem = own.problem;
    // Tested first, because without a resolved file own.path is merely the stored path and says
    // nothing about where the file is.
    if (own.problem == Problem::NotFound) {
        outcome.outcome = Outcome::NotFound;
    } else if (platform::FileManager::isInTrash(own.path)) {
        // Checked before anything else: what lies in a trash was put there, and is not touched.
        outcome.outcome = Outcome::InTrashAlready;
    } else if (own.problem != Problem::None) {
        outcome.outcome = Outcome::NotOwnFile;
    } else if ((outcome.error = platform::FileManager::trashItemAtPath(own.path))) {
        outcome.outcome = Outcome::Failed;
    }
    return outcome;
}

// ---- Playlists -------------------------------------------------------------------------------

std::shared_ptr<MediaPlaylist> MediaLibrary::createPlaylistWithName(const Value& name,
                                                                    const PredicatePtr& predicate,
                                                                    const Elements& elements) {
    return createPlaylistWithName(name, Value(MediaPlaylistTypeUser), predicate, elements);
}

std::shared_ptr<MediaPlaylist> MediaLibrary::createPlaylistWithName(const Value& name,
                                                                    const Value& type,
                                                                    const PredicatePtr& predicate,
                                                                    const Elements& elements) {
    // Names need not be unique: each call makes a new playlist under its own identifier, unlike
    // createFieldWithName and createKeywordWithName, which reuse a match.
    auto playlist =
        MediaPlaylist::initWithLibrary(shared_from_this(), type, name, predicate, elements);
    if (playlists_) playlists_->setValue(Value(playlist), playlist->identifier().stringValue());
    return playlist;
}

void MediaLibrary::removePlaylistWithIdentifier(const std::string& identifier) {
    removePlaylistIconWithIdentifier(identifier);
    if (playlists_) playlists_->removeValueForKey(identifier);
}

// Both places are cleared, since iconDataForPlaylist would otherwise still find the document's
// icon after the store's is gone.
void MediaLibrary::removePlaylistIconWithIdentifier(const std::string& identifier) {
    if (icons_) icons_->removeValueForKey(identifier);
    if (const auto document = this->document())
        document->removeIconDataForPlaylistWithIdentifier(identifier);
}

std::shared_ptr<MediaPlaylist> MediaLibrary::playlistWithIdentifier(
    std::string_view identifier) const {
    return playlists_ ? playlists_->valueForKey(identifier).objectAs<MediaPlaylist>() : nullptr;
}

std::shared_ptr<MediaPlaylist> MediaLibrary::playlistWithType(std::string_view type) const {
    // There is no early exit, so the last playlist of the type wins. This suits the built-in
    // types, which initWithDocument creates once each; for the user type it would pick one of
    // many.
    std::shared_ptr<MediaPlaylist> found;
    if (!playlists_) return found;
    for (const auto& [key, value] : *playlists_) {
        auto playlist = value.objectAs<MediaPlaylist>();
        if (!playlist) continue;
        const Value own = playlist->type();
        if (own.isString() && own.stringValue() == type) found = std::move(playlist);
    }
    return found;
}

// ---- The import queue ------------------------------------------------------------------------

void MediaLibrary::beginImport() {
    (void)updateBookmarks();
    // The new batch must be set before the predicate is made, which reads it back. Elements
    // created from now on take this batch from the library, so "Last Import" drops the previous
    // import at once and fills with the new one.
    setBatch(Value(generateUUID()));
    if (const auto lastImport = playlistWithType(MediaPlaylistTypeLastImport))
        lastImport->setPredicate(Predicate::toValue(batchPredicate(batch())));
}

MediaLibrary::Elements MediaLibrary::queueElements(const Elements& elements) {
    // Files are compared by device and inode, not by path. If the library holds device 1, inode
    // 42, an element that reaches the same file through a hard link resolves to the same pair and
    // is left out.
    std::unordered_set<BookmarkData::Identity, IdentityHash> held;
    for (const auto& resource : allResources())
        if (resource) held.insert(*resource);
    Elements queued;
    for (const auto& element : elements) {
        if (!element) continue;
        const auto resource = element->resource();
        // An element whose bookmark does not resolve has no identity to compare, so it is queued.
        if (resource && held.contains(*resource)) continue;
        put(Collection::Queue, element);
        queued.push_back(element);
    }
    std::vector<Value> values(queued.begin(), queued.end());
    // Sent after all elements are in the queue, so an observer finds them there, and sent even
    // when none was accepted, with an empty array. The array is immutable because all observers
    // share it.
    post(LibraryDidQueueElementsNotification(), LibraryElementSetKey,
         Value(Array::make(std::move(values), Array::Mutability::Immutable)));
    markChanged();
    return queued;
}

// Sends elements back for a fresh read without the duplicate check of queueElements, which would
// reject files the library already holds. They stay in their present collections while they wait.
MediaLibrary::Elements MediaLibrary::requeueElements(const Elements& elements) {
    std::vector<Value> values;
    for (const auto& element : elements) {
        if (!element) continue;
        element->setTool(Value(""));
        // The mask covers all three bits: assets 7 becomes 7 & ~7 = 0, so unprocessedElements
        // lists the element again until new assets arrive.
        element->removeAssets(MediaAssetAll);
        put(Collection::Queue, element);
        values.emplace_back(element);
    }
    post(LibraryDidQueueElementsNotification(), LibraryElementSetKey,
         Value(Array::make(std::move(values), Array::Mutability::Immutable)));
    markChanged();
    // Returns the list as it was given, null entries included, while the notification carries only
    // the real elements.
    return elements;
}

void MediaLibrary::dequeueElementWithUpdatedElement(const MediaElement& updated) {
    // A result for an element that has left the library during the import is dropped without a
    // notification.
    if (!containsElement(updated)) return;
    const std::string identifier = updated.identifier().stringValue();
    const auto element = elementWithIdentifier(identifier);
    if (!element) return;
    // The importer's values are written into the element the library already holds, so its other
    // holders see them. Keys outside the list keep the library's own values, among them rating,
    // play count, keywords, user fields and bookmark.
    for (const char* key : kElementImportKeys)
        element->setValueForKey(updated.valueForKey(key), key);

    const auto trash = playlistWithType(MediaPlaylistTypeTrash);
    // The trash is tested first, so an element the user trashed while it was being imported stays
    // there, whether or not it could be read.
    if (trash && trash->containsElement(*element)) {
        put(Collection::Trash, element);
    } else if (element->error()) {
        // An unreadable file leaves the main collection and the user playlists, so it is listed
        // only among the unreadable ones.
        put(Collection::Error, element);
        removeFromUserCollections(*element);
        take(Collection::Elements, identifier);
    } else {
        // A file that could be read leaves the unreadable ones, as when an earlier failure was
        // queued again and succeeded.
        put(Collection::Elements, element);
        take(Collection::Error, identifier);
    }
    // The queue is left last, when the element already has its new place, and the notification
    // follows, so observers see the final state.
    take(Collection::Queue, identifier);
    post(LibraryDidDequeueElementNotification(), LibraryElementKey, Value(element));
    markChanged();
}

std::vector<std::string> MediaLibrary::elementImportKeys() {
    return {kElementImportKeys.begin(), kElementImportKeys.end()};
}

MediaLibrary::Elements MediaLibrary::unprocessedElements() const {
    Elements result;
    // Unreadable elements are not searched, though one that is queued again is found through the
    // queue. The test is for exactly 7, so an element with properties and thumbnail, 1 + 2 = 3,
    // still counts as unprocessed. One that is queued and in the main collection is listed twice.
    for (const auto* collection : {&queue_, &elements_, &trash_})
        if (*collection)
            for (const auto& [key, value] : **collection)
                if (auto element = value.objectAs<MediaElement>();
                    element && element->assets().longLongValue() != MediaAssetAll)
                    result.push_back(std::move(element));
    return result;
}

std::size_t MediaLibrary::queueCount() const { return queue_ ? queue_->count() : 0; }

// ---- Membership and announcements ------------------------------------------------------------

const std::shared_ptr<Dictionary>& MediaLibrary::dictionary(Collection collection) const {
    // The queue case leaves the switch and shares the final return, so the function returns a
    // valid reference on every path.
    switch (collection) {
        case Collection::Elements:
            return elements_;
        case Collection::Trash:
            return trash_;
        case Collection::Error:
            return error_;
        case Collection::Queue:
            break;
    }
    return queue_;
}

std::string_view MediaLibrary::playlistType(Collection collection) {
    // Must pair each collection with the same meaning as dictionary does, since put and take use
    // both to keep a dictionary and its playlist in step.
    switch (collection) {
        case Collection::Elements:
            return MediaPlaylistTypeLibrary;
        case Collection::Trash:
            return MediaPlaylistTypeTrash;
        case Collection::Error:
            return MediaPlaylistTypeError;
        case Collection::Queue:
            break;
    }
    return MediaPlaylistTypeQueue;
}

void MediaLibrary::put(Collection collection, const std::shared_ptr<MediaElement>& element) {
    const Value identifier = element->identifier();
    // Without a string identifier there is no key, so neither the dictionary nor the playlist is
    // touched. Putting an element that is already there replaces the entry under its identifier.
    if (!identifier.isString()) return;
    if (const auto& held = dictionary(collection))
        held->setValue(Value(element), identifier.stringValue());
    if (const auto playlist = playlistWithType(playlistType(collection)))
        playlist->addElement(*element);
}

// Takes the identifier and not the element, and callers do not check beforehand whether the
// collection holds it: trashElement takes from three collections, of which the element may be in
// only one.
void MediaLibrary::take(Collection collection, const std::string& identifier) {
    if (const auto& held = dictionary(collection)) held->removeValueForKey(identifier);
    if (const auto playlist = playlistWithType(playlistType(collection)))
        playlist->removeElementWithIdentifier(identifier);
}

void MediaLibrary::removeFromUserCollections(const MediaElement& element) {
    if (!playlists_) return;
    for (const auto& [key, value] : *playlists_)
        if (const auto playlist = value.objectAs<MediaPlaylist>();
            playlist && playlist->isCollection() &&
            playlist->type().stringValue() == MediaPlaylistTypeUser)
            playlist->removeElement(element);
}

void MediaLibrary::post(const std::string& name, const char* key, Value value) {
    if (!notificationCenter_) return;
    // The library's identifier goes along with the payload, so an observer can tell which library
    // the message is about without using the sender.
    auto userInfo =
        Dictionary::make({{LibraryIdentifierKey, identifier()}, {key, std::move(value)}},
                         Dictionary::Mutability::Immutable);
    notificationCenter_->postNotificationName(name, shared_from_this(), std::move(userInfo));
}

// Can be const because only the document's state changes. Without a document there is nothing to
// save, so nothing happens.
void MediaLibrary::markChanged() const {
    if (const auto document = this->document())
        document->updateChangeCount(Document::ChangeType::NSChangeDone);
}

}  // namespace reelkeep
