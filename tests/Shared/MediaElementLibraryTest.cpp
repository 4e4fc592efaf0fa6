/*
 * Exercises a media element together with its library and real files: its defaults, the values
 * derived from path, pixel size, assets and bookmark, and access by key. Elements are made in
 * three ways: make gives a bare record, initWithLibrary fills in defaults, and initWithDictionary
 * writes the given entries by key. The library is needed to resolve keywords and to hold the
 * pictures, which are stored there under the element's identifier. The bookmark finds a file again
 * after a rename, and asking fileExists also brings the path up to date.
 */
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>

#include "Platform/Foundation/Array.h"
#include "Platform/Foundation/BookmarkData.h"
#include "Shared/classes/MediaElement.h"
#include "Shared/classes/MediaLibrary.h"
#include "Shared/classes/MediaUserKeyword.h"
#include "tests/Shared/ModelTestSupport.h"

using namespace reelkeep;
using platform::Array;
using platform::Bytes;
using platform::Dictionary;
using platform::Value;
using test::TemporaryFolder;

namespace {

// Starts from make, so no bookmark is set and the name, extension and folder depend on the text of
// the path alone. The file need not exist for them.
std::shared_ptr<MediaElement> elementAtPath(const Value& path) {
    auto element = MediaElement::make();
    element->setPath(path);
    return element;
}

}  // namespace

TEST(MediaElementLibraryTest, InitWithLibraryWithoutLibraryOrPathIsBlank) {
    const auto library = MediaLibrary::make();
    const std::shared_ptr<MediaElement> blanks[] = {
        MediaElement::initWithLibrary(nullptr, Value("/tmp/x.mov")),
        MediaElement::initWithLibrary(library, Value())};
    for (const auto& element : blanks) {
        EXPECT_FALSE(element->library());
        EXPECT_FALSE(element->error());
        // The error flag is a plain boolean and has a value even on a blank element; absent fields
        // leave no key in the dictionary.
        EXPECT_TRUE(element->dictionaryRepresentation()->keys() ==
                    std::vector<std::string>{"error"})
            << "no field is set";
    }
}

TEST(MediaElementLibraryTest, InitWithLibraryGivesEveryDefault) {
    TemporaryFolder folder;
    const std::string path = folder.write("Holiday 2015.mov", "video");
    const auto library = MediaLibrary::make();
    // Taken after the file is written, so a date copied from the file would be too early to pass
    // the checks below.
    const Value before = Value::now();
    const auto element = MediaElement::initWithLibrary(library, Value(path));

    EXPECT_EQ(element->library(), library);
    EXPECT_TRUE(element->owner().isEqual(library->identifier()));
    EXPECT_TRUE(element->batch().isEqual(library->batch()));
    EXPECT_EQ(element->identifier().stringValue().size(), 36u);
    // The kind is checked besides the number, to tell a stored 0 from an absent value.
    EXPECT_EQ(element->assets().kind(), Value::Kind::Integer);
    EXPECT_EQ(element->assets().longLongValue(), 0);
    EXPECT_EQ(element->tool().stringValue(), "");
    EXPECT_FALSE(element->error());
    EXPECT_EQ(element->path().stringValue(), path);
    // The bookmark is made during initialisation, while the file is there, and must lead back to
    // the same path.
    EXPECT_EQ(MediaElement::pathWithBookmarkData(element->bookmark()), path);
    for (const char* key : {"checksum", "videoCodec", "audioCodec"}) {
        EXPECT_TRUE(element->valueForKey(key).isString()) << key;
        EXPECT_EQ(element->valueForKey(key).stringValue(), "") << key;
    }
    for (const char* key :
         {"size", "duration", "pixelsWide", "pixelsHigh", "frameRate", "playCount", "rating"}) {
        EXPECT_EQ(element->valueForKey(key).kind(), Value::Kind::Integer) << key;
        EXPECT_EQ(element->valueForKey(key).longLongValue(), 0) << key;
    }
    for (const char* key : {"creationDate", "modifiedDate", "importedDate"}) {
        EXPECT_EQ(element->valueForKey(key).kind(), Value::Kind::Date) << key;
        EXPECT_GE(element->valueForKey(key).dateValue(), before.dateValue()) << key;
    }
    EXPECT_TRUE(element->imageMetrics()->empty());
    EXPECT_TRUE(element->userKeywords()->empty());
    EXPECT_TRUE(element->userKeywords()->isMutable());
    EXPECT_TRUE(element->userFields()->empty());
    EXPECT_TRUE(element->userFields()->isMutable());
    // This is the full set of record fields, bookmark included. Derived values such as name or
    // status, and the library itself, are not counted.
    EXPECT_EQ(element->dictionaryRepresentation()->count(), 24u);
    EXPECT_EQ(element->status(), MediaStatusPending);
    // The identifier belongs to the record and not to the file, so the same path gives a different
    // one the second time.
    EXPECT_NE(MediaElement::initWithLibrary(library, Value(path))->identifier().stringValue(),
              element->identifier().stringValue());
}

