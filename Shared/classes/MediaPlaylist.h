// MediaPlaylist: a named view of a library's elements. A collection holds a set of element
// identifiers that owners add to and remove from; a smart collection holds a predicate and shows
// the elements of the library's main collection that meet it; the built-in "Trash",
// "Unreadable Files" and "Queue" show the library's trash, error and queue dictionaries.
//
// The kind follows the `predicate` member at every moment: the null marker makes a collection,
// a predicate a smart collection. Nothing is cached: count, elements, containsElement and icon
// work from the library's present state.
//
// The record is archived as class "MediaPlaylist" with "owner", "identifier", "type", "name",
// "predicate" (the archived predicate or the null marker) and "elementReferences" (a set of
// strings), in that order; `library` is never archived and is set again by the library that
// takes the playlist in (synchronize). An archive without "predicate" reads as a collection, one
// without "elementReferences" with an empty set.
//
// Ownership: held by std::shared_ptr (the library's playlists own it); it refers to its library
// weakly. No value equality: playlists are matched by identifier. `elementReferences` is a
// shared mutable set.
// Threads: owner, identifier, type, name and predicate are read and set whole under the
// playlist's own lock; everything else is for the thread that uses the library.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/ModelProperty.h"
#include "Platform/Foundation/Predicate.h"
#include "Platform/Foundation/Set.h"
#include "Platform/Foundation/Value.h"
#include "Shared/classes/MediaRecord.h"

namespace reelkeep {

class MediaElement;
class MediaLibrary;

// The playlist types.
inline constexpr std::string_view MediaPlaylistTypeLibrary = "MediaPlaylistTypeLibrary";
inline constexpr std::string_view MediaPlaylistTypeTrash = "MediaPlaylistTypeTrash";
inline constexpr std::string_view MediaPlaylistTypeError = "MediaPlaylistTypeError";
inline constexpr std::string_view MediaPlaylistTypeQueue = "MediaPlaylistTypeQueue";
inline constexpr std::string_view MediaPlaylistTypeLastImport = "MediaPlaylistTypeLastImport";
inline constexpr std::string_view MediaPlaylistTypeUser = "MediaPlaylistTypeUser";

class MediaPlaylist : public MediaRecord<MediaPlaylist, 6> {
  public:
    static constexpr std::string_view kClassName = "MediaPlaylist";
    using Elements = std::vector<std::shared_ptr<MediaElement>>;

    // What to show beside the playlist's name: an image of the application's own (by name:
    // "SourceAllVideos", "SourceQueue", "SourceUnreadable", "SourceLastImport",
    // "SourceCollection", "SourceCollectionSmart"), an icon of the desktop's theme (by its
    // freedesktop.org name: "user-trash-full", "user-trash"), the custom icon's bytes as stored
    // (for the host to decode; bytes that do not decode show nothing), or nothing.
    struct Icon {
        enum class Kind { None, NamedImage, ThemeIcon, Data };
        Kind kind = Kind::None;
        std::string name;  // NamedImage and ThemeIcon
        Value data;        // Data
        bool operator==(const Icon& other) const {
            return kind == other.kind && name == other.name && data.isEqual(other.data);
        }
    };

    // A blank playlist: every member absent.
    static std::shared_ptr<MediaPlaylist> make();
    // A new playlist of library: `library`, `owner` (the library's identifier), a new
    // identifier, the type and name given, the predicate (the null marker when none is given),
    // and a new set holding the identifier of each given element (a smart collection keeps
    // them too; they count if it becomes a collection). Blank without a library.
    static std::shared_ptr<MediaPlaylist> initWithLibrary(
        const std::shared_ptr<MediaLibrary>& library, const Value& type, const Value& name,
        const std::shared_ptr<const platform::Predicate>& predicate, const Elements& elements);
    // Adds the class, and the predicates it holds, to an unarchiver's allow-list.
    static void allowInArchive(platform::KeyedUnarchiver::Classes& classes);

