// MediaElement: the catalogue record of one video file, the unit of work of every importer
// operation and the payload of every delivery; inside the host's library also the element's
// file: its derived values for display, its status, renaming the file, its keywords, user-field
// values and pictures.
//
// The record travels between the programs in its archived form (class "MediaElement", its keys
// in declared order, `error` by boolean encoding, `library` never archived). Its fields are
// Values: strings, numbers, data and dates are immutable, so a setter keeps its own copy in
// effect; `imageMetrics`, `userKeywords` and `userFields` are shared collections, so a change
// made through any holder is seen by all. Every field may be absent except `error`.
//
// Ownership: the element is held by std::shared_ptr; it refers to its library weakly. Elements
// that an importer receives have no library: what needs one then does nothing or gives nothing.
// Threads: every field accessor may be called from any thread (fields are read and set whole,
// under the element's own lock); the collections it shares are not synchronised, and the
// element is worked on by one operation at a time. fileExists, status and setName may change
// `path`; setName moves the file on disk.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/BookmarkData.h"
#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/FileAttributes.h"
#include "Platform/Foundation/ModelProperty.h"
#include "Platform/Foundation/Value.h"
#include "Shared/classes/MediaRecord.h"

namespace reelkeep {

class MediaLibrary;

// The asset bits of MediaElement::assets.
inline constexpr std::int64_t MediaAssetProperties = 1;
inline constexpr std::int64_t MediaAssetThumbnail = 2;
inline constexpr std::int64_t MediaAssetStoryboard = 4;
inline constexpr std::int64_t MediaAssetAll = 7;

// The values of MediaElement::status.
inline constexpr std::int64_t MediaStatusComplete = 0;        // all three assets made
inline constexpr std::int64_t MediaStatusPartial = 1;         // some picture, not all assets
inline constexpr std::int64_t MediaStatusPropertiesOnly = 2;  // properties, no picture
inline constexpr std::int64_t MediaStatusPending = 3;         // nothing made yet
inline constexpr std::int64_t MediaStatusUnreadable = 4;      // error set, or unknown asset bits
inline constexpr std::int64_t MediaStatusMissing = 5;         // the file cannot be found

class MediaElement : public MediaRecord<MediaElement, 23> {
  public:
    static constexpr std::string_view kClassName = "MediaElement";

    // A blank element: every field absent, `error` false.
    static std::shared_ptr<MediaElement> make();
    // A new element of library for the file at path, every field set to its default in declared
    // order: owner and batch from the library, a new identifier, assets 0, tool "", error false,
    // the path, bookmark data made from it (absent if none can be made), checksum and codecs "",
    // the numbers 0, the three dates now, empty imageMetrics, userKeywords and userFields. Blank
    // when the library or the path (a string) is missing.
    static std::shared_ptr<MediaElement> initWithLibrary(
        const std::shared_ptr<MediaLibrary>& library, const Value& path);
    // A blank element with new empty userKeywords and userFields, then every entry of the
    // dictionary written through keyed access in the dictionary's order (a null value as
    // absent; keys that name no field become user-field values). No defaults are made.
    static std::shared_ptr<MediaElement> initWithDictionary(
        const std::shared_ptr<platform::Dictionary>& dictionary);
    // initWithCoder (decoding from a blank element through the setters in declared order),
    // allowInArchive, encodeWithCoder, the library reference, dictionaryRepresentation (the 24
    // archived keys in order, absent values left out, `error` as a boolean, each value the
    // element's own object), description and generateUUID come from MediaRecord.