TEST(MediaElementLibraryTest, InitWithLibraryForAFileThatIsNotThereHasNoBookmark) {
    const auto element = MediaElement::initWithLibrary(
        MediaLibrary::make(), Value("/nonexistent-folder-of-reelkeep/clip.mov"));
    // No bookmark can be made for a file that is not there, so its key drops out and 24 entries
    // become 23. The status is missing although assets is 0, which would be pending for a file
    // that exists.
    EXPECT_TRUE(element->bookmark().isAbsent());
    EXPECT_EQ(element->dictionaryRepresentation()->count(), 23u);
    EXPECT_EQ(element->status(), MediaStatusMissing);
}

TEST(MediaElementLibraryTest, NameExtensionAndFolderOfTrickyPaths) {
    // The extension starts at the last dot, so take.final.mp4 splits into take.final and mp4. A
    // leading dot starts no extension, a trailing dot is dropped from the name, and repeated or
    // trailing slashes do not count: /a//b/c.mkv/ has the name c and the folder b. A file directly
    // under the root has the folder "/", a bare relative name has an empty one.
    const struct {
        const char* path;
        const char* name;
        const char* extension;
        const char* parentFolder;
    } cases[] = {
        {"/media/films/Holiday 2015.mov", "Holiday 2015", "mov", "films"},
        {"/clips/take.final.mp4", "take.final", "mp4", "clips"},
        {"/clips/archive.tar.gz", "archive.tar", "gz", "clips"},
        {"/clips/README", "README", "", "clips"},
        {"/clips/.hidden", ".hidden", "", "clips"},
        {"/clips/.hidden.mov", ".hidden", "mov", "clips"},
        {"/clips/dotted.", "dotted", "", "clips"},
        {"/clips/..", "..", "", "clips"},
        {"/a//b/c.mkv/", "c", "mkv", "b"},
        {"/top.mov", "top", "mov", "/"},
        {"relative.mov", "relative", "mov", ""},
        {"/Fïlms/Été à la mer.MOV", "Été à la mer", "MOV", "Fïlms"},
        {"/", "/", "", "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto element = elementAtPath(Value(c.path));
        EXPECT_EQ(element->name().stringValue(), c.name);
        EXPECT_EQ(element->extension().stringValue(), c.extension);
        EXPECT_EQ(element->parentFolder().stringValue(), c.parentFolder);
    }
    // Without a path the parts are absent, not empty strings; an empty extension means that there
    // is a path without one.
    const auto noPath = MediaElement::make();
    EXPECT_TRUE(noPath->name().isAbsent());
    EXPECT_TRUE(noPath->extension().isAbsent());
    EXPECT_TRUE(noPath->parentFolder().isAbsent());
}

TEST(MediaElementLibraryTest, ResolutionAndExactAspectRatio) {
    // The ratio is both sides divided by their greatest common divisor: 1920 and 1080 share 120,
    // which gives 16:9, and 1280 and 536 share 8, which gives 160:67. An absent side counts as 0,
    // and a zero on either side gives 0:0 instead of a division by zero.
    const struct {
        Value wide;
        Value high;
        const char* resolution;
        const char* aspectRatio;
    } cases[] = {
        {Value::integer(0), Value::integer(0), "0 x 0", "0:0"},
        {Value::integer(1920), Value::integer(1080), "1920 x 1080", "16:9"},
        {Value::integer(720), Value::integer(576), "720 x 576", "5:4"},
        {Value::integer(1440), Value::integer(1080), "1440 x 1080", "4:3"},
        {Value::integer(1280), Value::integer(536), "1280 x 536", "160:67"},
        {Value::integer(1920), Value::integer(0), "1920 x 0", "0:0"},
        {Value::integer(0), Value::integer(1080), "0 x 1080", "0:0"},
        {Value::integer(1920), Value(), "1920 x 0", "0:0"},
        {Value(), Value(), "0 x 0", "0:0"},
        {Value::real(1920.7), Value::real(1080.2), "1920.7 x 1080.2", "16:9"},
        {Value::integer(-4), Value::integer(2), "-4 x 2", "-2:1"},
        {Value::integer(INT32_MIN), Value::integer(-1), "-2147483648 x -1", "2147483648:1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.resolution);
        auto element = MediaElement::make();
        element->setPixelsWide(c.wide);
        element->setPixelsHigh(c.high);
        // The resolution prints the numbers as they are stored, fractions included, so 1920.7
        // stays 1920.7 here.
        EXPECT_EQ(element->resolution(), c.resolution);
        // The ratio works on whole numbers: 1920.7 by 1080.2 is treated as 1920 by 1080. INT32_MIN
        // by -1 has the divisor -1, and the quotient 2147483648 does not fit in 32 bits, so the
        // division has to be done in a wider type.
        EXPECT_EQ(element->aspectRatio(), c.aspectRatio);
    }
}

TEST(MediaElementLibraryTest, EuclidKeepsTheSignOfTheRemainder) {
    // The remainder takes the sign of the dividend, as in C++: -12 % 8 is -4 and 8 % -4 is 0, so
    // the result is -4, while 12 and -8 give 4. INT32_MIN with -1 needs care, because that
    // remainder is undefined in 32-bit arithmetic.
    const struct {
        std::int32_t a, b, gcd;
    } cases[] = {{1920, 1080, 120}, {1080, 1920, 120},   {7, 0, 7},
                 {0, 7, 7},         {-12, 8, -4},        {12, -8, 4},
                 {17, 5, 1},        {INT32_MIN, -1, -1}, {INT32_MIN, INT32_MIN, INT32_MIN}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + ", " + std::to_string(c.b));
        EXPECT_EQ(MediaElement::euclid(c.a, c.b), c.gcd);
    }
}

TEST(MediaElementLibraryTest, StatusOverAssetsErrorAndTheFile) {
    TemporaryFolder folder;
    const std::string path = folder.write("clip.mov", "video");
    const auto element = MediaElement::initWithLibrary(MediaLibrary::make(), Value(path));
    // Complete needs exactly 7: 15 has the same three bits and one more, and is partial. Otherwise
    // bit 2 or 4 makes it partial, and bit 1 without them means properties only, as in 9 = 8 + 1.
    // Nothing set or an absent value is pending, and 8 alone, with none of the three bits, is
    // unreadable.
    const struct {
        Value assets;
        std::int64_t present;
    } cases[] = {
        {Value::integer(7), MediaStatusComplete},
        {Value::integer(2), MediaStatusPartial},
        {Value::integer(3), MediaStatusPartial},
        {Value::integer(4), MediaStatusPartial},
        {Value::integer(5), MediaStatusPartial},
        {Value::integer(6), MediaStatusPartial},
        {Value::integer(1), MediaStatusPropertiesOnly},
        {Value::integer(0), MediaStatusPending},
        {Value(), MediaStatusPending},
        {Value::integer(8), MediaStatusUnreadable},
        {Value::integer(15), MediaStatusPartial},
        {Value::integer(9), MediaStatusPropertiesOnly},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.assets.description());
        element->setAssets(c.assets);
        // The flag must be cleared on each round, since the previous round left it set and it
        // would hide the value of the assets.
        element->setError(false);
        EXPECT_EQ(element->status(), c.present);
        EXPECT_EQ(element->valueForKey("status").longLongValue(), c.present);
        // While the file is there, the error flag outranks the assets, even the complete 7.
        element->setError(true);
        EXPECT_EQ(element->status(), MediaStatusUnreadable);
    }
    std::filesystem::remove(path);
    // Without a bookmark the check rests on the path alone, which now leads nowhere.
    element->setBookmark(Value());
    // A missing file outranks the error flag, so both rounds give the same status.
    for (bool error : {false, true}) {
        element->setError(error);
        EXPECT_EQ(element->status(), MediaStatusMissing);
        EXPECT_FALSE(element->valueForKey("fileExists").boolValue());
    }
}

