/*
 * Decodes keyed archives from fixture files, from bytes the archiver has just written and from
 * object tables put together by hand. Decoding takes an allow-list that maps class names to
 * factories; a factory pulls values out of the coder by key, and most of those used here put them
 * into one generic holder that the tests query by name. A refused archive comes back as an absent
 * value, which the failure tests look for. Two tests also let Python's plistlib read the written
 * bytes, as a reader independent of this library. Tests skip what needs fixtures or Python when
 * these are not there.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "Platform/Foundation/Array.h"
#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/KeyedUnarchiver.h"
#include "Platform/Foundation/Object.h"
#include "Platform/Foundation/PropertyList.h"
#include "Platform/Foundation/Set.h"
#include "tests/support/Python.h"

using namespace reelkeep::platform;

namespace {

// A test class that decodes a fixed list of keys, to read the fixtures' own classes.
class Captured : public Object {
  public:
    // The dictionary is shared with the caller, not copied.
    Captured(std::string name, std::shared_ptr<Dictionary> values)
        : name_(std::move(name)), values_(std::move(values)) {}
    std::string className() const override { return name_; }
    void encodeWithCoder(KeyedArchiver& coder) const override {
        for (const auto& [key, value] : *values_) coder.encodeObject(value, key);
    }
    Value valueForKey(std::string_view key) const override { return values_->valueForKey(key); }

  private:
    std::string name_;
    std::shared_ptr<Dictionary> values_;
};

KeyedUnarchiver::Factory capture(std::string name, std::vector<std::string> objectKeys,
                                 std::vector<std::string> boolKeys = {},
                                 std::vector<std::string> intKeys = {}) {
    // Captures by value, because the factory is stored in a class table and runs after the
    // arguments of this call are gone.
    return [=](KeyedUnarchiver& coder) -> std::shared_ptr<Object> {
        auto values = Dictionary::make();
        // Keys are decoded in the order listed, each with the decoder that fits its list: objects
        // here, then booleans, then integers.
        for (const auto& key : objectKeys) values->setValue(coder.decodeObjectForKey(key), key);
        for (const auto& key : boolKeys)
            values->setValue(Value::boolean(coder.decodeBoolForKey(key)), key);
        for (const auto& key : intKeys)
            values->setValue(Value::integer(coder.decodeInt64ForKey(key)), key);
        return std::make_shared<Captured>(name, values);
    };
}

// The folder comes from a macro that the build has to define.
std::string fixture(const char* name) {
    return std::string(REELKEEP_FIXTURES_DIR) + "/keyed-archives/" + name;
}

// The README stands for the whole folder; the individual archives are not checked for.
bool haveFixtures() { return std::filesystem::exists(fixture("README.md")); }

// By default no class is added to those the decoder handles by itself, and the object under the
// top key "root" is decoded.
Value unarchive(const Bytes& bytes, const KeyedUnarchiver::Classes& classes = {},
                std::string_view top = "root") {
    return KeyedUnarchiver::unarchivedObject(bytes, classes, top);
}

}  // namespace

class KeyedArchiveFixtureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so the tests need no check of
        // their own before they read a file.
        if (!haveFixtures()) GTEST_SKIP() << "no fixtures beside this checkout";
    }
    Bytes read(const char* name) { return reelkeep::test::readFile(fixture(name)); }
};

TEST_F(KeyedArchiveFixtureTest, ScalarsOfAClassWithoutClassChain) {
    // The numbers and the boolean are listed as object keys too, so they pass through
    // decodeObjectForKey and arrive as plain values.
    const KeyedUnarchiver::Classes classes = {
        {"TestDummy",
         capture("TestDummy", {"typeString", "data", "typeFloat", "typeInt", "typeBool"})}};
    const auto object = unarchive(read("kiler129-scalarTypes.bplist"), classes).objectValue();
    ASSERT_TRUE(object);
    EXPECT_EQ(object->valueForKey("typeString").stringValue(), "foo bar");
    EXPECT_EQ(object->valueForKey("data").dataValue(), (Bytes{'f', 'o', 'o', 'b', 'a', 'r'}));
    EXPECT_DOUBLE_EQ(object->valueForKey("typeFloat").doubleValue(), 3.14);
    EXPECT_EQ(object->valueForKey("typeInt").longLongValue(), 42);
    EXPECT_TRUE(object->valueForKey("typeBool").boolValue());
    // Without the class on the allow-list there is no object.
    EXPECT_TRUE(unarchive(read("kiler129-scalarTypes.bplist")).isAbsent());
}

TEST_F(KeyedArchiveFixtureTest, CollectionsShareTheirMembers) {
    const KeyedUnarchiver::Classes classes = {
        {"TestDummy",
         capture("TestDummy", {"set", "arrayOfStrings", "arrayOfInts", "dictionary"})}};
    const auto object = unarchive(read("kiler129-collections.bplist"), classes).objectValue();
    ASSERT_TRUE(object);
    const auto set = object->valueForKey("set").setValue();
    ASSERT_TRUE(set);
    EXPECT_EQ(set->count(), 4u);
    EXPECT_TRUE(set->contains(Value("ordered")));
    const auto strings = object->valueForKey("arrayOfStrings").arrayValue();
    ASSERT_TRUE(strings);
    EXPECT_EQ(strings->at(2).stringValue(), "baz");
    // The decoded array keeps the mutability of its archived class instead of a common default.
    EXPECT_FALSE(strings->isMutable());
    EXPECT_EQ(object->valueForKey("arrayOfInts").arrayValue()->at(1).longLongValue(), 2);
    const auto dictionary = object->valueForKey("dictionary").dictionaryValue();
    ASSERT_TRUE(dictionary);
    EXPECT_EQ(dictionary->keys(), (std::vector<std::string>{"baz", "foo"}));
    EXPECT_EQ(dictionary->valueForKey("foo").stringValue(), "bar");
}

TEST_F(KeyedArchiveFixtureTest, OneObjectReferencedTwiceIsDecodedOnce) {
    // One member of a class that is not allowed makes the whole dictionary absent; it is not
    // returned with a gap.
    EXPECT_TRUE(unarchive(read("kiler129-reference.bplist")).isAbsent()) << "NSURL is not allowed";
    const KeyedUnarchiver::Classes classes = {
        {"NSURL", capture("NSURL", {"NS.base", "NS.relative"})}};
    const auto root = unarchive(read("kiler129-reference.bplist"), classes).dictionaryValue();
    ASSERT_TRUE(root);
    const auto one = root->valueForKey("copyOne").objectValue();
    ASSERT_TRUE(one);
    // This compares pointers, so two separate objects with equal contents would fail.
    EXPECT_EQ(one, root->valueForKey("copyTwo").objectValue());
    EXPECT_EQ(one->valueForKey("NS.relative").stringValue(),
              "https://example.com/foo/bar?a=b#hash");
    EXPECT_TRUE(one->valueForKey("NS.base").isAbsent());
}

TEST_F(KeyedArchiveFixtureTest, ValueClassesAndTopKeys) {
    const Value date = unarchive(read("kiler129-date.bplist"));
    EXPECT_EQ(date.kind(), Value::Kind::Date);
    EXPECT_DOUBLE_EQ(date.dateValue(), 1210536312.0);
    // Two outcomes that must not be confused: this archive yields no value at all, while the next
    // yields the null marker, which is a value.
    EXPECT_TRUE(unarchive(read("kiler129-null.bplist")).isAbsent());
    EXPECT_TRUE(unarchive(read("goios-ax_focus_on_element.bplist")).isNull());

    const Bytes arrays = read("dp-arrays.bplist");
    // One archive can hold several roots. Each call decodes the same bytes afresh, starting from
    // the top key it names.
    const auto first = unarchive(arrays, {}, "$0").arrayValue();
    ASSERT_TRUE(first);
    ASSERT_EQ(first->count(), 12u);
    EXPECT_EQ(first->at(0).longLongValue(), 1);
    EXPECT_DOUBLE_EQ(first->at(3).doubleValue(), 1.5);
    EXPECT_EQ(first->at(4).dataValue().size(), 16u);
    EXPECT_EQ(first->at(6).stringValue(), "Hello, World!");
    EXPECT_FALSE(first->at(9).boolValue());
    EXPECT_TRUE(unarchive(arrays, {}, "$1").arrayValue()->isMutable());
    EXPECT_EQ(unarchive(arrays, {}, "$2").setValue()->count(), 1u);
    EXPECT_EQ(unarchive(arrays, {}, "$3").setValue()->count(), 3u);
}

TEST_F(KeyedArchiveFixtureTest, InlineValuesAndSubclassChains) {
    // `published` and `date` go through the typed boolean and integer decoders, the other three
    // keys through the object decoder.
    const KeyedUnarchiver::Classes classes = {
        {"Note", capture("Note", {"title", "author", "array"}, {"published"}, {"date"})}};
    const auto note = unarchive(read("mw-note.bplist"), classes).objectValue();
    ASSERT_TRUE(note);
    EXPECT_EQ(note->valueForKey("title").stringValue(), "Some cool title");
    EXPECT_EQ(note->valueForKey("date").longLongValue(), 2025);
    EXPECT_TRUE(note->valueForKey("published").boolValue());
    EXPECT_EQ(note->valueForKey("array").arrayValue()->count(), 3u);

    // No keys are captured, so this asks only whether an object of the class comes out.
    const KeyedUnarchiver::Classes extended = {
        {"TestDummyExtended", capture("TestDummyExtended", {})}};
    EXPECT_TRUE(unarchive(read("kiler129-emptyObjectExtended.bplist"), extended).objectValue());
}

TEST_F(KeyedArchiveFixtureTest, IntegerKeysMutableStringsAndRecords) {
    const auto root = unarchive(read("goios-uint64-key-dictionary.bplist")).dictionaryValue();
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->isMutable());
    // The archive's integer key is looked up by its decimal text.
    EXPECT_TRUE(root->valueForKey("40400").dictionaryValue());

    const KeyedUnarchiver::Classes strings = {
        {"NSMutableAttributedString", capture("NSMutableAttributedString", {"NSString"})}};
    const auto text = unarchive(read("mw-NSMutableAttributedString.bplist"), strings).objectValue();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->valueForKey("NSString").stringValue(), "firstsecondthird");

    // A listed key without an object, here `finish`, reads as absent and does not spoil the rest
    // of the record.
    const KeyedUnarchiver::Classes record = {
        {"XCActivityRecord",
         capture("XCActivityRecord", {"finish", "start", "title", "attachments"})}};
    const auto activity = unarchive(read("goios-XCActivityRecord.bplist"), record).objectValue();
    ASSERT_TRUE(activity);
    EXPECT_EQ(activity->valueForKey("title").stringValue(), "Suite Set Up");
    EXPECT_EQ(activity->valueForKey("start").kind(), Value::Kind::Date);
    EXPECT_TRUE(activity->valueForKey("finish").isAbsent());
    EXPECT_EQ(activity->valueForKey("attachments").arrayValue()->count(), 0u);
}

TEST_F(KeyedArchiveFixtureTest, AnArrayThatContainsItselfIsRefused) {
    // The cycle costs the whole result: no partly filled array is handed out.
    EXPECT_TRUE(unarchive(read("mw-circularReference.bplist")).isAbsent());
}

TEST(KeyedArchiveTest, RoundTripKeepsStructureMutabilityAndSharing) {
    // One array is placed under two keys, so the archive has to record that both refer to the same
    // object.
    auto shared = Array::make({Value("x")});
    auto root = Dictionary::make(
        {
            {"first", Value(shared)},
            {"second", Value(shared)},
            {"frozen", Value(Array::make({Value::integer(1)}, Array::Mutability::Immutable))},
            {"when", Value::date(600000000.25)},
            {"nothing", Value::null()},
            {"single", Value::singleReal(0.5f)},
            {"set", Value(Set::make({Value::integer(3)}))},
        },
        Dictionary::Mutability::Immutable);
    const Bytes bytes = KeyedArchiver::archivedDataWithRootObject(Value(root));
    const auto back = KeyedUnarchiver::unarchivedDictionary(bytes, {});
    ASSERT_TRUE(back);
    // isEqual goes by content: it treats mutable and immutable arrays, or single and double
    // precision numbers, as equal. Mutability, sharing and precision therefore need the separate
    // checks below.
    EXPECT_TRUE(Value(back).isEqual(Value(root)));
    EXPECT_FALSE(back->isMutable());
    // Pointer equality again: the two keys must lead to one decoded array, as they did before
    // archiving.
    EXPECT_EQ(back->valueForKey("first").arrayValue(), back->valueForKey("second").arrayValue());
    EXPECT_TRUE(back->valueForKey("first").arrayValue()->isMutable());
    EXPECT_FALSE(back->valueForKey("frozen").arrayValue()->isMutable());
    EXPECT_TRUE(back->valueForKey("single").isSinglePrecision());
    EXPECT_TRUE(back->valueForKey("nothing").isNull());
}

TEST(KeyedArchiveTest, WhatIsArchivedAtTheDepthLimitReadsBack) {
    // Dictionaries nested as deep as the archiver writes, with a string, a number and a date
    // at the bottom: each of these is an entry of its own below the deepest collection.
    const auto nested = [](int depth) {
        Value value(Dictionary::make(
            {{"name", Value("leaf")}, {"size", Value::integer(7)}, {"when", Value::date(1.5)}}));
        // Starts at 1 because the innermost dictionary is already one level: nested(1) is that
        // dictionary alone, and nested(3) wraps it twice.
        for (int i = 1; i < depth; ++i) value = Value(Dictionary::make({{"inner", value}}));
        return value;
    };
    const Value deepest = nested(KeyedArchiver::kMaximumDepth);
    const Bytes bytes = KeyedArchiver::archivedDataWithRootObject(deepest);
    // Empty bytes are how the archiver reports a refusal, so this separates a failure to write
    // from a failure to read back.
    ASSERT_FALSE(bytes.empty());
    const Value back = KeyedUnarchiver::unarchivedObject(bytes, {});
    EXPECT_TRUE(back.isEqual(deepest));
    // One level more must be refused when writing, so that no archive is produced which could not
    // be read again.
    EXPECT_TRUE(KeyedArchiver::archivedDataWithRootObject(nested(KeyedArchiver::kMaximumDepth + 1))
                    .empty());
}

TEST(KeyedArchiveTest, PythonSeesThePlatformsConventions) {
    // Python is needed for the whole of this test, so it is skipped before anything is written.
    if (!reelkeep::test::havePython()) GTEST_SKIP() << "python3 with plistlib is not installed";
    auto shared = Array::make({Value("a")});
    auto root = Dictionary::make(
        {{"one", Value(shared)}, {"two", Value(shared)}, {"when", Value::date(1.5)}});
    const std::string path =
        reelkeep::test::writeTemporaryFile(KeyedArchiver::archivedDataWithRootObject(Value(root)));
    // The script follows the references by hand: a UID's `data` is an index into $objects.
    // Comparing vals[0] with vals[1] shows whether both keys refer to one table entry, and vals[2]
    // is the date because "when" was inserted third.
    const auto printed = reelkeep::test::runPython(R"(
import plistlib, sys
a = plistlib.load(open(sys.argv[1], 'rb'))
o = a['$objects']
root = o[a['$top']['root'].data]
cls = o[root['$class'].data]
keys = [o[k.data] for k in root['NS.keys']]
vals = root['NS.objects']
date = o[vals[2].data]
print(a['$archiver'], a['$version'], o[0], cls['$classes'], keys, vals[0] == vals[1],
      date['NS.time'], o[date['$class'].data]['$classes'])
)",
                                                   path);
    // Deleted before the assertions, so that a failure leaves no file behind.
    unlink(path.c_str());
    ASSERT_TRUE(printed);
    EXPECT_EQ(*printed,
              "NSKeyedArchiver 100000 $null ['NSMutableDictionary', 'NSDictionary', 'NSObject'] "
              "['one', 'two', 'when'] True 1.5 ['NSDate', 'NSObject']\n");
}

namespace {

// Builds an archive from a raw object table with python-like literal helpers.
Bytes archiveWith(std::vector<Value> objects, Value top = Value()) {
    // Slot 0 of a table is reserved for "$null", so the root is entry 1 unless a test supplies its
    // own top dictionary.
    if (top.isAbsent()) top = Value(Dictionary::make({{"root", Value::uid(1)}}));
    // Archiver name and version are the ones a regular archive carries, so only the top dictionary
    // and the objects vary between cases.
    auto archive = Dictionary::make({{"$archiver", Value("NSKeyedArchiver")},
                                     {"$version", Value::integer(100000)},
                                     {"$top", top},
                                     {"$objects", Value(Array::make(std::move(objects)))}});
    return PropertyList::writeBinary(Value(archive));
}

// Each number is an index into the $objects table being built, so callers must count positions in
// that table.
Value uids(std::initializer_list<std::uint64_t> list) {
    auto array = Array::make();
    for (auto uid : list) array->add(Value::uid(uid));
    return Value(array);
}

// The chain lists the class itself first and then NSObject, with no classes between them.
Value classEntry(const char* name) {
    return Value(
        Dictionary::make({{"$classname", Value(name)},
                          {"$classes", Value(Array::make({Value(name), Value("NSObject")}))}}));
}

Value entry(std::vector<Dictionary::Entry> entries) {
    return Value(Dictionary::make(std::move(entries)));
}

}  // namespace

TEST(KeyedArchiveTest, MalformedArchivesGiveNoObject) {
    // Fills slot 0 of each table below, so that the entries after it start at index 1.
    const Value nul("$null");
    struct Case {
        const char* label;
        Bytes bytes;
    };
    // Builds a chain in which entry i holds an array whose only member is entry i + 1. The entries
    // fill slots 1 to 4999, and all of them name slot 5000 as their class.
    std::vector<Value> deep{nul};
    for (std::uint64_t i = 1; i < 5000; ++i)
        deep.push_back(entry({{"NS.objects", uids({i + 1})}, {"$class", Value::uid(5000)}}));
    // Entry 4999 would point at slot 5000, which is the class entry and no member. Emptying its
    // list leaves the depth as the only thing wrong with the chain.
    deep.back().dictionaryValue()->setValue(uids({}), "NS.objects");
    // Has to be pushed last to land in slot 5000, where the entries expect it.
    deep.push_back(classEntry("NSArray"));

    // The indices decide what is broken. UID 9 lies outside a table of two, and member 40 outside
    // a table of three. The plain integer 1 would be a valid position, but it is not a UID. In the
    // self-containing array, entry 1 lists member 1. One key against no objects gives the
    // difference in count.
    const std::vector<Case> cases = {
        {"no property list", Bytes{1, 2, 3}},
        {"not a dictionary", PropertyList::writeBinary(Value(Array::make({Value("x")})))},
        {"no $objects", PropertyList::writeBinary(
                            Value(Dictionary::make({{"$top", entry({{"root", Value::uid(1)}})}})))},
        {"root out of range", archiveWith({nul, Value("x")}, entry({{"root", Value::uid(9)}}))},
        {"root not a UID", archiveWith({nul, Value("x")}, entry({{"root", Value::integer(1)}}))},
        {"class out of range",
         archiveWith({nul, entry({{"NS.objects", uids({})}, {"$class", Value::uid(7)}})})},
        {"class entry not a dictionary",
         archiveWith({nul, entry({{"NS.objects", uids({})}, {"$class", Value::uid(2)}}),
                      Value("NSArray")})},
        {"class not allowed",
         archiveWith({nul, entry({{"$class", Value::uid(2)}}), classEntry("NSURL")})},
        {"member out of range",
         archiveWith({nul, entry({{"NS.objects", uids({40})}, {"$class", Value::uid(2)}}),
                      classEntry("NSArray")})},
        {"array contains itself",
         archiveWith({nul, entry({{"NS.objects", uids({1})}, {"$class", Value::uid(2)}}),
                      classEntry("NSArray")})},
        {"keys and objects differ in count",
         archiveWith(
             {nul,
              entry({{"NS.keys", uids({3})}, {"NS.objects", uids({})}, {"$class", Value::uid(2)}}),
              classEntry("NSDictionary"), Value("k")})},
        {"dictionary key is a dictionary",
         archiveWith(
             {nul,
              entry({{"NS.keys", uids({1})}, {"NS.objects", uids({3})}, {"$class", Value::uid(2)}}),
              classEntry("NSDictionary"), Value("v")})},
        {"NS.objects missing",
         archiveWith({nul, entry({{"$class", Value::uid(2)}}), classEntry("NSArray")})},
        {"date without time",
         archiveWith({nul, entry({{"$class", Value::uid(2)}}), classEntry("NSDate")})},
        {"nesting beyond the bound", archiveWith(deep)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_TRUE(unarchive(c.bytes).isAbsent());
    }
    // A well-formed archive of the same shape decodes, so the cases above fail for their reason.
    EXPECT_TRUE(
        unarchive(archiveWith({nul, entry({{"NS.objects", uids({3})}, {"$class", Value::uid(2)}}),
                               classEntry("NSArray"), Value("x")}))
            .arrayValue());
}

// Nothing is asserted about the results, since a changed byte may still leave a readable archive.
// The test passes if each call returns.
TEST(KeyedArchiveTest, CorruptedBytesNeverCrash) {
    auto root = Dictionary::make(
        {{"list", Value(Array::make({Value("a"), Value::integer(7)}))}, {"when", Value::date(3)}});
    const Bytes good = KeyedArchiver::archivedDataWithRootObject(Value(root));
    // Cuts the archive at each length from empty to one byte short of complete.
    for (std::size_t n = 0; n < good.size(); ++n)
        (void)unarchive(Bytes(good.begin(), good.begin() + n));
    // Each byte is changed three ways, one at a time: its lowest bit, its highest bit and all bits
    // flipped.
    for (std::size_t i = 0; i < good.size(); ++i)
        for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
            // Starts again from the good bytes, so changes never add up.
            Bytes corrupt = good;
            corrupt[i] ^= flip;
            (void)unarchive(corrupt);
        }
}

namespace {

// Hands a freed block straight back to the next allocation, whatever allocator the build uses
// (the address sanitizer's holds freed memory back), so that an object made after another one is
// freed lands at its address. Only blocks of one size pass through it.
class RecyclingPool {
  public:
    RecyclingPool() = default;
    // A copy would hold the same blocks, and both destructors would free them.
    RecyclingPool(const RecyclingPool&) = delete;
    RecyclingPool& operator=(const RecyclingPool&) = delete;
    ~RecyclingPool() {
        // Only blocks that have been handed back are listed here, so the pool must outlive all
        // objects made from it.
        for (void* block : free_) ::operator delete(block);
    }
    void* allocate(std::size_t bytes) {
        // Any free block serves, without a look at `bytes`; this is why all requests must have one
        // size.
        if (free_.empty()) return ::operator new(bytes);
        // Last in, first out: the block freed most recently is the next one given away.
        void* block = free_.back();
        free_.pop_back();
        return block;
    }
    void deallocate(void* block) { free_.push_back(block); }

  private:
    std::vector<void*> free_;
};

// For std::allocate_shared, which converts the allocator to one for its own internal type and
// places object and reference counts in a single block. All converted copies point to the same
// pool.
template <class T>
struct RecyclingAllocator {
    using value_type = T;
    explicit RecyclingAllocator(RecyclingPool& pool) : pool(&pool) {}
    // Required for that conversion between element types.
    template <class U>
    RecyclingAllocator(const RecyclingAllocator<U>& other) : pool(other.pool) {}
    T* allocate(std::size_t n) { return static_cast<T*>(pool->allocate(n * sizeof(T))); }
    void deallocate(T* block, std::size_t) { pool->deallocate(block); }
    // Equal allocators may free each other's blocks, which holds when they share a pool.
    bool operator==(const RecyclingAllocator& other) const { return pool == other.pool; }

    // Not owned. It is public because the converting constructor reads it from an allocator of
    // another type.
    RecyclingPool* pool;
};

class Leaf : public Object {
  public:
    explicit Leaf(std::int64_t number) : number_(number) {}
    std::string className() const override { return "Leaf"; }
    void encodeWithCoder(KeyedArchiver& coder) const override {
        coder.encodeInt64(number_, "number");
    }
    // Answers with the number whatever key is asked for.
    Value valueForKey(std::string_view) const override { return Value::integer(number_); }

  private:
    std::int64_t number_;
};

// An object whose encoder writes values it makes on the spot and lets go of at once: model
// objects from the recycling pool, and arrays from the ordinary allocator.
class Temporaries : public Object {
  public:
    // Also used by the test, which must ask for the same keys as are written here.
    static constexpr int kCount = 300;
    std::string className() const override { return "Temporaries"; }
    void encodeWithCoder(KeyedArchiver& coder) const override {
        for (int i = 0; i < kCount; ++i) {
            // Unless the coder keeps the leaf alive, it dies at the end of this statement and its
            // block goes to the next leaf. An archiver that knew objects by address alone would
            // then take leaf 1 for leaf 0, already written, and store a reference to the wrong
            // one.
            coder.encodeObject(
                Value(std::allocate_shared<Leaf>(RecyclingAllocator<Leaf>(pool_), i)),
                "leaf" + std::to_string(i));
            // The arrays run the same risk, but whether an address is used again is up to the
            // ordinary allocator.
            coder.encodeObject(Value(Array::make({Value::integer(i)})),
                               "array" + std::to_string(i));
        }
    }

  private:
    // Mutable because encodeWithCoder is const, yet takes blocks from the pool and returns them.
    mutable RecyclingPool pool_;
};

}  // namespace

TEST(KeyedArchiveTest, ValuesMadeInsideAnEncoderStayApart) {
    std::vector<std::string> keys;
    for (int i = 0; i < Temporaries::kCount; ++i) {
        keys.push_back("leaf" + std::to_string(i));
        keys.push_back("array" + std::to_string(i));
    }
    // The outer object is captured generically, while each leaf is rebuilt as a real Leaf from its
    // archived number.
    const KeyedUnarchiver::Classes classes = {
        {"Temporaries", capture("Temporaries", keys)},
        {"Leaf",
         [](KeyedUnarchiver& coder) -> std::shared_ptr<Object> {
             return std::make_shared<Leaf>(coder.decodeInt64ForKey("number"));
         }},
    };
    const auto temporaries = std::make_shared<Temporaries>();  // outlives the leaves in its pool
    const Bytes bytes = KeyedArchiver::archivedDataWithRootObject(Value(temporaries));
    const auto object = unarchive(bytes, classes).objectValue();
    ASSERT_TRUE(object);
    // Mix-ups are counted and reported as one number each, instead of as hundreds of separate
    // failures.
    int mergedLeaves = 0;
    int mergedArrays = 0;
    for (int i = 0; i < Temporaries::kCount; ++i) {
        const auto leaf = object->valueForKey("leaf" + std::to_string(i)).objectValue();
        const auto array = object->valueForKey("array" + std::to_string(i)).arrayValue();
        ASSERT_TRUE(leaf && array) << i;
        // The comparison adds 1 when true. If the key leaf5 led to leaf 4, the number read would
        // be 4 and the count would rise.
        mergedLeaves += leaf->valueForKey("number").longLongValue() != i;
        mergedArrays += array->at(0).longLongValue() != i;
    }
    EXPECT_EQ(mergedLeaves, 0);
    EXPECT_EQ(mergedArrays, 0);
}

TEST(KeyedArchiveTest, AnAbsentMemberTravelsAsTheNullMarker) {
    // The absent value sits between two strings, so dropping it would shift "K2" from index 2 to
    // index 1.
    auto keywords = Array::make({Value("K1"), Value(), Value("K2")});
    auto fields = Dictionary::make({{"F1", Value(Array::make({Value()}))}, {"F2", Value("text")}});
    auto root =
        Dictionary::make({{"userKeywords", Value(keywords)}, {"userFields", Value(fields)}});
    const Bytes bytes = KeyedArchiver::archivedDataWithRootObject(Value(root));
    const auto back = KeyedUnarchiver::unarchivedDictionary(bytes, {});
    ASSERT_TRUE(back);
    const auto list = back->valueForKey("userKeywords").arrayValue();
    ASSERT_TRUE(list);
    // The slot must survive, so the count stays 3 although one member was absent.
    ASSERT_EQ(list->count(), 3u);
    EXPECT_EQ(list->at(0).stringValue(), "K1");
    EXPECT_TRUE(list->at(1).isNull());
    EXPECT_EQ(list->at(2).stringValue(), "K2");
    const auto inner = back->valueForKey("userFields").dictionaryValue();
    ASSERT_TRUE(inner);
    EXPECT_TRUE(inner->valueForKey("F1").arrayValue()->at(0).isNull());
    EXPECT_EQ(inner->valueForKey("F2").stringValue(), "text");

    // The member is an NSNull object, as the platform writes one.
    if (!reelkeep::test::havePython()) GTEST_SKIP() << "python3 with plistlib is not installed";
    const std::string path = reelkeep::test::writeTemporaryFile(bytes);
    // "userKeywords" was inserted first, so it is object 0 of the root, and its member 1 is the
    // one that was absent. Printing the sorted keys of that entry shows that it carries a class
    // reference and nothing else.
    const auto printed = reelkeep::test::runPython(R"(
import plistlib, sys
a = plistlib.load(open(sys.argv[1], 'rb'))
o = a['$objects']
root = o[a['$top']['root'].data]
keywords = o[root['NS.objects'][0].data]
member = o[keywords['NS.objects'][1].data]
c = o[member['$class'].data]
print(sorted(member), c['$classname'], c['$classes'])
)",
                                                   path);
    unlink(path.c_str());
    ASSERT_TRUE(printed);
    EXPECT_EQ(*printed, "['$class'] NSNull ['NSNull', 'NSObject']\n");
}
