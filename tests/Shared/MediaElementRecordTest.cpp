/*
 * Checks that an element survives being archived and read back, here and against archives read and
 * written by Python's plistlib. Most tests build an element, turn it into keyed-archive bytes or a
 * dictionary, and compare the result field by field through access by key. Missing keys, null
 * references and real values are tested apart, because an archive from another writer may hold any
 * of them. The rest covers the asset bits, the UUID format and the bookmark helpers.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "Platform/Foundation/Array.h"
#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/KeyedUnarchiver.h"
#include "Shared/classes/MediaElement.h"
#include "tests/support/Python.h"

using namespace reelkeep;
using platform::Array;
using platform::Bytes;
using platform::Dictionary;
using platform::KeyedArchiver;
using platform::KeyedUnarchiver;
using platform::Value;

namespace {

// The order matters: it is compared with the keys of the dictionary form and with those Python
// finds in the archive. A new field has to be added at the place where the element writes it. The
// library is left out, since it is not archived.
const char* const kArchivedKeys[] = {
    "owner",        "identifier", "assets",     "tool",         "batch",        "error",
    "path",         "bookmark",   "checksum",   "size",         "duration",     "pixelsWide",
    "pixelsHigh",   "frameRate",  "videoCodec", "audioCodec",   "creationDate", "modifiedDate",
    "importedDate", "playCount",  "rating",     "imageMetrics", "userKeywords", "userFields"};

// The element itself fills in the classes needed to decode it, so the tests keep no list of their
// own that could fall behind.
KeyedUnarchiver::Classes elementClasses() {
    KeyedUnarchiver::Classes classes;
    MediaElement::allowInArchive(classes);
    return classes;
}

// Every archived field gets a value, so a forgotten one shows up as a difference. The path and
// bookmark are only carried along and need no real file. Each call makes a new identifier, so two
// full elements are not equal.
std::shared_ptr<MediaElement> fullElement() {
    auto element = MediaElement::make();
    element->setOwner(Value("LIB-1"));
    element->setIdentifier(Value(MediaElement::generateUUID()));
    element->setAssets(Value::integer(3));
    element->setTool(Value("org.reelkeep.Reelkeep.importer.ff"));
    element->setBatch(Value("BATCH"));
    element->setError(true);
    element->setPath(Value("/media/films/Holiday 2015.mov"));
    element->setBookmark(Value::data(Bytes{1, 2, 3}));
    // An empty string, to be kept apart from an absent value.
    element->setChecksum(Value(""));
    // Too large for 32 bits, whose unsigned limit is 4294967295, so a narrowing on the way would
    // show.
    element->setSize(Value::unsignedInteger(123456789012ull));
    element->setDuration(Value::singleReal(12.5f));
    element->setPixelsWide(Value::integer(1920));
    element->setPixelsHigh(Value::integer(1080));
    element->setFrameRate(Value::singleReal(29.97f));
    element->setVideoCodec(Value("H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10"));
    element->setAudioCodec(Value("AAC (Advanced Audio Coding)"));
    element->setCreationDate(Value::date(100.0));
    element->setModifiedDate(Value::date(200.5));
    element->setImportedDate(Value::date(300.25));
    element->setPlayCount(Value::integer(4));
    element->setRating(Value::integer(5));
    element->setImageMetrics(Dictionary::make({{"ThumbnailPosition", Value::singleReal(0.5f)}},
                                              Dictionary::Mutability::Immutable));
    // The same keyword twice, because the list must not drop repeats.
    element->setUserKeywords(Array::make({Value("K1"), Value("K1")}));
    element->setUserFields(Dictionary::make({{"F1", Value("text")}}));
    return element;
}

}  // namespace

TEST(MediaElementRecordTest, AssetBits) {
    auto element = MediaElement::make();
    EXPECT_TRUE(element->requiresAssets(MediaAssetAll)) << "absent assets count as 0";
    element->addAssets(MediaAssetThumbnail);
    EXPECT_EQ(element->assets().kind(), Value::Kind::Integer);
    EXPECT_EQ(element->assets().longLongValue(), 2);
    element->addAssets(MediaAssetProperties);
    // The assets are now 2 + 1 = 3. A mask counts as required only when none of its bits is set: 3
    // & 4 is 0, so 4 is required, but 3 & 5 is 1, so 5 is not, although bit 4 is missing.
    const struct {
        std::int64_t mask;
        bool required;
    } cases[] = {{4, true}, {1, false}, {2, false}, {5, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(element->requiresAssets(c.mask), c.required);
    }
    // Removing a bit that was never set does no harm: the properties bit goes and 2 remains.
    element->removeAssets(MediaAssetProperties | MediaAssetStoryboard);
    EXPECT_EQ(element->assets().longLongValue(), 2);
}

TEST(MediaElementRecordTest, ArchiveRoundTripKeepsEveryField) {
    const auto element = fullElement();
    const Bytes bytes = KeyedArchiver::archivedDataWithRootObject(Value(element));
    const auto back =
        KeyedUnarchiver::unarchivedObjectOfClass<MediaElement>(bytes, elementClasses());
    ASSERT_TRUE(back);
    for (const char* key : kArchivedKeys) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(back->valueForKey(key).isEqual(element->valueForKey(key)));
    }
    EXPECT_TRUE(back->error());
    EXPECT_TRUE(back->duration().isSinglePrecision());
    // The number may come back signed, so the unsigned kind is not insisted on; the loop above has
    // already compared the value.
    EXPECT_TRUE(back->size().isUnsigned() || back->size().longLongValue() == 123456789012LL);
    // The lists must stay editable after reading, or keywords and user fields could not be changed
    // on a loaded element.
    EXPECT_TRUE(back->userKeywords()->isMutable());
    EXPECT_TRUE(back->userFields()->isMutable());
    EXPECT_NE(back->userKeywords(), element->userKeywords()) << "a new list, not the archived one";
    // The library is not part of the archive and has to be set again before keywords or pictures
    // can be reached.
    EXPECT_FALSE(back->library());
}

TEST(MediaElementRecordTest, BlankElementArchivesNullReferences) {
    const Bytes bytes = KeyedArchiver::archivedDataWithRootObject(Value(MediaElement::make()));
    const auto back =
        KeyedUnarchiver::unarchivedObjectOfClass<MediaElement>(bytes, elementClasses());
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->error());
    EXPECT_TRUE(back->assets().isAbsent());
    EXPECT_TRUE(back->requiresAssets(MediaAssetProperties));
    // Null references stay null when read, and no empty lists are made in their place, unlike with
    // initWithDictionary.
    EXPECT_FALSE(back->userKeywords());
    EXPECT_FALSE(back->userFields());
    EXPECT_TRUE(back->dictionaryRepresentation()->keys() == std::vector<std::string>{"error"});
}

TEST(MediaElementRecordTest, DictionaryFormHoldsThePresentKeysInOrder) {
    auto element = fullElement();
    // An absent field leaves a gap in the keys without disturbing the order of the others.
    element->setBookmark(Value());
    const auto dictionary = element->dictionaryRepresentation();
    std::vector<std::string> expected;
    // The string_view makes the comparison go by content; two char pointers would be compared by
    // address.
    for (const char* key : kArchivedKeys)
        if (std::string_view(key) != "bookmark") expected.push_back(key);
    EXPECT_EQ(dictionary->keys(), expected);
    EXPECT_EQ(dictionary->valueForKey("error").kind(), Value::Kind::Boolean);
    EXPECT_EQ(dictionary->valueForKey("userKeywords").arrayValue(), element->userKeywords())
        << "the live list, not a copy";
    // The dictionary itself is fixed, but the lists in it are the element's own, so changes to
    // them still show through.
    EXPECT_FALSE(dictionary->isMutable());
    EXPECT_NE(element->description().find("Holiday 2015.mov"), std::string::npos);
}

TEST(MediaElementRecordTest, UUIDsAreUpperCaseAndDistinct) {
    const std::string a = MediaElement::generateUUID();
    const std::string b = MediaElement::generateUUID();
    // Stops on a wrong length, because the loop below relies on the hyphen positions of the
    // 8-4-4-4-12 form.
    ASSERT_EQ(a.size(), 36u);
    EXPECT_NE(a, b);
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ(a[i], '-');
        else
            EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(a[i])) && !std::islower(a[i]))
                << a;
    }
}

TEST(MediaElementRecordTest, PythonReadsOurArchiveAndWritesOneWeRead) {
    if (!test::havePython()) GTEST_SKIP() << "python3 with plistlib is not installed";
    const std::string path =
        test::writeTemporaryFile(KeyedArchiver::archivedDataWithRootObject(Value(fullElement())));
    // Python follows the references by hand: the root gives an index into $objects, and so does
    // each field in turn. The error flag is read straight from the element's entry, since it is
    // stored there as a boolean and not as a reference.
    const auto printed = test::runPython(R"(
import plistlib, sys
a = plistlib.load(open(sys.argv[1], 'rb'))
o = a['$objects']
e = o[a['$top']['root'].data]
print(o[e['$class'].data]['$classes'], [k for k in e if k != '$class'], e['error'],
      o[e['path'].data], o[e['pixelsWide'].data], o[o[e['userKeywords'].data]['$class'].data]['$classname'])
)",
                                         path);
    // Removed before the check, so that a failed run leaves no file behind.
    unlink(path.c_str());
    ASSERT_TRUE(printed);
    // Builds the text Python prints for a list of strings, such as 'owner', 'identifier', so that
    // both the names and their order are compared.
    std::string keys;
    for (const char* key : kArchivedKeys)
        keys += std::string(keys.empty() ? "" : ", ") + "'" + key + "'";
    EXPECT_EQ(*printed, "['MediaElement', 'NSObject'] [" + keys +
                            "] True /media/films/Holiday 2015.mov 1920 NSMutableArray\n");

    // An archive written by an outside writer: missing keys, error absent, keywords null.
    const std::string outside = test::writeTemporaryFile({});
    // Each U(n) is an index into the objects list, counted from 0: U(3) is ID-1, U(5) is the
    // number 7 and U(0) is the null entry. An inserted object shifts the indexes after it. Here
    // the duration is a double, unlike the single-precision value the full element writes.
    const auto written = test::runPython(R"(
import plistlib, sys
U = plistlib.UID
objects = ['$null',
  {'$class': U(2), 'identifier': U(3), 'path': U(4), 'assets': U(5), 'userKeywords': U(0),
   'duration': U(6), 'imageMetrics': U(7)},
  {'$classname': 'MediaElement', '$classes': ['MediaElement', 'NSObject']},
  'ID-1', '/films/a.mp4', 7, 12.5,
  {'NS.keys': [U(8)], 'NS.objects': [U(9)], '$class': U(10)},
  'StoryboardRows', 4,
  {'$classname': 'NSDictionary', '$classes': ['NSDictionary', 'NSObject']}]
archive = {'$archiver': 'NSKeyedArchiver', '$version': 100000, '$top': {'root': U(1)}, '$objects': objects}
open(sys.argv[1], 'wb').write(plistlib.dumps(archive, fmt=plistlib.FMT_BINARY))
)",
                                         outside);
    ASSERT_TRUE(written);
    const auto element = KeyedUnarchiver::unarchivedObjectOfClass<MediaElement>(
        test::readFile(outside), elementClasses());
    unlink(outside.c_str());
    ASSERT_TRUE(element);
    EXPECT_EQ(element->identifier().stringValue(), "ID-1");
    EXPECT_EQ(element->path().stringValue(), "/films/a.mp4");
    // The assets of 7 came through as a number and cover the storyboard.
    EXPECT_FALSE(element->requiresAssets(MediaAssetStoryboard));
    // The archive has no error key at all, which reads as false.
    EXPECT_FALSE(element->error());
    EXPECT_FALSE(element->userKeywords());
    EXPECT_DOUBLE_EQ(element->duration().doubleValue(), 12.5);
    EXPECT_EQ(element->imageMetrics()->valueForKey("StoryboardRows").intValue(), 4);
    EXPECT_TRUE(element->owner().isAbsent());
}

namespace {

// Another writer's element that stores only some of the keys.
class SparseElement : public platform::Object {
  public:
    // Takes the element's class name, so the archive is decoded as a MediaElement although another
    // class wrote it.
    std::string className() const override { return "MediaElement"; }
    void encodeWithCoder(KeyedArchiver& coder) const override {
        coder.encodeObject(Value("ID-2"), "identifier");
        coder.encodeObject(Value("/films/b.mkv"), "path");
    }
};

}  // namespace

TEST(MediaElementRecordTest, MissingKeysDecodeAsAbsent) {
    // Unlike the blank element, which stores null references, this archive lacks the keys
    // altogether. Both must read the same way.
    const Bytes bytes =
        KeyedArchiver::archivedDataWithRootObject(Value(std::make_shared<SparseElement>()));
    const auto element =
        KeyedUnarchiver::unarchivedObjectOfClass<MediaElement>(bytes, elementClasses());
    ASSERT_TRUE(element);
    EXPECT_EQ(element->identifier().stringValue(), "ID-2");
    EXPECT_TRUE(element->assets().isAbsent());
    for (const std::int64_t mask :
         {MediaAssetProperties, MediaAssetThumbnail, MediaAssetStoryboard, MediaAssetAll})
        EXPECT_TRUE(element->requiresAssets(mask)) << mask;
    EXPECT_FALSE(element->error());
    EXPECT_FALSE(element->userKeywords());
    EXPECT_FALSE(element->userFields());
    EXPECT_FALSE(element->imageMetrics());
}

TEST(MediaElementRecordTest, BookmarkHelpers) {
    // A writable array and not a pointer to a literal, because mkdtemp replaces the X characters
    // in place.
    char pattern[] = "/tmp/reelkeep-element-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    const std::string folder = pattern;
    const std::string file = folder + "/clip.mp4";
    FILE* f = fopen(file.c_str(), "w");
    ASSERT_TRUE(f);
    fclose(f);
    const Value bookmark = MediaElement::bookmarkDataWithPath(file);
    ASSERT_EQ(bookmark.kind(), Value::Kind::Data);
    // The bookmark was made under the old name, so finding the new one shows that it follows the
    // file and does not just store the path.
    ASSERT_EQ(rename(file.c_str(), (folder + "/renamed.mp4").c_str()), 0);
    EXPECT_EQ(MediaElement::pathWithBookmarkData(bookmark), folder + "/renamed.mp4");
    // Bytes that are no bookmark and an absent value both give no path, so callers have to check
    // before using the result.
    EXPECT_FALSE(MediaElement::pathWithBookmarkData(Value::data(Bytes{9, 9, 9})));
    EXPECT_FALSE(MediaElement::pathWithBookmarkData(Value()));
    EXPECT_TRUE(MediaElement::bookmarkDataWithPath(folder + "/missing.mp4").isAbsent());
    // The file goes first, under its new name, since rmdir removes only an empty folder.
    unlink((folder + "/renamed.mp4").c_str());
    rmdir(folder.c_str());
}
