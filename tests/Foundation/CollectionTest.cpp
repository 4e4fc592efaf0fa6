// Dictionary and Set: insertion order kept through removals, and membership that agrees with
// Value::isEqual.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "Platform/Foundation/Array.h"
#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/KeyedUnarchiver.h"
#include "Platform/Foundation/Object.h"
#include "Platform/Foundation/PropertyList.h"
#include "Platform/Foundation/Set.h"

using namespace reelkeep::platform;

namespace {

// The numbers are not padded, so text order differs from insertion order: "key-10" sorts before
// "key-2". A dictionary that sorted its keys would fail the larger cases.
std::string key(std::size_t i) { return "key-" + std::to_string(i); }

// One step of a script: set key to value, or remove key (value < 0).
struct Step {
    std::size_t key;
    int value;
};

// Steps that fill `count` keys, then remove those that `removed` picks, in its order, then set
// `readded` of the removed keys again.
std::vector<Step> script(std::size_t count, std::vector<std::size_t> removed,
                         std::size_t readded = 0) {
    // For example, script(3, {1}, 1) gives {0, 0}, {1, 1}, {2, 2}, {1, -1}, {1, 7}: fill, remove,
    // set again.
    std::vector<Step> steps;
    for (std::size_t i = 0; i < count; ++i) steps.push_back({i, static_cast<int>(i)});
    for (const std::size_t i : removed) steps.push_back({i, -1});
    // The second bound covers a `readded` larger than the list of removed keys. The value 7
    // differs from the first value of each key but key 7, so a stale value would show.
    for (std::size_t n = 0; n < readded && n < removed.size(); ++n)
        steps.push_back({removed[n], 7});
    return steps;
}

// Half open: range(0, 997) ends with 996, and the result is empty when `first` is not below
// `last`.
std::vector<std::size_t> range(std::size_t first, std::size_t last) {
    std::vector<std::size_t> result;
    for (std::size_t i = first; i < last; ++i) result.push_back(i);
    return result;
}

// It has no state of its own, so nothing but identity can tell two instances apart, which is what
// the object cases of the membership test need.
class Thing : public Object {
  public:
    std::string className() const override { return "Thing"; }
    void encodeWithCoder(KeyedArchiver&) const override {}
};

}  // namespace