TEST(MediaElementLibraryTest, FileExistsFollowsTheBookmarkAndRefreshesPath) {
    TemporaryFolder folder;
    const std::string path = folder.write("clip.mov", "video");
    const auto element = MediaElement::initWithLibrary(MediaLibrary::make(), Value(path));
    EXPECT_TRUE(element->fileExists());

    std::filesystem::rename(path, folder.file("renamed.mov"));
    // The call does more than answer: it finds the file through the bookmark and stores the new
    // path. The path is therefore read after it.
    EXPECT_TRUE(element->fileExists());
    EXPECT_EQ(element->path().stringValue(), folder.file("renamed.mov"));

    // Gone, and the bookmark finds nothing. (A bookmark of a deleted file is not used here: its
    // inode may be given to another file at once, which the bookmark would then find.)
    std::filesystem::remove(folder.file("renamed.mov"));
    // These four bytes are no bookmark, so the check falls back on the stored path, whose file has
    // just been removed.
    element->setBookmark(Value::data(Bytes{'n', 'o', 'p', 'e'}));
    EXPECT_FALSE(element->fileExists());
    EXPECT_EQ(element->path().stringValue(), folder.file("renamed.mov")) << "path kept";

    // This element never had a bookmark, so its path alone decides.
    const auto folderElement = elementAtPath(Value(folder.path()));
    EXPECT_TRUE(folderElement->fileExists()) << "a folder exists too";
}

