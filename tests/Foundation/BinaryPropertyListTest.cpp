// BinaryPropertyList: a dictionary's values found in place under the same keys, and the same
// values, as the Dictionary that the whole tree builds holds them.
#include "Platform/Foundation/BinaryPropertyList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/PropertyList.h"

using namespace reelkeep::platform;

namespace {

// A property list of the given objects (object 0 the top), with one-byte references and offsets.
Bytes propertyList(const std::vector<Bytes>& objects) {
    Bytes out{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<std::uint8_t> offsets;
    for (const Bytes& object : objects) {
        offsets.push_back(static_cast<std::uint8_t>(out.size()));
        out.insert(out.end(), object.begin(), object.end());
    }
    const auto table = static_cast<std::uint8_t>(out.size());
    out.insert(out.end(), offsets.begin(), offsets.end());
    const Bytes trailer = {
        0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(objects.size()),
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, table};
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
}

}  // namespace

TEST(BinaryPropertyListTest, FindsEachValueUnderTheKeyTheTreeHoldsItUnder) {
    const Bytes bytes = propertyList({
        {0xD4, 1, 2, 3, 4, 5, 6, 7, 8},  // four entries, "path" twice
        {0x54, 'p', 'a', 't', 'h'},
        {0x54, 'p', 'a', 't', 'h'},
        // "Straße" in UTF-16, as the writer stores a key that is not ASCII.
        {0x66, 0, 'S', 0, 't', 0, 'r', 0, 'a', 0, 0xDF, 0, 'e'},
        // A byte above 0x7F in an ASCII string, which reads as the Latin-1 character: "café".
        {0x54, 'c', 'a', 'f', 0xE9},
        {0x10, 1},
        {0x10, 2},
        {0x10, 3},
        {0x10, 4},
    });
    BinaryPropertyList list;
    ASSERT_TRUE(list.read(bytes.data(), bytes.size()));
    const auto tree = list.tree().dictionaryValue();
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->count(), 3u);
    const BinaryPropertyList::Object top = list.top();
    for (const auto& [key, value] : *tree) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(list.scalar(list.valueForKey(top, key)).isEqual(value));
    }
    // The last of two entries with one key, as the dictionary keeps it.
    EXPECT_EQ(list.scalar(list.valueForKey(top, "path")).longLongValue(), 2);
    EXPECT_EQ(list.scalar(list.valueForKey(top,
                                           "Stra\xc3\x9f"
                                           "e"))
                  .longLongValue(),
              3);
    EXPECT_EQ(list.scalar(list.valueForKey(top, "caf\xc3\xa9")).longLongValue(), 4);
    for (const char* absent : {"pat", "paths", "caf\xe9", "Strasse", ""})
        EXPECT_EQ(list.valueForKey(top, absent), BinaryPropertyList::kNone) << absent;
    EXPECT_EQ(list.asciiText(1), "path");
    EXPECT_EQ(list.asciiText(4), "");
    // Not a property list: nothing is held.
    Bytes spoilt = bytes;
    spoilt[9] = 9;  // a key reference beyond the objects
    EXPECT_FALSE(list.read(spoilt.data(), spoilt.size()));
    EXPECT_EQ(list.top(), BinaryPropertyList::kNone);
    EXPECT_TRUE(PropertyList::readBinary(spoilt).isAbsent());
}
