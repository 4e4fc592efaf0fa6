/*
 * Implements one catalogued media file: its stored fields, the values worked out from them, and
 * its link to a file on disk. A field can be reached by typed accessor or by key; keyed access
 * tries the kProperties table first, then the computed names, and falls back to the user-defined
 * fields. The path field says where the file was last seen, while the bookmark recognises the file
 * after a move, so fileExists and setName write a newly resolved path back into the element.
 * Picture data is not kept here but passed to and from the library, and without a library those
 * calls do nothing or give absent.
 */
#include "Shared/classes/MediaElement.h"

#include <filesystem>
#include <system_error>

#include "Platform/Foundation/Array.h"
#include "Platform/Foundation/BookmarkData.h"
#include "Platform/Foundation/FileAttributes.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/PathUtilities.h"
#include "Platform/Foundation/StringComparison.h"
#include "Shared/classes/MediaLibrary.h"

namespace reelkeep {

using platform::Array;
using platform::Dictionary;
using platform::FileManager;
using platform::PathUtilities;
using platform::Value;

namespace {

using Coding = platform::ModelProperty<MediaElement>::Coding;

// A name that stays one entry of its folder: not empty, not "." or "..", no "/" and no NUL.
bool isSafeFileName(const std::string& name) {
    // The explicit length 2 makes the NUL part of the searched set; built from the plain literal,
    // the view would end before it and hold just the slash. setName relies on this test to keep a
    // renamed file in its folder.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

// folder/name.extension; a file without extension gets no dot.
std::string fileInFolder(const std::string& folder, const std::string& name,
                         const std::string& extension) {
    // For example "/v", "clip" and "mp4" give "/v/clip.mp4". The extension is added to whatever
    // the name already holds, so "clip.2" becomes "/v/clip.2.mp4".
    std::string path = PathUtilities::stringByAppendingPathComponent(folder, name);
    if (extension.empty()) return path;
    // If the extension cannot be appended, the path without it is used.
    return PathUtilities::stringByAppendingPathExtension(path, extension).value_or(path);
}

// The decimal text of a size; 0 for an absent one.
std::string numberText(const Value& value) { return value.isNumber() ? value.description() : "0"; }

}  // namespace

// The archived keys in declared order; the archive, the dictionary form and keyed access walk it.
const std::array<MediaElement::Property, 24> MediaElement::kProperties = {{
    {"owner", Coding::Object, &MediaElement::getField<Field::owner>,
     &MediaElement::setField<Field::owner>},
    {"identifier", Coding::Object, &MediaElement::getField<Field::identifier>,
     &MediaElement::setField<Field::identifier>},
    {"assets", Coding::Object, &MediaElement::getField<Field::assets>,
     &MediaElement::setField<Field::assets>},
    {"tool", Coding::Object, &MediaElement::getField<Field::tool>,
     &MediaElement::setField<Field::tool>},
    {"batch", Coding::Object, &MediaElement::getField<Field::batch>,
     &MediaElement::setField<Field::batch>},
    {"error", Coding::Bool, &MediaElement::errorValue, &MediaElement::setErrorValue},
    {"path", Coding::Object, &MediaElement::getField<Field::path>,
     &MediaElement::setField<Field::path>},
    {"bookmark", Coding::Object, &MediaElement::getField<Field::bookmark>,
     &MediaElement::setField<Field::bookmark>},
    {"checksum", Coding::Object, &MediaElement::getField<Field::checksum>,
     &MediaElement::setField<Field::checksum>},
    {"size", Coding::Object, &MediaElement::getField<Field::size>,
     &MediaElement::setField<Field::size>},
    {"duration", Coding::Object, &MediaElement::getField<Field::duration>,
     &MediaElement::setField<Field::duration>},
    {"pixelsWide", Coding::Object, &MediaElement::getField<Field::pixelsWide>,
     &MediaElement::setField<Field::pixelsWide>},
    {"pixelsHigh", Coding::Object, &MediaElement::getField<Field::pixelsHigh>,
     &MediaElement::setField<Field::pixelsHigh>},
    {"frameRate", Coding::Object, &MediaElement::getField<Field::frameRate>,
     &MediaElement::setField<Field::frameRate>},
    {"videoCodec", Coding::Object, &MediaElement::getField<Field::videoCodec>,
     &MediaElement::setField<Field::videoCodec>},
    {"audioCodec", Coding::Object, &MediaElement::getField<Field::audioCodec>,
     &MediaElement::setField<Field::audioCodec>},
    {"creationDate", Coding::Object, &MediaElement::getField<Field::creationDate>,
     &MediaElement::setField<Field::creationDate>},
    {"modifiedDate", Coding::Object, &MediaElement::getField<Field::modifiedDate>,
     &MediaElement::setField<Field::modifiedDate>},
    {"importedDate", Coding::Object, &MediaElement::getField<Field::importedDate>,
     &MediaElement::setField<Field::importedDate>},
    {"playCount", Coding::Object, &MediaElement::getField<Field::playCount>,
     &MediaElement::setField<Field::playCount>},
    {"rating", Coding::Object, &MediaElement::getField<Field::rating>,
     &MediaElement::setField<Field::rating>},
    {"imageMetrics", Coding::Object, &MediaElement::imageMetricsValue,
     &MediaElement::setImageMetricsValue, &platform::dictionaryOnly},
    {"userKeywords", Coding::Object, &MediaElement::userKeywordsValue,
     &MediaElement::setUserKeywordsValue, &platform::mutableArrayCopy},
    {"userFields", Coding::Object, &MediaElement::userFieldsValue,
     &MediaElement::setUserFieldsValue, &platform::mutableDictionaryCopy},
}};

// Both init functions start from this bare element and fill it through the setters. It has to stay
// a non-const object, since valueForKey casts const away to refresh the path.
std::shared_ptr<MediaElement> MediaElement::make() {
    return std::shared_ptr<MediaElement>(new MediaElement());
}

std::shared_ptr<Dictionary> MediaElement::imageMetrics() const {
    return get(Field::imageMetrics).dictionaryValue();
}
void MediaElement::setImageMetrics(const std::shared_ptr<Dictionary>& metrics) {
    set(Field::imageMetrics, Value(metrics));
}
// The methods below test the result for null before using it, and add or remove keywords directly
// in the array it points to.
std::shared_ptr<Array> MediaElement::userKeywords() const {
    return get(Field::userKeywords).arrayValue();
}
void MediaElement::setUserKeywords(const std::shared_ptr<Array>& keywords) {
    set(Field::userKeywords, Value(keywords));
}
// Holds the values stored under keys that the element itself does not know; see
// setValueForUndefinedKey.
std::shared_ptr<Dictionary> MediaElement::userFields() const {
    return get(Field::userFields).dictionaryValue();
}
void MediaElement::setUserFields(const std::shared_ptr<Dictionary>& fields) {
    set(Field::userFields, Value(fields));
}

// The new mask is computed from the present one inside update, so bits already set stay set: 0b001
// with mask 0b100 gives 0b101.
void MediaElement::addAssets(std::int64_t mask) {
    update(Field::assets,
           [mask](const Value& assets) { return Value::integer(assets.longLongValue() | mask); });
}

// Clears the bits of the mask and keeps the others: 0b101 with mask 0b100 gives 0b001. Bits that
// were not set make no difference.
void MediaElement::removeAssets(std::int64_t mask) {
    update(Field::assets,
           [mask](const Value& assets) { return Value::integer(assets.longLongValue() & ~mask); });
}

// True when none of the mask's bits is set. With a mask of several bits, one that is present is
// enough for false: assets 0b001 and mask 0b011 give false.
bool MediaElement::requiresAssets(std::int64_t mask) const {
    return (assets().longLongValue() & mask) == 0;
}

// Builds a new entry for a file that has not been read yet: zero sizes, empty texts and an empty
// asset mask, which assetStatus reports as pending.
std::shared_ptr<MediaElement> MediaElement::initWithLibrary(
    const std::shared_ptr<MediaLibrary>& library, const Value& path) {
    auto element = make();
    // The caller still gets an element, not null, but one without library, identifier, path or
    // keyword array.
    if (!library || !path.isString()) return element;
    // Taken once, so that the three dates below are exactly equal.
    const Value now = Value::now();
    element->setLibrary(library);
    element->setOwner(library->identifier());
    element->setIdentifier(Value(generateUUID()));
    element->setAssets(Value::integer(0));
    element->setTool(Value(""));
    element->setBatch(library->batch());
    element->setError(false);
    element->setPath(path);
    // Made from the path as it is now, so the file should already be there; if no bookmark can be
    // made, the field is absent and the element can be found by its path alone.
    element->setBookmark(bookmarkDataWithPath(path.stringValue()));
    element->setChecksum(Value(""));
    element->setSize(Value::integer(0));
    // The zeros are placeholders. fileChanged knows this and compares no size or date until the
    // properties have been read or an error is set.
    element->setDuration(Value::integer(0));
    element->setPixelsWide(Value::integer(0));
    element->setPixelsHigh(Value::integer(0));
    element->setFrameRate(Value::integer(0));
    element->setVideoCodec(Value(""));
    element->setAudioCodec(Value(""));
    element->setCreationDate(now);
    element->setModifiedDate(now);
    element->setImportedDate(now);
    element->setPlayCount(Value::integer(0));
    element->setRating(Value::integer(0));
    // Immutable, unlike the two containers after it, which are edited in place by the keyword
    // methods and by setValueForUndefinedKey.
    element->setImageMetrics(Dictionary::make(Dictionary::Mutability::Immutable));
    element->setUserKeywords(Array::make());
    element->setUserFields(Dictionary::make());
    return element;
}

// Restores an element from its keyed form. No library is attached unless the dictionary holds one
// under "library".
std::shared_ptr<MediaElement> MediaElement::initWithDictionary(
    const std::shared_ptr<Dictionary>& dictionary) {
    auto element = make();
    // These come before the loop because a key that is no property goes into userFields, and
    // without a dictionary there its value would be dropped.
    element->setUserKeywords(Array::make());
    element->setUserFields(Dictionary::make());
    if (!dictionary) return element;
    // Each entry takes the same route as a keyed write. A null object in the dictionary stands for
    // a missing value and is turned into an absent one.
    for (const auto& [key, value] : *dictionary)
        element->setValueForKey(value.isNull() ? Value() : value, key);
    return element;
}

// Derived from the path at each call, so it follows a rename or move: "/v/trip/beach.mp4" gives
// "beach". Absent when the path is no string.
Value MediaElement::name() const {
    const Value current = path();
    if (!current.isString()) return Value();
    return Value(PathUtilities::stringByDeletingPathExtension(
        PathUtilities::lastPathComponent(current.stringValue())));
}

Value MediaElement::extension() const {
    const Value current = path();
    if (!current.isString()) return Value();
    return Value(PathUtilities::pathExtension(current.stringValue()));
}

// The last component of the folder, not its whole path: "/v/trip/beach.mp4" gives "trip".
Value MediaElement::parentFolder() const {
    const Value current = path();
    if (!current.isString()) return Value();
    return Value(PathUtilities::lastPathComponent(
        PathUtilities::stringByDeletingLastPathComponent(current.stringValue())));
}

std::string MediaElement::resolution() const {
    return numberText(pixelsWide()) + " x " + numberText(pixelsHigh());
}

// Reduces the size by its greatest common divisor: for 1920 by 1080 that is 120, which gives
// "16:9". A width or height of zero, as in a new element, gives "0:0".
std::string MediaElement::aspectRatio() const {
    const std::int32_t width = pixelsWide().intValue();
    if (width == 0) return "0:0";
    const std::int32_t height = pixelsHigh().intValue();
    if (height == 0) return "0:0";
    // Never 0 here; the divisions are 64-bit because INT32_MIN / -1 does not fit in 32 bits.
    const std::int64_t divisor = euclid(width, height);
    return std::to_string(width / divisor) + ":" + std::to_string(height / divisor);
}

// Not a pure query: when nothing is at the stored path but the bookmark still leads somewhere, the
// path field is changed to that place. The stored path is tried first, and whatever exists there
// counts, without comparing it with the bookmark.
bool MediaElement::fileExists() {
    const Value current = path();
    if (current.isString() && FileManager::fileExistsAtPath(current.stringValue())) return true;
    const auto found = pathWithBookmarkData(bookmark());
    if (!found) return false;
    setPath(Value(*found));
    return true;
}

// The file check comes first, so a missing file is reported as missing even when an error is
// recorded, and the path may be refreshed on the way.
std::int64_t MediaElement::status() {
    if (!fileExists()) return MediaStatusMissing;
    return assetStatus();
}

// Judges by the recorded fields alone, without touching the disk. The order of the tests decides:
// an error outranks every asset bit, and the full mask has to be tested before the single bits, or
// a complete element would count as partial.
std::int64_t MediaElement::assetStatus() const {
    if (error()) return MediaStatusUnreadable;
    const std::int64_t bits = assets().longLongValue();
    if (bits == MediaAssetAll) return MediaStatusComplete;
    // One kind of picture is enough for partial, whether or not the properties bit is set too.
    if (bits & MediaAssetThumbnail) return MediaStatusPartial;
    if (bits & MediaAssetStoryboard) return MediaStatusPartial;
    if (bits & MediaAssetProperties) return MediaStatusPropertiesOnly;
    if (bits == 0) return MediaStatusPending;
    // Reached when bits are set but none of the three tested above.
    return MediaStatusUnreadable;
}

// The identity comes from resolving the bookmark anew; the path field is neither used nor updated.
std::optional<platform::BookmarkData::Identity> MediaElement::resource() const {
    const Value data = bookmark();
    if (data.kind() != Value::Kind::Data) return std::nullopt;
    const auto resolution = platform::BookmarkData::resolve(data.dataValue());
    if (!resolution) return std::nullopt;
    return resolution->identity;
}

// Finds the file by its bookmark only. Without one the answer is NotFound, even if something
// exists at the stored path.
MediaElement::OwnFile MediaElement::ownFile() const {
    const Value data = bookmark();
    if (data.kind() != Value::Kind::Data) return ownFileOf(std::nullopt);
    return ownFileOf(platform::BookmarkData::resolve(data.dataValue()));
}

// The tests run from the coarsest to the finest, and the first that fails names the problem. The
// path is filled in on failure as well, so that a caller can say which file is meant.
MediaElement::OwnFile MediaElement::ownFileOf(
    const std::optional<platform::BookmarkData::Resolution>& resolution) const {
    if (!resolution) {
        // Nothing was resolved, so the last known path is reported, or an empty one if there is
        // none.
        const Value current = path();
        return {OwnFile::Problem::NotFound, current.isString() ? current.stringValue() : ""};
    }
    // What a symbolic link leads to counts, as for the bookmark.
    std::error_code error;
    // The overload with an error code does not throw; a path that cannot be examined gives false
    // and so counts as no regular file.
    if (!std::filesystem::is_regular_file(resolution->path, error))
        return {OwnFile::Problem::NotAFile, resolution->path};
    // A bookmark can resolve to a place where another object now lies, for instance one put there
    // under the same name.
    if (!resolution->sameObject) return {OwnFile::Problem::NotTheCataloguedFile, resolution->path};
    return {OwnFile::Problem::None, resolution->path};
}

// Looks only at the stored path and does not search by bookmark, so a file that has moved away
// does not count as changed.
bool MediaElement::fileChanged() const {
    const Value current = path();
    if (!current.isString()) return false;
    const std::string& here = current.stringValue();
    return fileChanged(here, platform::FileAttributes::ofItemAtPath(here));
}

// Tells whether the file at here differs from the one that was catalogued. The attributes must be
// those of here; a caller that has them already saves a second look at the disk.
bool MediaElement::fileChanged(const std::string& here,
                               const std::optional<platform::FileAttributes>& attributes) const {
    // A file that is not there is missing, not changed; status reports that case.
    if (!attributes) return false;
    const Value data = bookmark();
    // Without a bookmark nothing proves that this is the same file, so it counts as changed.
    if (data.kind() != Value::Kind::Data) return true;
    // The bookmark's object is the one a link leads to; anything else was looked at already.
    const bool same = attributes->isSymbolicLink()
                          ? platform::BookmarkData::isObjectAtPath(data.dataValue(), here)
                          : platform::BookmarkData::isObject(
                                data.dataValue(), {attributes->device(), attributes->inode()},
                                attributes->birth());
    // Another object at this path is a change even if its size and date happen to match.
    if (!same) return true;
    if (requiresAssets(MediaAssetProperties) && !error()) return false;  // nothing read yet
    // An absent size or date is skipped rather than taken as a difference.
    const Value recordedSize = size();
    if (recordedSize.isNumber() && recordedSize.unsignedLongLongValue() != attributes->size())
        return true;
    const Value recordedDate = modifiedDate();
    return recordedDate.kind() == Value::Kind::Date &&
           recordedDate.dateValue() != attributes->modificationDate();
}

// Turns the stored identifiers into the library's keyword objects. Gives null when there is no
// library or no keyword array.
std::shared_ptr<Array> MediaElement::userKeywordObjects() const {
    const auto owner = library();
    const auto keywords = userKeywords();
    if (!owner || !keywords) return nullptr;
    const auto& known = owner->userKeywords();
    auto result = Array::make();
    for (const auto& identifier : *keywords) {
        Value keyword;
        if (known && identifier.isString()) keyword = known->valueForKey(identifier.stringValue());
        // An unknown identifier leaves a null object in its place, so that the result has the same
        // length and order as userKeywords.
        result->add(keyword.isAbsent() ? Value::null() : keyword);
    }
    return result;
}

// Renames the file on disk and keeps its folder and extension: "New" turns "/v/Old.mp4" into
// "/v/New.mp4". There is no error result; a caller sees a failure by the name staying as it was.
void MediaElement::setName(const Value& name) {
    if (!name.isString() || !isSafeFileName(name.stringValue())) return;
    // Requires the catalogued file itself, found by its bookmark, so that a different file now
    // lying at the stored path is never renamed in its stead.
    const OwnFile own = ownFile();
    if (own.problem != OwnFile::Problem::None) return;
    const std::optional<std::string> resolved = own.path;
    // Stored before the rename, so the path is up to date even if the move below fails.
    setPath(Value(*resolved));

    const std::string& newName = name.stringValue();
    const std::string folder = PathUtilities::stringByDeletingLastPathComponent(*resolved);
    const std::string extension = PathUtilities::pathExtension(*resolved);
    const std::string currentName =
        PathUtilities::stringByDeletingPathExtension(PathUtilities::lastPathComponent(*resolved));
    const std::string target = fileInFolder(folder, newName, extension);

    // Names that differ in more than case can be moved directly. moveItemAtPath gives a true value
    // on failure, and the path then stays at the file's present place.
    if (!platform::StringComparison::caseInsensitiveEqual(currentName, newName)) {
        if (FileManager::moveItemAtPath(*resolved, target)) return;
        setPath(Value(target));
        return;
    }
    // A change of case only (or the same name): by way of a temporary name, which a
    // case-insensitive file system needs to take the new case.
    const std::string temporary = fileInFolder(folder, generateUUID(), extension);
    // If this first step fails, the file still has its old name and nothing needs undoing.
    if (FileManager::moveItemAtPath(*resolved, temporary)) return;
    if (FileManager::moveItemAtPath(temporary, target)) {
        // Something else has the target name: give the file its old name back.
        (void)FileManager::moveItemAtPath(temporary, *resolved);
        return;
    }
    // Set only after both moves have succeeded, so the path field never holds the temporary name.
    setPath(Value(target));
}

// Stores the identifier, not the keyword object; userKeywordObjects looks the object up later.
// Without a keyword array the call does nothing.
void MediaElement::addKeywordWithIdentifier(const std::string& identifier) {
    if (const auto keywords = userKeywords()) keywords->add(Value(identifier));
}

void MediaElement::removeKeywordWithIdentifier(const std::string& identifier) {
    if (const auto keywords = userKeywords()) keywords->removeObject(Value(identifier));
}

// The element passes itself along so that the library knows whose picture it is. Without a library
// the data is dropped.
void MediaElement::setThumbnailData(const Value& data) {
    if (const auto owner = library()) owner->setThumbnailData(data, *this);
}

Value MediaElement::thumbnailData() const {
    const auto owner = library();
    return owner ? owner->thumbnailDataForElement(*this) : Value();
}

void MediaElement::setStoryboardData(const Value& data) {
    if (const auto owner = library()) owner->setStoryboardData(data, *this);
}

Value MediaElement::storyboardData() const {
    const auto owner = library();
    return owner ? owner->storyboardDataForElement(*this) : Value();
}

// An unset field reads as an empty text, so a caller cannot tell it from a field that was set to
// one.
Value MediaElement::valueForUndefinedKey(std::string_view key) const {
    const auto fields = userFields();
    const Value value = fields ? fields->valueForKey(key) : Value();
    return value.isAbsent() ? Value("") : value;
}

void MediaElement::setValueForUndefinedKey(const Value& value, std::string_view key) {
    if (const auto fields = userFields()) fields->setValue(value, key);
}

// The table is searched first, so a user field with the name of a property or computed value
// cannot hide it.
Value MediaElement::valueForKey(std::string_view key) const {
    if (const Property* property = platform::ModelProperties<MediaElement>::find(kProperties, key))
        return (this->*property->get)();
    // fileExists and status may refresh `path`, which keyed reads do as the accessors do; every
    // element is made non-const (make), so the cast is sound.
    auto& self = const_cast<MediaElement&>(*this);
    // The names from here on are not in kProperties, so they are worked out for each read and are
    // not part of what walks that table, such as the archive.
    if (key == "library") return Value(std::shared_ptr<Object>(library()));
    if (key == "name") return name();
    if (key == "extension") return extension();
    if (key == "parentFolder") return parentFolder();
    if (key == "resolution") return Value(resolution());
    if (key == "aspectRatio") return Value(aspectRatio());
    if (key == "fileExists") return Value::boolean(self.fileExists());
    if (key == "status") return Value::integer(self.status());
    // Given as a fixed pair, device first and inode second, or absent when the bookmark does not
    // resolve.
    if (key == "resource") {
        const auto identity = resource();
        if (!identity) return Value();
        return Value(Array::make(
            {Value::unsignedInteger(identity->device), Value::unsignedInteger(identity->inode)},
            Array::Mutability::Immutable));
    }
    if (key == "userKeywordObjects") return Value(userKeywordObjects());
    if (key == "thumbnailData") return thumbnailData();
    if (key == "storyboardData") return storyboardData();
    return valueForUndefinedKey(key);
}

// Mirrors valueForKey, but has cases only for the computed names that can be written. Setting
// "name" renames the file on disk, so a keyed write can have effects beyond the element.
void MediaElement::setValueForKey(const Value& value, std::string_view key) {
    if (const Property* property =
            platform::ModelProperties<MediaElement>::find(kProperties, key)) {
        (this->*property->set)(value);
        return;
    }
    if (key == "library") return setLibrary(value.objectAs<MediaLibrary>());
    if (key == "name") return setName(value);
    if (key == "thumbnailData") return setThumbnailData(value);
    if (key == "storyboardData") return setStoryboardData(value);
    setValueForUndefinedKey(value, key);
}

// Greatest common divisor by repeated remainders: (1920, 1080), (1080, 840), (840, 240), (240,
// 120), (120, 0) gives 120. A smaller first number just costs one more step, which swaps the two.
// The result is negative for some negative inputs, such as -2 for (4, -2).
std::int32_t MediaElement::euclid(std::int32_t a, std::int32_t b) {
    if (b == 0) return a;
    // The remainder in 64 bits: INT32_MIN % -1 overflows in 32.
    return euclid(b, static_cast<std::int32_t>(static_cast<std::int64_t>(a) % b));
}

// An absent result is an allowed state: the readers test for the Data kind and treat anything else
// as no bookmark.
Value MediaElement::bookmarkDataWithPath(const std::string& path) {
    auto bytes = platform::BookmarkData::create(path);
    return bytes ? Value::data(std::move(*bytes)) : Value();
}

std::optional<std::string> MediaElement::pathWithBookmarkData(const Value& bookmark) {
    if (bookmark.kind() != Value::Kind::Data) return std::nullopt;
    auto resolution = platform::BookmarkData::resolve(bookmark.dataValue());
    if (!resolution) return std::nullopt;
    // The resolution is a local copy that is not used again, so its path can be moved out.
    return std::move(resolution->path);
}

}  // namespace reelkeep