    // The fields, in declared order.
    Value owner() const { return get(Field::owner); }
    void setOwner(const Value& value) { set(Field::owner, value); }
    Value identifier() const { return get(Field::identifier); }
    void setIdentifier(const Value& value) { set(Field::identifier, value); }
    Value assets() const { return get(Field::assets); }
    void setAssets(const Value& value) { set(Field::assets, value); }
    Value tool() const { return get(Field::tool); }
    void setTool(const Value& value) { set(Field::tool, value); }
    Value batch() const { return get(Field::batch); }
    void setBatch(const Value& value) { set(Field::batch, value); }
    bool error() const { return error_.load(); }
    void setError(bool error) {
        error_.store(error);
        noteEdit();
    }
    Value path() const { return get(Field::path); }
    void setPath(const Value& value) { set(Field::path, value); }
    Value bookmark() const { return get(Field::bookmark); }
    void setBookmark(const Value& value) { set(Field::bookmark, value); }
    Value checksum() const { return get(Field::checksum); }
    void setChecksum(const Value& value) { set(Field::checksum, value); }
    Value size() const { return get(Field::size); }
    void setSize(const Value& value) { set(Field::size, value); }
    Value duration() const { return get(Field::duration); }
    void setDuration(const Value& value) { set(Field::duration, value); }
    Value pixelsWide() const { return get(Field::pixelsWide); }
    void setPixelsWide(const Value& value) { set(Field::pixelsWide, value); }
    Value pixelsHigh() const { return get(Field::pixelsHigh); }
    void setPixelsHigh(const Value& value) { set(Field::pixelsHigh, value); }
    Value frameRate() const { return get(Field::frameRate); }
    void setFrameRate(const Value& value) { set(Field::frameRate, value); }
    Value videoCodec() const { return get(Field::videoCodec); }
    void setVideoCodec(const Value& value) { set(Field::videoCodec, value); }
    Value audioCodec() const { return get(Field::audioCodec); }
    void setAudioCodec(const Value& value) { set(Field::audioCodec, value); }
    Value creationDate() const { return get(Field::creationDate); }
    void setCreationDate(const Value& value) { set(Field::creationDate, value); }
    Value modifiedDate() const { return get(Field::modifiedDate); }
    void setModifiedDate(const Value& value) { set(Field::modifiedDate, value); }
    Value importedDate() const { return get(Field::importedDate); }
    void setImportedDate(const Value& value) { set(Field::importedDate, value); }
    Value playCount() const { return get(Field::playCount); }
    void setPlayCount(const Value& value) { set(Field::playCount, value); }
    Value rating() const { return get(Field::rating); }
    void setRating(const Value& value) { set(Field::rating, value); }
    // The shared collections: null when absent.
    std::shared_ptr<platform::Dictionary> imageMetrics() const;
    void setImageMetrics(const std::shared_ptr<platform::Dictionary>& metrics);
    std::shared_ptr<platform::Array> userKeywords() const;
    void setUserKeywords(const std::shared_ptr<platform::Array>& keywords);
    std::shared_ptr<platform::Dictionary> userFields() const;
    void setUserFields(const std::shared_ptr<platform::Dictionary>& fields);

    // Asset bits: `assets` becomes a new integer holding assets | mask, or assets & ~mask.
    void addAssets(std::int64_t mask);
    void removeAssets(std::int64_t mask);
    // True when none of the mask's bits is set; an absent `assets` counts as 0.
    bool requiresAssets(std::int64_t mask) const;

    // Derived values, worked out afresh on every call. name, extension and parentFolder are
    // absent when `path` is: "/media/films/Holiday 2015.mov" gives "Holiday 2015", "mov" and
    // "films".
    Value name() const;
    Value extension() const;
    Value parentFolder() const;
    // "1920 x 1080"; a size that is absent or no number shows as 0.
    std::string resolution() const;
    // Width and height divided by their greatest common divisor, "16:9"; "0:0" when either,
    // read as a 32-bit integer, is 0.
    std::string aspectRatio() const;
    // Whether something exists at `path`; else whether the bookmark finds the file, in which case
    // `path` becomes where it was found.
    bool fileExists();
    // One of the MediaStatus values: missing (fileExists false), else unreadable (error), else by
    // the asset bits.
    std::int64_t status();
    // The status of an element whose file was found: unreadable (error), else by the asset bits.
    std::int64_t assetStatus() const;
    // The identity of the file that the bookmark leads to; nothing when it does not resolve.
    std::optional<platform::BookmarkData::Identity> resource() const;
    // Where the element's own file is now, for what moves, renames or trashes it: the object
    // its bookmark records (found by its identity, not merely whatever now stands at the stored
    // path), and a regular file. Anything else is a problem, and nothing may be done to it.
    struct OwnFile {
        enum class Problem {
            None,
            NotFound,              // the bookmark finds nothing
            NotTheCataloguedFile,  // another file stands at the path
            NotAFile,              // a folder or another object, not a regular file
        };
        Problem problem = Problem::None;
        // Where the file is; with a problem, the path looked at (`path` when nothing is found).
        std::string path;
    };
    OwnFile ownFile() const;
    // The same for a resolution of the element's bookmark made beforehand (by resolveAll).
    OwnFile ownFileOf(const std::optional<platform::BookmarkData::Resolution>& resolution) const;
    // Whether the file at `path` is no longer the one the element read: another object than
    // its bookmark records, or (where the element holds what it read: the properties, or the
    // error flag) another size or modification date. False when nothing is at `path`. One
    // look at `path`, no search; `path` is taken as it stands (the library refreshes it).
    bool fileChanged() const;
    // The same for the object at here whose attributes were looked at already (none: nothing
    // is there): no further look unless it is a symbolic link.
    bool fileChanged(const std::string& here,
                     const std::optional<platform::FileAttributes>& attributes) const;
    // The library's keyword object for each of `userKeywords`, in order, the null marker where
    // the library knows no such keyword; null without a library or without a keyword list.
    std::shared_ptr<platform::Array> userKeywordObjects() const;

