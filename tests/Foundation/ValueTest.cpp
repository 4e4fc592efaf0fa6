/*
 * Pins down how Value behaves as a boxed number, text, date or collection: conversion, equality,
 * sharing and description. Conversions and dates run from tables with labelled rows, so a failure
 * names its case. Asking a text or an absent value for a number gives zero and no error.
 * Collections are held by reference, so a change made through one Value shows in its copies.
 */
#include "Platform/Foundation/Value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Platform/Foundation/Array.h"
#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/Set.h"

using namespace reelkeep::platform;

TEST(ValueTest, NumbersConvertAsBoxedNumbers) {
    struct Case {
        const char* label;
        Value value;
        std::int32_t asInt;
        std::int64_t asLongLong;
        bool asBool;
    };
    // The last column does not follow from the integer ones: NaN converts to 0 and is still true.
    // Integers and reals also differ when too large for 32 bits: 0x100000002 loses its upper half
    // and gives 2, while 1e30 stops at the largest value of each type.
    const Case cases[] = {
        {"real truncates toward zero", Value::real(2.9), 2, 2, true},
        {"negative real truncates toward zero", Value::real(-2.9), -2, -2, true},
        {"NaN is zero", Value::real(std::nan("")), 0, 0, true},
        {"huge real saturates", Value::real(1e30), std::numeric_limits<std::int32_t>::max(),
         std::numeric_limits<std::int64_t>::max(), true},
        {"true is one", Value::boolean(true), 1, 1, true},
        {"wide integer keeps its low 32 bits", Value::integer(0x100000002LL), 2, 0x100000002LL,
         true},
        {"a string is no number", Value("12"), 0, 0, false},
        {"absent is zero", Value(), 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.value.intValue(), c.asInt);
        EXPECT_EQ(c.value.longLongValue(), c.asLongLong);
        EXPECT_EQ(c.value.boolValue(), c.asBool);
    }
    EXPECT_EQ(Value::unsignedInteger(~0ull).unsignedLongLongValue(), ~0ull);
    EXPECT_TRUE(Value::unsignedInteger(~0ull).isUnsigned());
    // isUnsigned depends on the size of the number, not on the factory: 5 fits a signed 64-bit
    // integer and ~0ull does not.
    EXPECT_FALSE(Value::unsignedInteger(5).isUnsigned());
    EXPECT_FLOAT_EQ(Value::singleReal(0.1f).floatValue(), 0.1f);
}

TEST(ValueTest, EqualityFollowsThePlatform) {
    // Numbers compare by value across kinds, so true equals 1, but the number 1 does not equal the
    // text "1". Absent and null are distinct.
    EXPECT_TRUE(Value::integer(1).isEqual(Value::real(1.0)));
    EXPECT_TRUE(Value::boolean(true).isEqual(Value::integer(1)));
    EXPECT_FALSE(Value::integer(1).isEqual(Value("1")));
    EXPECT_TRUE(Value("a").isEqual(Value(std::string("a"))));
    EXPECT_FALSE(Value().isEqual(Value::null()));
    auto a = Array::make({Value("x"), Value::integer(2)});
    // Built with the same members but another mutability, which equality ignores; they remain two
    // objects, so they are not identical.
    auto b = Array::make({Value("x"), Value::integer(2)}, Array::Mutability::Immutable);
    EXPECT_TRUE(Value(a).isEqual(Value(b)));
    EXPECT_FALSE(Value(a).isIdentical(Value(b)));
    // A collection that contains itself compares without recursing forever.
    a->add(Value(a));
    b->add(Value(b));
    EXPECT_FALSE(Value(a).isEqual(Value(b)));
    a->clear();  // break the cycles so the arrays are freed
    b->clear();
}

TEST(ValueTest, CollectionsAreSharedAndDictionariesKeepOrder) {
    auto dictionary = Dictionary::make();
    dictionary->setValue(Value("1"), "b");
    dictionary->setValue(Value("2"), "a");
    dictionary->setValue(Value("3"), "b");  // replaced in place
    // A key keeps the place of its first insertion, so replacing the value of b leaves it ahead of
    // a.
    EXPECT_EQ(dictionary->keys(), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(dictionary->valueForKey("b").stringValue(), "3");
    dictionary->setValue(Value(), "b");  // absent removes
    EXPECT_EQ(dictionary->keys(), (std::vector<std::string>{"a"}));
    EXPECT_EQ(dictionary->valueForKey("a").stringValue(), "2");

    const Value shared(dictionary);
    const Value copy = shared;
    // Copying the Value copied a reference, not the dictionary, so the new key is seen through
    // shared as well: a and c make 2.
    copy.dictionaryValue()->setValue(Value("x"), "c");
    EXPECT_EQ(shared.dictionaryValue()->count(), 2u);

    // Members are told apart by isEqual's rules: 1 and 1.0 fall together and the text "1" stays
    // separate, which leaves 2.
    auto set = Set::make({Value::integer(1), Value::real(1.0), Value("1")});
    EXPECT_EQ(set->count(), 2u);
}

TEST(ValueTest, DatesBeyondTheCalendarDescribeThemselvesAsNumbers) {
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        const char* label;
        double seconds;
        const char* text;
    };
    // Seconds count from 2001-01-01 UTC, which is 978307200 seconds after 1970. The second row is
    // therefore 1.5 seconds before 1970 and is rounded down to 23:59:58. 1e18 seconds are some 32
    // billion years, a year too large for the int in struct tm, so the number itself is printed,
    // with up to 17 digits.
    const Case cases[] = {
        {"the reference date", 0, "2001-01-01 00:00:00 +0000"},
        {"before 1970", -978307201.5, "1969-12-31 23:59:58 +0000"},
        {"far ahead", 1e300, "(date 1.0000000000000001e+300)"},
        {"far back", -1e300, "(date -1.0000000000000001e+300)"},
        {"just beyond what time_t holds", 0x1p63, "(date 9.2233720368547758e+18)"},
        {"held by time_t, beyond the calendar", 1e18, "(date 1e+18)"},
        {"NaN", std::nan(""), "(date nan)"},
        {"infinity", infinity, "(date inf)"},
        {"minus infinity", -infinity, "(date -inf)"},
    };
    for (const Case& c : cases) EXPECT_EQ(Value::date(c.seconds).description(), c.text) << c.label;
}