TEST(MediaElementLibraryTest, ResourceIsTheIdentityOfTheBookmarkedFile) {
    TemporaryFolder folder;
    const auto library = MediaLibrary::make();
    const auto one = MediaElement::initWithLibrary(library, Value(folder.write("a.mov", "a")));
    // A second record for the same file, with an identifier and a bookmark of its own.
    const auto same = MediaElement::initWithLibrary(library, Value(folder.file("a.mov")));
    const auto other = MediaElement::initWithLibrary(library, Value(folder.write("b.mov", "b")));
    // Stops the test when there is no identity, since two missing ones could compare equal below
    // and prove nothing.
    ASSERT_TRUE(one->resource());
    EXPECT_EQ(one->resource(), same->resource());
    EXPECT_NE(one->resource(), other->resource());
    EXPECT_TRUE(one->valueForKey("resource").isEqual(same->valueForKey("resource")));
    EXPECT_FALSE(one->valueForKey("resource").isEqual(other->valueForKey("resource")));

    // Neither element is told about the rename; both still reach the file through their bookmarks.
    std::filesystem::rename(folder.file("a.mov"), folder.file("moved.mov"));
    EXPECT_EQ(one->resource(), same->resource()) << "the identity follows the file";
    one->setBookmark(Value::data(Bytes{'n', 'o', 'p', 'e'}));
    // With a bookmark that cannot be resolved there is no identity, and access by key gives an
    // absent value for it.
    EXPECT_FALSE(one->resource());
    EXPECT_TRUE(one->valueForKey("resource").isAbsent());
    EXPECT_FALSE(MediaElement::make()->resource());
}