// Each script runs side by side on a Dictionary and on a plain vector of pairs. Afterwards every
// view of the dictionary, from keys() to its text form, is compared with that vector.
TEST(DictionaryTest, OrderAfterRemovalsIsInsertionOrder) {
    std::vector<std::size_t> shuffled = range(0, 1000);
    // The fixed seed makes the engine produce the same numbers in each run, so a failure can be
    // repeated with the same library.
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
    std::vector<std::size_t> reversed = range(0, 1000);
    std::reverse(reversed.begin(), reversed.end());
    std::vector<std::size_t> everySecond;
    for (std::size_t i = 0; i < 1000; i += 2) everySecond.push_back(i);

    struct Case {
        const char* label;
        std::vector<Step> steps;
    };
    // The long scripts leave few entries among many removed ones: 3, 5 and 100 of 1000. The last
    // case, traced: 0, 1, 2 are set, 0 becomes 5 in place, 1 goes, 3 is added, 2 becomes 9 in
    // place and 1 returns at the end. The order is then key-0, key-2, key-3, key-1 with the values
    // 5, 9, 3, 4.
    const std::vector<Case> cases = {
        {"no removal", script(10, {})},
        {"one from the middle", script(10, {4})},
        {"in insertion order, all but the last three", script(1000, range(0, 997))},
        {"in reverse",
         script(1000, std::vector<std::size_t>(reversed.begin(), reversed.end() - 5))},
        {"at random, most of them",
         script(1000, std::vector<std::size_t>(shuffled.begin(), shuffled.begin() + 900))},
        {"every second", script(1000, everySecond)},
        {"removed keys set again go to the end", script(1000, range(100, 900), 50)},
        {"all, then some again", script(100, range(0, 100), 20)},
        {"a removed key removed again", script(40, {3, 3, 39, 39, 0})},
        {"replacing keeps the place",
         {{0, 0}, {1, 1}, {2, 2}, {0, 5}, {1, -1}, {3, 3}, {2, 9}, {1, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The expected order, kept the slow and obvious way.
        std::vector<std::pair<std::string, int>> model;
        auto dictionary = Dictionary::make();
        for (const Step& step : c.steps) {
            // A linear search by name keeps the model free of hashing, so it cannot share a
            // mistake with an index.
            const auto found = std::find_if(model.begin(), model.end(), [&](const auto& e) {
                return e.first == key(step.key);
            });
            if (step.value < 0) {
                if (found != model.end()) model.erase(found);
                // Called even when the model has no such key: removing an absent key must change
                // nothing, as the second removal of key 3 in one script requires.
                dictionary->removeValueForKey(key(step.key));
            } else {
                if (found != model.end()) {
                    // Overwriting in place keeps the entry's position. Only a removal followed by
                    // a new set moves a key to the end.
                    found->second = step.value;
                } else {
                    model.emplace_back(key(step.key), step.value);
                }
                dictionary->setValue(Value::integer(step.value), key(step.key));
            }
        }
        std::vector<std::string> expectedKeys;
        for (const auto& [name, value] : model) expectedKeys.push_back(name);

        ASSERT_EQ(dictionary->count(), model.size());
        EXPECT_EQ(dictionary->empty(), model.empty());
        EXPECT_EQ(dictionary->keys(), expectedKeys);
        std::vector<std::string> iterated;
        // Iteration is checked apart from keys(), as the two may reach the entries in different
        // ways.
        for (const auto& [name, value] : *dictionary) iterated.push_back(name);
        EXPECT_EQ(iterated, expectedKeys);
        const auto entries = dictionary->entries();
        // Fatal on a mismatch, because the loop below uses one index for both sequences.
        ASSERT_EQ(entries.size(), model.size());
        for (std::size_t i = 0; i < model.size(); ++i) {
            EXPECT_EQ(entries[i].first, model[i].first);
            EXPECT_EQ(entries[i].second.longLongValue(), model[i].second);
            EXPECT_EQ(dictionary->valueForKey(model[i].first).longLongValue(), model[i].second);
        }
        // The steps name removed keys as well as kept ones, so this asks for keys that must be
        // missing as well as for those that must be found.
        for (const Step& step : c.steps) {
            const bool present = std::find(expectedKeys.begin(), expectedKeys.end(),
                                           key(step.key)) != expectedKeys.end();
            EXPECT_EQ(dictionary->contains(key(step.key)), present) << key(step.key);
        }
        // The copy, the archive, the property list and the description follow the same order.
        EXPECT_EQ(dictionary->copy(Dictionary::Mutability::Immutable)->keys(), expectedKeys);
        // The class table can stay empty, since the archive holds only a dictionary, strings and
        // integers.
        const auto archived = KeyedUnarchiver::unarchivedDictionary(
            KeyedArchiver::archivedDataWithRootObject(Value(dictionary)), {});
        ASSERT_TRUE(archived);
        EXPECT_EQ(archived->keys(), expectedKeys);
        const auto listed = PropertyList::readBinary(PropertyList::writeBinary(Value(dictionary)))
                                .dictionaryValue();
        ASSERT_TRUE(listed);
        EXPECT_EQ(listed->keys(), expectedKeys);
        // The expected text is an opening brace, one line for each entry indented by four spaces,
        // and a closing brace. The entry key-0 with value 0 gives the line "    key-0 = 0;".
        std::string described = "{\n";
        for (const auto& [name, value] : model)
            described += "    " + name + " = " + std::to_string(value) + ";\n";
        EXPECT_EQ(Value(dictionary).description(), described + "}");
    }
    // A key given as a view of the dictionary's own copy of it.
    auto dictionary = Dictionary::make({{"a", Value("1")}, {"b", Value("2")}});
    // The argument refers to characters that belong to the entry being removed, so the removal
    // must finish using the key before it lets the entry go.
    dictionary->removeValueForKey(dictionary->begin()->first);
    EXPECT_EQ(dictionary->keys(), std::vector<std::string>{"b"});
}

// Each pair is tried first with isEqual and hash directly, then through a set's add, contains,
// count and remove, which must all give the same verdict.
TEST(SetTest, MembershipAgreesWithIsEqual) {
    const auto thing = std::make_shared<Thing>();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* label;
        Value member;
        Value probe;
        bool equal;
    };
    // Two numeric cases pull in opposite directions. The largest unsigned integer and the real
    // literal both become 2^64 as doubles and count as equal. 2^60 and 2^60 + 1 also become one
    // double, yet must differ, so two integers have to be compared as integers.
    const std::vector<Case> cases = {
        {"integer and real", Value::integer(1), Value::real(1.0), true},
        {"a boolean among the numbers", Value::boolean(true), Value::integer(1), true},
        {"false and zero", Value::boolean(false), Value::real(-0.0), true},
        {"negative zero and zero", Value::real(-0.0), Value::integer(0), true},
        {"single and double precision", Value::singleReal(0.5f), Value::real(0.5), true},
        {"unsigned beyond the signed range", Value::unsignedInteger(~0ull),
         Value::real(18446744073709551615.0), true},
        {"integers one apart where doubles cannot tell", Value::integer(1LL << 60),
         Value::integer((1LL << 60) + 1), false},
        {"NaN equals nothing", Value::real(nan), Value::real(nan), false},
        {"strings by content", Value("Ferien"), Value(std::string("Ferien")), true},
        {"a string is no number", Value("1"), Value::integer(1), false},
        {"data by content", Value::data(Bytes{1, 2}), Value::data(Bytes{1, 2}), true},
        {"data and string", Value::data(Bytes{'a'}), Value("a"), false},
        {"dates by time", Value::date(5), Value::date(5.0), true},
        {"a date is no number", Value::date(5), Value::real(5), false},
        {"arrays by members",
         Value(Array::make({Value("x"), Value::integer(2)}, Array::Mutability::Immutable)),
         Value(Array::make({Value("x"), Value::real(2.0)})), true},
        {"arrays of one count", Value(Array::make({Value("x")})), Value(Array::make({Value("y")})),
         false},
        {"dictionaries by members",
         Value(Dictionary::make({{"a", Value::integer(1)}, {"b", Value("2")}})),
         Value(Dictionary::make({{"b", Value("2")}, {"a", Value::real(1)}})), true},
        {"sets by members", Value(Set::make({Value("a"), Value("b")})),
         Value(Set::make({Value("b"), Value("a")})), true},
        {"an array is no set", Value(Array::make({Value("a")})), Value(Set::make({Value("a")})),
         false},
        {"objects by identity", Value(std::shared_ptr<Object>(thing)),
         Value(std::shared_ptr<Object>(thing)), true},
        {"another object", Value(std::shared_ptr<Object>(thing)),
         Value(std::shared_ptr<Object>(std::make_shared<Thing>())), false},
        {"the null marker", Value::null(), Value::null(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.member.isEqual(c.probe), c.equal);
        if (c.equal) {
            // Equal values must have equal hashes, or a lookup would search in the wrong place.
            // Unequal values may share a hash, so nothing is asked of them.
            EXPECT_EQ(c.member.hash(), c.probe.hash());
        }
        // Among many other members, so that the test goes through the index.
        auto set = Set::make();
        for (int i = 0; i < 200; ++i) set->add(Value("filler " + std::to_string(i)));
        set->add(c.member);
        EXPECT_EQ(set->contains(c.probe), c.equal);
        set->add(c.probe);
        // 200 fillers and the member make 201. An equal probe adds nothing, any other makes 202,
        // and so does a second NaN, since it equals no member.
        EXPECT_EQ(set->count(), c.equal ? 201u : 202u);
        set->remove(c.probe);
        // The member is gone if the probe equalled it and remains otherwise. NaN needs the second
        // condition: removing the probe finds nothing, but contains() cannot find the member
        // either, because it does not equal itself.
        EXPECT_EQ(set->contains(c.member), !c.equal && c.member.isEqual(c.member));
    }
    auto set = Set::make({Value(), Value::integer(1)});
    EXPECT_EQ(set->count(), 1u) << "an absent value is no member";
}

TEST(SetTest, OrderAndEqualityThroughRemovals) {
    auto set = Set::make();
    for (std::size_t i = 0; i < 1000; ++i) set->add(Value(key(i)));
    std::vector<std::size_t> removed = range(0, 1000);
    std::shuffle(removed.begin(), removed.end(), std::mt19937(5));
    // Keeps the first 900 of the shuffled indices, still in removal order, so 100 members stay in
    // the set.
    removed.resize(900);
    for (const std::size_t i : removed) set->remove(Value(key(i)));
    // Ten come back, after the hundred that stayed.
    std::vector<std::string> expected;
    // Copied before the sort below, which would otherwise turn these into the ten lowest removed
    // indices.
    const std::vector<std::size_t> readded(removed.begin(), removed.begin() + 10);
    // binary_search needs a sorted range.
    std::sort(removed.begin(), removed.end());
    for (std::size_t i = 0; i < 1000; ++i)
        if (!std::binary_search(removed.begin(), removed.end(), i)) expected.push_back(key(i));
    for (const std::size_t i : readded) {
        set->add(Value(key(i)));
        expected.push_back(key(i));
    }

    std::vector<std::string> members;
    for (const Value& member : *set) members.push_back(member.stringValue());
    EXPECT_EQ(members, expected);
    // 100 that stayed and 10 that came back.
    EXPECT_EQ(set->count(), 110u);
    EXPECT_EQ(set->members().size(), 110u);
    // A member given by reference to itself.
    set->remove(*set->begin());
    EXPECT_FALSE(set->contains(Value(expected.front())));
    expected.erase(expected.begin());
    // Brings `members` back in line with the set, as the comparisons below are built from it.
    members.erase(members.begin());

    // Equal to the same members added in another order, and the archive keeps them.
    auto reversed = Set::make();
    // Iteration follows insertion order, but equality must ignore it.
    for (auto it = members.rbegin(); it != members.rend(); ++it) reversed->add(Value(*it));
    EXPECT_TRUE(Value(set).isEqual(Value(reversed)));
    // One member is exchanged for another, so both sets still count 109 and only a look at the
    // members can tell them apart.
    reversed->remove(Value(members.front()));
    reversed->add(Value("someone else"));
    EXPECT_FALSE(Value(set).isEqual(Value(reversed)));
    const Value archived = KeyedUnarchiver::unarchivedObject(
        KeyedArchiver::archivedDataWithRootObject(Value(set)), {});
    ASSERT_TRUE(archived.setValue());
    EXPECT_TRUE(archived.isEqual(Value(set)));
}

// Two chains of arrays whose two members are the same array one level down: equal in structure,
// distinct objects, 2^depth paths to the bottom. Comparing them must cost each pair once.
TEST(SetTest, SharedCollectionsCompareOncePerPair) {
    // 2^60 paths are far too many to walk: a comparison that forgot the pairs it had already
    // settled would hang here instead of failing.
    constexpr int kDepth = 60;
    auto chain = [](const Value& bottom) {
        Value level = bottom;
        // Both slots take the same array from the level below, so a chain has only 60 arrays
        // however many paths lead through them.
        for (int i = 0; i < kDepth; ++i) level = Value(Array::make({level, level}));
        return level;
    };
    // Separate calls build separate arrays, so a shortcut for identical objects cannot settle the
    // comparison at the top.
    const Value one = chain(Value("bottom"));
    const Value two = chain(Value("bottom"));
    const Value other = chain(Value("another bottom"));
    EXPECT_TRUE(one.isEqual(two));
    EXPECT_FALSE(one.isEqual(other));

    // `two` equals `one` and is not added again, which leaves two members. Any hashing done on the
    // way must also avoid walking every path.
    const auto set = Set::make({one, two, other});
    EXPECT_EQ(set->count(), 2u);
    EXPECT_TRUE(set->contains(two));
    EXPECT_TRUE(Value(set).isEqual(Value(Set::make({other, one}))));
}