    // The members, in declared order.
    Value owner() const { return get(Field::owner); }
    void setOwner(const Value& value) { set(Field::owner, value); }
    Value identifier() const { return get(Field::identifier); }
    void setIdentifier(const Value& value) { set(Field::identifier, value); }
    Value type() const { return get(Field::type); }
    void setType(const Value& value) { set(Field::type, value); }
    Value name() const { return get(Field::name); }
    void setName(const Value& value) { set(Field::name, value); }
    // The predicate as a value (Predicate::toValue), or the null marker. Setting anything that
    // holds no predicate (the null marker, absent) makes the playlist a collection. Predicates
    // are immutable, so the member holds its own predicate in effect.
    Value predicate() const { return get(Field::predicate); }
    void setPredicate(const Value& predicate);
    // The predicate itself; null for a collection.
    std::shared_ptr<const platform::Predicate> selectionPredicate() const;
    std::shared_ptr<platform::Set> elementReferences() const;
    void setElementReferences(const std::shared_ptr<platform::Set>& references);

    // Kind: a collection exactly when `predicate` is the null marker.
    bool isSmart() const { return !isCollection(); }
    bool isCollection() const { return predicate().isNull(); }

    // Members and count by the first rule that matches: "Queue", "Unreadable Files" and "Trash"
    // give the library's queue, error and trash dictionaries; another collection gives its
    // references resolved in the library's elements (an identifier that names no element there
    // is left out of `elements` and counted by `count`); a smart collection gives the library's
    // elements for which the predicate holds. Without a library: nothing.
    std::size_t count() const;
    Elements elements() const;
    // Whether elements() would hold an element with this element's identifier.
    bool containsElement(const MediaElement& element) const;
    // Collections only (nothing happens on a smart collection): adds or removes the identifier
    // in elementReferences; adding one that is there or removing one that is not changes nothing.
    void addElement(const MediaElement& element);
    void removeElement(const MediaElement& element);
    void removeElementWithIdentifier(const std::string& identifier);

    // The custom icon, kept by the library under the playlist's identifier; without a library the
    // setter does nothing and the getter gives absent.
    void setIconData(const Value& data);
    Value iconData() const;
    bool hasCustomIcon() const { return !iconData().isAbsent(); }
    // What to show, by the type: the named image of a built-in type, the full or empty trash by
    // whether the library's trash holds anything, and for a user playlist "SourceUnreadable" while
    // its predicate names a removed field, else its custom icon, else "SourceCollectionSmart" or
    // "SourceCollection". Nothing for an unknown type.
    Icon icon() const;

    // Whether this is a user smart collection whose compound predicate has a direct
    // subpredicate comparing a key path that is the identifier of one of the library's inactive
    // user fields. Deeper levels are not searched; a single comparison is never stale.
    bool predicateContainsStaleReferences() const;
    // When there are stale references: keeps, in order, the direct subpredicates that compare a
    // key path naming no inactive field, dropping the rest (those naming one, and those whose
    // left side is no key path, nested compounds among them), and sets a compound of the same
    // type of what is kept, or the null marker when nothing is (the playlist becomes a
    // collection of its references). Otherwise nothing changes.
    void removeStalePredicateReferences();

    // The archive, the dictionary form (the six archived members under their keys, those absent
    // left out), keyed access, the library reference, description and generateUUID come from
    // MediaRecord.

  private:
    friend class MediaRecord<MediaPlaylist, 6>;
    enum class Field : std::size_t { owner, identifier, type, name, predicate, elementReferences };
    using Property = platform::ModelProperty<MediaPlaylist>;
    static const std::array<Property, 6> kProperties;

    MediaPlaylist() = default;
    bool hasType(std::string_view type) const;
    // Whether the type is one that shows a dictionary of the library ("Queue", "Unreadable
    // Files", "Trash"), and that dictionary (null for the other types).
    bool showsDictionary() const;
    std::shared_ptr<platform::Dictionary> shownDictionary(const MediaLibrary& library) const;
    // The identifiers of the library's inactive user fields.
    std::vector<std::string> inactiveFieldIdentifiers() const;
    Value predicateValue() const { return get(Field::predicate); }
    void setPredicateValue(const Value& value) { setPredicate(value); }
    Value elementReferencesValue() const { return get(Field::elementReferences); }
    void setElementReferencesValue(const Value& value) { set(Field::elementReferences, value); }
};

}  // namespace reelkeep
