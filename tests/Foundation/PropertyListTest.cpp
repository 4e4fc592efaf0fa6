/*
 * Checks the binary property list writer and reader against each other, against Python's plistlib
 * and against bytes put together by hand. One sample dictionary with many kinds of Value serves
 * the round trip, the exchange with Python and most of the damaged inputs. Data goes to and from
 * Python through temporary files, and that test is skipped where Python is not available. The
 * reader reports failure through its result: input it cannot accept gives an absent Value.
 */
#include "Platform/Foundation/PropertyList.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "Platform/Foundation/Array.h"
#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/Set.h"
#include "tests/support/Python.h"

using namespace reelkeep::platform;

namespace {

// Builds a fresh dictionary on each call, so a test may change its copy. The entries reach
// different encodings: text within and beyond ASCII, integers that are negative, wider than 32
// bits or above INT64_MAX, and both widths of real. The counts of 40 and 300 do not fit in the
// four length bits of an object's marker byte.
Value sample() {
    std::vector<Value> many;
    for (int i = 0; i < 40; ++i) many.push_back(Value::integer(i * 1000));
    // The unicode literal is split after \x9f because a hex escape takes in every hex digit that
    // follows, and the letter e is one.
    return Value(Dictionary::make({
        {"ascii", Value("plain text")},
        {"unicode", Value("Stra\xc3\x9f"
                          "e \xe2\x80\x94 \xf0\x9f\x8e\xac")},  // ß, em dash, emoji
        {"negative", Value::integer(-5)},
        {"wide", Value::integer(1LL << 40)},
        {"unsigned", Value::unsignedInteger(~0ull)},
        {"double", Value::real(0.5)},
        {"single", Value::singleReal(0.1f)},
        {"yes", Value::boolean(true)},
        {"bytes", Value::data(Bytes(300, 0xAB))},
        {"date", Value::date(1210536312.0)},
        {"uid", Value::uid(7)},
        {"many", Value(Array::make(std::move(many)))},
        {"set", Value(Set::make({Value("a"), Value("b")}))},
    }));
}

}  // namespace

TEST(PropertyListTest, RoundTripKeepsKindsAndPrecision) {
    const Value original = sample();
    const Bytes bytes = PropertyList::writeBinary(original);
    ASSERT_FALSE(bytes.empty());
    const Value back = PropertyList::readBinary(bytes);
    ASSERT_TRUE(back.isEqual(original)) << back.description();
    const auto d = back.dictionaryValue();
    // Equality alone would miss a changed kind, since numbers of different kinds compare equal by
    // value. The kinds are therefore asked for one by one.
    EXPECT_TRUE(d->valueForKey("single").isSinglePrecision());
    EXPECT_FALSE(d->valueForKey("double").isSinglePrecision());
    EXPECT_TRUE(d->valueForKey("unsigned").isUnsigned());
    EXPECT_EQ(d->valueForKey("date").kind(), Value::Kind::Date);
    EXPECT_EQ(d->valueForKey("uid").uidValue(), 7u);
}

TEST(PropertyListTest, DoublesAreWrittenAsEightByteReals) {
    // 0.5 is exact in single precision; the platform still writes a double as 8 bytes.
    const Bytes bytes = PropertyList::writeBinary(Value(Array::make({Value::real(0.5)})));
    // 0x23 marks a real of 2^3 = 8 bytes; the rest is 0.5 as a big-endian double,
    // 0x3FE0000000000000.
    const std::uint8_t eightByteHalf[] = {0x23, 0x3F, 0xE0, 0, 0, 0, 0, 0, 0};
    EXPECT_NE(
        std::search(bytes.begin(), bytes.end(), std::begin(eightByteHalf), std::end(eightByteHalf)),
        bytes.end());
}

TEST(PropertyListTest, PythonReadsWhatWeWriteAndWeReadWhatItWrites) {
    if (!reelkeep::test::havePython()) GTEST_SKIP() << "python3 with plistlib is not installed";
    // plistlib has no sets; everything else of the sample goes across.
    const auto withoutSet = sample().dictionaryValue();
    // The dictionary is shared with the Value it came from, but that Value belongs to this call of
    // sample() alone.
    withoutSet->removeValueForKey("set");
    const std::string path =
        reelkeep::test::writeTemporaryFile(PropertyList::writeBinary(Value(withoutSet)));
    const auto printed = reelkeep::test::runPython(R"(
import plistlib, sys
d = plistlib.load(open(sys.argv[1], 'rb'))
print(d['unicode'], d['negative'], d['wide'], d['unsigned'], d['double'], round(d['single'], 6),
      d['yes'], len(d['bytes']), d['date'].year, d['uid'].data, len(d['many']), d['many'][39])
)",
                                                   path);
    // Removed before the assertion, which would leave the test early and the file behind.
    unlink(path.c_str());
    ASSERT_TRUE(printed);
    // The date lies 1210536312 seconds, a little over 38 years, after the start of 2001, hence
    // 2039. The last of the 40 integers is 39 * 1000. The script rounds the single because 0.1f
    // widened to a double is not quite 0.1.
    EXPECT_EQ(*printed,
              "Stra\xc3\x9f"
              "e \xe2\x80\x94 \xf0\x9f\x8e\xac -5 1099511627776 "
              "18446744073709551615 0.5 0.1 True 300 2039 7 40 39000\n");

    // Written empty just to have a path; the script receives it as argv[1] and fills the file.
    const std::string outside = reelkeep::test::writeTemporaryFile({});
    const auto written = reelkeep::test::runPython(R"(
import plistlib, sys
value = {'name': 'caf\u00e9', 'n': [1, -2, 2**63 - 1, 1.25], 'ref': plistlib.UID(3), 'blob': b'\x00\x01'}
open(sys.argv[1], 'wb').write(plistlib.dumps(value, fmt=plistlib.FMT_BINARY))
)",
                                                   outside);
    ASSERT_TRUE(written);
    const Value back = PropertyList::readBinary(reelkeep::test::readFile(outside));
    unlink(outside.c_str());
    const auto d = back.dictionaryValue();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->valueForKey("name").stringValue(), "caf\xc3\xa9");
    const auto n = d->valueForKey("n").arrayValue();
    ASSERT_TRUE(n);
    EXPECT_EQ(n->at(1).longLongValue(), -2);
    // 2**63 - 1 is the largest value a signed 64-bit integer holds, so it must arrive without
    // wrapping or turning into a real.
    EXPECT_EQ(n->at(2).longLongValue(), INT64_MAX);
    EXPECT_EQ(n->at(3).doubleValue(), 1.25);
    EXPECT_EQ(d->valueForKey("ref").uidValue(), 3u);
    EXPECT_EQ(d->valueForKey("blob").dataValue(), (Bytes{0, 1}));
}