TEST(MediaElementLibraryTest, KeywordsStandInOrderAndAsOftenAsAdded) {
    const auto library = MediaLibrary::make();
    const auto beach = library->createKeywordWithName(Value("Beach"));
    auto element = MediaElement::initWithLibrary(library, Value("/nowhere/clip.mov"));
    element->addKeywordWithIdentifier(beach->identifier().stringValue());
    // Adding does not ask the library whether the identifier is known, nor whether the list
    // already holds it.
    element->addKeywordWithIdentifier("UNKNOWN");
    element->addKeywordWithIdentifier(beach->identifier().stringValue());
    EXPECT_EQ(element->userKeywords()->count(), 3u);

    // Each identifier is looked up in the library, giving one entry per identifier at the same
    // index. Callers can match the two lists by position, but must expect null entries.
    const auto objects = element->userKeywordObjects();
    ASSERT_TRUE(objects);
    ASSERT_EQ(objects->count(), 3u);
    EXPECT_EQ(objects->at(0).objectAs<MediaUserKeyword>(), beach);
    EXPECT_TRUE(objects->at(1).isNull()) << "an unknown keyword holds its place";
    EXPECT_EQ(objects->at(2).objectAs<MediaUserKeyword>(), beach);
    EXPECT_EQ(element->valueForKey("userKeywordObjects").arrayValue()->count(), 3u);

    // Both entries for the keyword go in one call, so 3 becomes 1 and the unknown identifier is
    // what remains.
    element->removeKeywordWithIdentifier(beach->identifier().stringValue());
    EXPECT_EQ(element->userKeywords()->count(), 1u) << "every entry goes";
    element->removeKeywordWithIdentifier("NOT-THERE");
    EXPECT_EQ(element->userKeywords()->count(), 1u);

    element->setLibrary(nullptr);
    // Without a library there is nothing to look the identifiers up in, and the result is no list
    // at all rather than an empty one.
    EXPECT_FALSE(element->userKeywordObjects());
    auto withoutList = MediaElement::make();
    // A bare element has no keyword list, and adding does not create one, so the identifier is
    // dropped.
    withoutList->addKeywordWithIdentifier("K");
    EXPECT_FALSE(withoutList->userKeywords());
}

TEST(MediaElementLibraryTest, UserFieldValuesAreTheFallbackOfKeyedAccess) {
    auto element = MediaElement::initWithLibrary(MediaLibrary::make(), Value("/nowhere/a.mov"));
    // A key that is neither a field nor set as a user field reads as an empty string, not as an
    // absent value. Callers cannot tell an unknown field from an empty one this way.
    EXPECT_EQ(element->valueForKey("F-1").stringValue(), "");
    EXPECT_TRUE(element->valueForKey("F-1").isString());
    // A key the record does not know is written to the user fields.
    element->setValueForKey(Value("Hitchcock"), "F-1");
    EXPECT_EQ(element->userFields()->valueForKey("F-1").stringValue(), "Hitchcock");
    EXPECT_EQ(element->valueForUndefinedKey("F-1").stringValue(), "Hitchcock");
    element->setValueForKey(Value(), "F-1");
    EXPECT_FALSE(element->userFields()->contains("F-1")) << "an absent value removes the entry";

    // A derived value without setter is no field of the record: writing it is a user field.
    element->setValueForKey(Value("x"), "status");
    EXPECT_EQ(element->userFields()->valueForKey("status").stringValue(), "x");
    // Reading looks at the derived value first, so the user field of the same name is reachable
    // only through userFields.
    EXPECT_EQ(element->valueForKey("status").kind(), Value::Kind::Integer);

    auto withoutFields = MediaElement::make();
    // Without a field dictionary the write is lost without an error, and reading gives the usual
    // empty string.
    withoutFields->setValueForKey(Value("x"), "F-1");
    EXPECT_EQ(withoutFields->valueForKey("F-1").stringValue(), "");
}