    // Renames the file so that its name without extension becomes name, keeping the extension
    // (a file without one gets none), and sets `path` to the new place. Only the element's own
    // file is renamed (ownFile; nothing happens otherwise, and `path` becomes where it is). A
    // change of letter case only, or the same name, goes through a temporary name, so that
    // case-insensitive file systems take it too. Never replaces another file: when the target
    // exists the rename stops and the file keeps its name. A name that is not a string, is empty,
    // ".", "..", or holds "/" or a NUL character is refused: nothing happens.
    void setName(const Value& name);

    // Appends the identifier to `userKeywords`, also when it is there already; removes every
    // entry equal to it. Nothing happens without a keyword list.
    void addKeywordWithIdentifier(const std::string& identifier);
    void removeKeywordWithIdentifier(const std::string& identifier);

    // Pictures, kept by the library under the element's identifier; without a library the
    // setters do nothing and the getters give absent.
    void setThumbnailData(const Value& data);
    Value thumbnailData() const;
    void setStoryboardData(const Value& data);
    Value storyboardData() const;

    // User-field values: the `userFields` entry under key, or "" when there is none (or no
    // dictionary); storing an absent value removes the entry.
    Value valueForUndefinedKey(std::string_view key) const;
    void setValueForUndefinedKey(const Value& value, std::string_view key);

    // Keyed access by name: the fields (`library` and the archived ones; `error` as a boolean
    // number), the derived values, thumbnailData and storyboardData. Writing "name" renames the
    // file (setName); writing a picture key stores the picture; writing a derived value that has
    // no setter, or any other key, is a user-field value, as reading any other key is. `resource`
    // reads as an array of two integers (device, inode). Reading "fileExists" or "status" may
    // refresh `path`, as those do.
    Value valueForKey(std::string_view key) const override;
    void setValueForKey(const Value& value, std::string_view key) override;

    // The greatest common divisor by Euclid's rule: a when b is 0, else euclid(b, a % b), the
    // remainder taking the sign of a.
    static std::int32_t euclid(std::int32_t a, std::int32_t b);

    // Bookmark data for the file at path, or absent when none can be made.
    static Value bookmarkDataWithPath(const std::string& path);
    // The current path of the file that bookmark data lead to, or nothing.
    static std::optional<std::string> pathWithBookmarkData(const Value& bookmark);

  private:
    friend class MediaRecord<MediaElement, 23>;
    enum class Field : std::size_t {
        owner,
        identifier,
        assets,
        tool,
        batch,
        path,
        bookmark,
        checksum,
        size,
        duration,
        pixelsWide,
        pixelsHigh,
        frameRate,
        videoCodec,
        audioCodec,
        creationDate,
        modifiedDate,
        importedDate,
        playCount,
        rating,
        imageMetrics,
        userKeywords,
        userFields,
    };
    using Property = platform::ModelProperty<MediaElement>;
    static const std::array<Property, 24> kProperties;

    MediaElement() = default;
    // Table adapters for the fields that are not plain Values.
    Value errorValue() const { return Value::boolean(error()); }
    void setErrorValue(const Value& value) { setError(value.boolValue()); }
    Value imageMetricsValue() const { return get(Field::imageMetrics); }
    void setImageMetricsValue(const Value& value) { set(Field::imageMetrics, value); }
    Value userKeywordsValue() const { return get(Field::userKeywords); }
    void setUserKeywordsValue(const Value& value) { set(Field::userKeywords, value); }
    Value userFieldsValue() const { return get(Field::userFields); }
    void setUserFieldsValue(const Value& value) { set(Field::userFields, value); }

    std::atomic<bool> error_{false};
};

}  // namespace reelkeep