namespace {

// A list of objects each referring to the next, as a bplist: the nesting depth equals count.
Bytes nestedArrays(std::size_t count, bool cycle) {
    // The layout is an eight-byte header, the objects, a table of their offsets and a trailer of
    // 32 bytes. Numbers are big-endian throughout.
    Bytes out{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<std::uint64_t> offsets;
    for (std::size_t i = 0; i < count; ++i) {
        offsets.push_back(out.size());
        if (i + 1 < count || cycle) {
            // With cycle the last array refers back to object 0, so a count of 3 gives 0 -> 1 -> 2
            // -> 0. Without it the last array is empty and ends the chain.
            const std::uint32_t next =
                static_cast<std::uint32_t>(cycle && i + 1 == count ? 0 : i + 1);
            // 0xA1 is an array of one member, and its reference takes the next four bytes, so each
            // linked array is 5 bytes long.
            out.push_back(0xA1);
            for (int b = 3; b >= 0; --b) out.push_back(static_cast<std::uint8_t>(next >> (8 * b)));
        } else {
            out.push_back(0xA0);
        }
    }
    // Must be taken before the table is appended, as the trailer stores where the table starts.
    const std::uint64_t table = out.size();
    for (auto offset : offsets)
        for (int b = 3; b >= 0; --b) out.push_back(static_cast<std::uint8_t>(offset >> (8 * b)));
    // The trailer: six zero bytes, then 4 as the size of an offset and 4 as the size of a
    // reference. Three eight-byte numbers follow: the object count, the top object 0 and the start
    // of the table.
    out.insert(out.end(), 6, 0);
    out.push_back(4);
    out.push_back(4);
    for (std::uint64_t v : {static_cast<std::uint64_t>(count), std::uint64_t{0}, table})
        for (int b = 7; b >= 0; --b) out.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
    return out;
}

}  // namespace

TEST(PropertyListTest, MalformedInputGivesNothing) {
    // Read back undamaged first, so that a rejection further down is due to the damage and not to
    // the sample.
    const Bytes good = PropertyList::writeBinary(sample());
    ASSERT_TRUE(PropertyList::readBinary(good).dictionaryValue());

    struct Case {
        const char* label;
        Bytes bytes;
    };
    // 200000 levels could exhaust the stack of a reader that recursed without a limit, and the
    // ring of three arrays would never end for one that did not notice the repeat.
    std::vector<Case> cases = {
        {"empty", {}},
        {"header only", Bytes{'b', 'p', 'l', 'i', 's', 't', '0', '0'}},
        {"garbage", Bytes(100, 0x5A)},
        {"deep nesting", nestedArrays(200000, false)},
        {"self-containing array", nestedArrays(3, true)},
    };
    Bytes magic = good;
    magic[0] = 'x';
    cases.push_back({"wrong magic", magic});
    Bytes topOutOfRange = good;
    // The last 24 bytes hold the count, the top index and the table offset, eight bytes each. Size
    // - 9 is thus the lowest byte of the top index, which becomes 255, more than the sample has
    // objects.
    topOutOfRange[topOutOfRange.size() - 9] = 0xFF;  // top object index
    cases.push_back({"top object out of range", topOutOfRange});
    Bytes tableOutOfRange = good;
    // The second lowest byte of the table offset, so the table would start at 0xFF00 = 65280 or
    // later, past the end.
    tableOutOfRange[tableOutOfRange.size() - 2] = 0xFF;  // offset table offset
    cases.push_back({"offset table beyond the data", tableOutOfRange});
    Bytes objectCount = good;
    // The count starts at size - 24, so this byte weighs 2^24 and the count passes two billion.
    objectCount[objectCount.size() - 20] = 0x7F;  // object count, enormous
    cases.push_back({"more objects than data", objectCount});
    // An array claiming 2^32 members in a few bytes.
    Bytes hugeCount = nestedArrays(1, false);
    hugeCount[8] = 0xAF;
    hugeCount.insert(hugeCount.begin() + 9, {0x12, 0xFF, 0xFF, 0xFF, 0xFF});
    cases.push_back({"count larger than the data", hugeCount});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_TRUE(PropertyList::readBinary(c.bytes).isAbsent());
    }
    // Every truncation and every single-byte corruption is survived (the sanitizers watch).
    for (std::size_t n = 0; n < good.size(); ++n) (void)PropertyList::readBinary(good.data(), n);
    for (std::size_t i = 0; i < good.size(); ++i) {
        Bytes corrupt = good;
        // Flipping all eight bits guarantees a different byte. The result is not checked, because
        // damage inside a text or data block can still leave a readable list.
        corrupt[i] ^= 0xFF;
        (void)PropertyList::readBinary(corrupt);
    }
}