TEST(MediaElementLibraryTest, KeyedAccessReadsEveryFieldAndDerivedValue) {
    TemporaryFolder folder;
    const auto library = MediaLibrary::make();
    auto element =
        MediaElement::initWithLibrary(library, Value(folder.write("Holiday 2015.mov", "v")));
    element->setPixelsWide(Value::integer(1920));
    element->setPixelsHigh(Value::integer(1080));
    element->setAssets(Value::integer(1));
    // The picture is kept by the library under the element's identifier, so it is no entry of the
    // dictionary walked below and is checked separately.
    element->setThumbnailData(Value::data(Bytes{9}));

    // The dictionary is held in a variable for the length of the loop. Dereferencing the returned
    // pointer directly in the range would, before C++23, let the temporary go before the first
    // round.
    const auto dictionary = element->dictionaryRepresentation();
    for (const auto& [key, value] : *dictionary) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(element->valueForKey(key).isIdentical(value));
    }
    EXPECT_EQ(element->valueForKey("library").objectAs<MediaLibrary>(), library);
    EXPECT_EQ(element->valueForKey("error").kind(), Value::Kind::Boolean);
    EXPECT_EQ(element->valueForKey("name").stringValue(), "Holiday 2015");
    EXPECT_EQ(element->valueForKey("extension").stringValue(), "mov");
    EXPECT_EQ(element->valueForKey("parentFolder").stringValue(),
              std::filesystem::path(folder.path()).filename().string());
    EXPECT_EQ(element->valueForKey("resolution").stringValue(), "1920 x 1080");
    EXPECT_EQ(element->valueForKey("aspectRatio").stringValue(), "16:9");
    EXPECT_EQ(element->valueForKey("fileExists").kind(), Value::Kind::Boolean);
    EXPECT_TRUE(element->valueForKey("fileExists").boolValue());
    // The file is there, no error is set and assets is 1, which together make properties only.
    EXPECT_EQ(element->valueForKey("status").longLongValue(), MediaStatusPropertiesOnly);
    EXPECT_EQ(element->valueForKey("resource").arrayValue()->count(), 2u);
    // An existing but empty keyword list gives an empty list of objects, unlike the missing list
    // of an element without a library.
    EXPECT_TRUE(element->valueForKey("userKeywordObjects").arrayValue()->empty());
    EXPECT_TRUE(element->valueForKey("thumbnailData").isEqual(Value::data(Bytes{9})));
    EXPECT_TRUE(element->valueForKey("storyboardData").isAbsent());
}

TEST(MediaElementLibraryTest, KeyedAccessWritesThroughTheSetters) {
    const auto library = MediaLibrary::make();
    auto element = MediaElement::make();
    // The identifier is set first, because the pictures written further down are stored in the
    // library under it.
    element->setIdentifier(Value("E-1"));
    // The library travels as a plain object inside the value, hence the cast to the base class;
    // the setter has to recover the real type.
    element->setValueForKey(Value(std::shared_ptr<platform::Object>(library)), "library");
    EXPECT_EQ(element->library(), library);
    // The flag takes a number as well as a boolean: 1 sets it.
    element->setValueForKey(Value::integer(1), "error");
    EXPECT_TRUE(element->error());
    element->setValueForKey(Value::boolean(false), "error");
    EXPECT_FALSE(element->error());
    element->setValueForKey(Value::integer(7), "assets");
    EXPECT_EQ(element->assets().longLongValue(), 7);
    element->setValueForKey(Value::data(Bytes{1}), "thumbnailData");
    element->setValueForKey(Value::data(Bytes{2}), "storyboardData");
    // Checks the library's own tables, to show that the pictures went there under E-1 and are not
    // kept in the element.
    EXPECT_TRUE(library->thumbnails()->valueForKey("E-1").isEqual(Value::data(Bytes{1})));
    EXPECT_TRUE(library->storyboards()->valueForKey("E-1").isEqual(Value::data(Bytes{2})));
    EXPECT_TRUE(element->thumbnailData().isEqual(Value::data(Bytes{1})));
    EXPECT_TRUE(element->storyboardData().isEqual(Value::data(Bytes{2})));
}

