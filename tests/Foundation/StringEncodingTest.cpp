// File names that are not UTF-8 survive UTF-16 (property lists, keyed archives) byte for byte,
// escaped as Python's file-name decoding escapes them.
#include "Platform/Foundation/StringEncoding.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Platform/Foundation/Array.h"
#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/KeyedUnarchiver.h"
#include "Platform/Foundation/PropertyList.h"
#include "tests/support/Python.h"

using namespace reelkeep::platform;

namespace {

// One row is checked in both directions: bytes is a file name as stored, units the UTF-16 it must
// turn into and come back from.
struct Case {
    const char* label;
    std::string bytes;
    std::u16string units;
};

// A byte that is not part of valid UTF-8 becomes the unit 0xDC00 + byte, so 0xE9 gives 0xDCE9. A
// broken sequence is escaped byte by byte and decoding goes on with the next byte: "\xC3z" keeps
// its z. An overlong form, an encoded surrogate and a value above U+10FFFF count as broken too.
const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"ASCII", "clip one.mp4", u"clip one.mp4"},
        {"UTF-8 stays as it is", "caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x8E\xAC",
         u"caf\u00E9 \u65E5 \U0001F3AC"},
        {"a stray continuation byte", "bad\x80utf8.mkv", u"bad\xDC80utf8.mkv"},
        {"Latin-1", "caf\xE9.mp4", u"caf\xDCE9.mp4"},
        {"every byte of a sequence cut short at the end", "ab\xE6\x97", u"ab\xDCE6\xDC97"},
        {"a sequence cut short by ASCII", "\xC3z", u"\xDCC3z"},
        {"an overlong slash", "\xC0\xAF", u"\xDCC0\xDCAF"},
        {"an encoded surrogate", "\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},
        {"0xFF and 0xFE", "\xFF\xFE", u"\xDCFF\xDCFE"},
        {"valid after invalid", "\x80\xC3\xA9", u"\xDC80\u00E9"},
    };
    return table;
}

}  // namespace

// The way back is only exact for units that an escape can produce. In the last check 0xD800 and
// 0xD83C are high surrogates without a partner, and 0xDC41 would mean the byte 0x41, which is
// ASCII and so is not escaped. Each becomes the three bytes of U+FFFD, while the x between them
// passes through.
TEST(StringEncodingTest, StrayBytesBecomeLoneSurrogatesAndComeBack) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(StringEncoding::utf16FromBytes(c.bytes), c.units);
        EXPECT_EQ(StringEncoding::bytesFromUtf16(c.units), c.bytes);
    }
    // Lone surrogates that stand for no byte, from another writer, read as U+FFFD.
    EXPECT_EQ(StringEncoding::bytesFromUtf16(u"\xD800x\xDC41\xD83C"),
              "\xEF\xBF\xBDx\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(StringEncodingTest, PropertyListsAndArchivesKeepTheBytes) {
    // Names are added in table order, so index i of the array read back belongs to case i in the
    // loop at the end.
    auto names = Array::make();
    for (const Case& c : cases()) names->add(Value(c.bytes));
    const Value back = PropertyList::readBinary(PropertyList::writeBinary(Value(names)));
    ASSERT_TRUE(back.arrayValue());
    // Row 2 is "bad\x80utf8.mkv", a name with a stray byte. A row inserted above it would shift
    // the index and could leave the archive tested with plain text.
    const auto element = Dictionary::make({{"path", Value(cases()[2].bytes)}});
    const auto archived = KeyedUnarchiver::unarchivedDictionary(
        KeyedArchiver::archivedDataWithRootObject(Value(element)), {});
    ASSERT_TRUE(archived);
    EXPECT_EQ(archived->valueForKey("path").stringValue(), cases()[2].bytes);
    for (std::size_t i = 0; i < cases().size(); ++i)
        EXPECT_EQ(back.arrayValue()->at(i).stringValue(), cases()[i].bytes) << cases()[i].label;
}

// The script takes the source of plistlib's own reading method, lets its UTF-16 decoding pass lone
// surrogates, and puts the changed method in place for that process. Its assertion stops the
// script if the text to replace does not occur exactly once, so the replacement cannot silently do
// nothing.
TEST(StringEncodingTest, PythonReadsTheNamesAsItsFileNameDecodingDoes) {
    if (!reelkeep::test::havePython()) GTEST_SKIP() << "python3 with plistlib is not installed";
    // Each name travels twice, as a string and as raw data. From the raw bytes Python works out
    // the expected text itself, independently of the units in the table.
    auto pairs = Array::make();
    for (const Case& c : cases())
        pairs->add(Value(Dictionary::make(
            {{"name", Value(c.bytes)},
             {"bytes", Value::data(reinterpret_cast<const std::uint8_t*>(c.bytes.data()),
                                   c.bytes.size())}})));
    const std::string path =
        reelkeep::test::writeTemporaryFile(PropertyList::writeBinary(Value(pairs)));
    // plistlib decodes UTF-16 strictly, where the platform's strings hold any UTF-16 units, lone
    // surrogates among them: read strings as the platform does, the rest as plistlib does.
    const auto printed = reelkeep::test::runPython(R"py(
import inspect, plistlib, sys, textwrap
source = textwrap.dedent(inspect.getsource(plistlib._BinaryPlistParser._read_object))
assert source.count("decode('utf-16be')") == 1
namespace = {}
exec(source.replace("decode('utf-16be')", "decode('utf-16be', 'surrogatepass')"),
     vars(plistlib), namespace)
plistlib._BinaryPlistParser._read_object = namespace['_read_object']
for pair in plistlib.load(open(sys.argv[1], 'rb')):
    print(pair['name'] == pair['bytes'].decode('utf-8', 'surrogateescape'), end=' ')
)py",
                                                   path);
    unlink(path.c_str());
    ASSERT_TRUE(printed);
    std::string expected;
    // The script prints "True " for each pair without a newline, so the eleven rows give that word
    // eleven times.
    for (std::size_t i = 0; i < cases().size(); ++i) expected += "True ";
    EXPECT_EQ(*printed, expected);
}