TEST(MediaElementLibraryTest, PicturesWithoutALibraryAreNowhere) {
    const auto library = MediaLibrary::make();
    auto element = MediaElement::make();
    element->setIdentifier(Value("E-1"));
    // The element was never given the library, so there is no place for the picture and the setter
    // drops it.
    element->setThumbnailData(Value::data(Bytes{1}));
    element->setStoryboardData(Value::data(Bytes{2}));
    EXPECT_TRUE(element->thumbnailData().isAbsent());
    EXPECT_TRUE(element->storyboardData().isAbsent());
    // The library next to it stays empty, so an unattached element does not reach into it.
    EXPECT_TRUE(library->thumbnails()->empty());
}

TEST(MediaElementLibraryTest, InitWithDictionaryWritesEveryEntryByKey) {
    TemporaryFolder folder;
    auto source =
        MediaElement::initWithLibrary(MediaLibrary::make(), Value(folder.write("clip.mov", "v")));
    source->setError(true);
    source->addKeywordWithIdentifier("K");
    source->userFields()->setValue(Value("v"), "F");

    // The entries pass through the same keyed writing as single values, which is why unknown keys
    // end up in the user fields.
    const auto copy = MediaElement::initWithDictionary(source->dictionaryRepresentation());
    const auto dictionary = source->dictionaryRepresentation();
    for (const auto& [key, value] : *dictionary) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(copy->valueForKey(key).isEqual(value));
    }
    EXPECT_TRUE(copy->error());
    // The library is no entry of the dictionary form, so the copy has none until one is set.
    EXPECT_FALSE(copy->library());
    // Pointers are compared here, not contents: a keyword added through one element also shows up
    // in the other.
    EXPECT_EQ(copy->userKeywords(), source->userKeywords()) << "shares the keyword list";
    EXPECT_EQ(copy->userFields(), source->userFields()) << "shares the field dictionary";

    // Three kinds of entry: a null, a key the record does not know, and an ordinary field.
    const auto made = MediaElement::initWithDictionary(Dictionary::make({
        {"tool", Value::null()},
        {"F-1", Value("Hitchcock")},
        {"rating", Value::integer(5)},
    }));
    EXPECT_TRUE(made->tool().isAbsent()) << "a null value is written as absent";
    EXPECT_EQ(made->rating().longLongValue(), 5);
    EXPECT_EQ(made->userFields()->valueForKey("F-1").stringValue(), "Hitchcock");
    EXPECT_TRUE(made->identifier().isAbsent()) << "no defaults are made";
    EXPECT_TRUE(made->creationDate().isAbsent());
    // The keyword list is the exception to missing defaults: it is made empty when no entry
    // supplies one, so keywords can be added at once. A bare element from make has no list.
    EXPECT_TRUE(made->userKeywords()->empty());

    // A null dictionary is accepted and acts like one without entries.
    const auto empty = MediaElement::initWithDictionary(nullptr);
    EXPECT_TRUE(empty->userKeywords() && empty->userKeywords()->empty());
    EXPECT_TRUE(empty->userFields() && empty->userFields()->empty());
}
