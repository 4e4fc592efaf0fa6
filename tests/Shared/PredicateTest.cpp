/*
 * Checks the predicate language from several sides: format text is parsed into a tree of
 * comparisons and compounds, and that tree is evaluated against records and model objects, written
 * back as text, archived, and built by hand. Most tests walk a table of cases, so new behaviour is
 * usually covered by adding a row. Small helpers before the tests build records, send a value
 * through the keyed archive and back, and forge archived objects with chosen keys. The tests keep
 * no state between them; the helpers make new objects on each call, so the tests can run in any
 * order.
 */
#include "Platform/Foundation/Predicate.h"

#include <gtest/gtest.h>

#include "Platform/Foundation/Array.h"
#include "Platform/Foundation/ComparisonPredicate.h"
#include "Platform/Foundation/CompoundPredicate.h"
#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/KeyedUnarchiver.h"
#include "Platform/Foundation/PredicateParser.h"
#include "Platform/Foundation/PropertyList.h"
#include "Platform/Foundation/Set.h"
#include "Shared/classes/MediaElement.h"
#include "Shared/classes/MediaUserField.h"
#include "tests/Shared/ModelTestSupport.h"

using reelkeep::MediaElement;
using reelkeep::MediaUserField;
using reelkeep::platform::Array;
using reelkeep::platform::Bytes;
using reelkeep::platform::ComparisonPredicate;
using reelkeep::platform::CompoundPredicate;
using reelkeep::platform::Dictionary;
using reelkeep::platform::Expression;
using reelkeep::platform::KeyedArchiver;
using reelkeep::platform::KeyedUnarchiver;
using reelkeep::platform::Predicate;
using reelkeep::platform::PredicateParser;
using reelkeep::platform::PropertyList;
using reelkeep::platform::Set;
using reelkeep::platform::Value;
using reelkeep::test::PartialRecord;

namespace {

// A user-field identifier that begins with digits, and one that begins with a letter.
constexpr const char* kDirectorField = "68691FAB-1A2B-4C3D-8E9F-0123456789AB";
// The first letter matters because the other identifier starts with digits, which a reader of the
// text could take for a number. A malformed identifier further down is indeed read as 68691
// followed by the name FAB.
constexpr const char* kYearField = "B00C2E4D-0000-4000-8000-00000000000F";

// Gives the evaluation tests a plain dictionary to look keys up in, so they need no model object.
// A key left out of the entries is how the tests get a missing value.
Value record(std::vector<Dictionary::Entry> entries) {
    return Value(Dictionary::make(std::move(entries)));
}

// Builds a new table on each call with just what allowInArchive adds. The unarchiver reads
// predicates only when the table names their classes; the archive test passes an empty table to
// show the refusal.
KeyedUnarchiver::Classes predicateClasses() {
    KeyedUnarchiver::Classes classes;
    Predicate::allowInArchive(classes);
    return classes;
}

// Takes a Value rather than a predicate, so that genuine predicates wrapped by toValue and forged
// records from object() go through the same path. The result is null when the archive yields no
// usable predicate, which the tests of malformed input rely on.
std::shared_ptr<const Predicate> roundTrip(const Value& archived) {
    const Bytes archive = KeyedArchiver::archivedDataWithRootObject(archived);
    return Predicate::fromValue(KeyedUnarchiver::unarchivedObject(archive, predicateClasses()));
}

// Builds the comparison without the parser, for cases that a format string cannot spell, such as a
// data constant or a key path with a space in it. The left side is an expression and the right
// side is wrapped as a constant.
std::shared_ptr<const Predicate> comparison(std::shared_ptr<const Expression> left,
                                            ComparisonPredicate::Operator op, Value constant,
                                            unsigned options = 0) {
    return ComparisonPredicate::make(
        std::move(left), Expression::expressionForConstantValue(std::move(constant)), op, options);
}

// Forges an archived object: the class name and keys are written as given, with no check by the
// predicate classes. That lets a test archive a state that the factories refuse to build.
Value object(std::string className, std::vector<Dictionary::Entry> keys) {
    return Value(std::make_shared<PartialRecord>(std::move(className), std::move(keys)));
}

}  // namespace

TEST(PredicateTest, EvaluatesComparisonsAndCompoundsByKeyedAccess) {
    // Several values are chosen for their edges. The text under raw is given with its length, 4
    // bytes, and ends in a lead byte without its continuation, so it is not valid UTF-8. The year
    // starts with a space, which matters when it is compared as text but not as a number. The date
    // is 730857600 seconds after the start of 2001 UTC, which is 8459 whole days, so it falls on
    // midnight of 2024-02-29.
    const Value holiday = record({{"name", Value("Holiday")},
                                  {"title", Value("Straße am Meer")},
                                  {"size", Value::real(10.0)},
                                  {"userKeywords", Value(Array::make({Value("K1"), Value("K2")}))},
                                  {"tags", Value(Set::make({Value("K3")}))},
                                  {"folder", record({{"name", Value("films")}})},
                                  {"raw", Value(std::string("caf\xC3", 4))},
                                  {"year", Value(" 2019")},
                                  {"shot", Value("2019-05-01")},
                                  {"season", Value("spring")},
                                  {"made", Value::date(730857600)}});
    // Some rows guard against a particular slip. 9223372036854775813 is 2^63 + 5, which would turn
    // negative and drop below -1 if it were forced into a signed 64-bit number. 0.0 / 0.0 is not a
    // number, so no order holds for it. '2019-04-30T23:00:00-02:00' is 01:00 UTC on 1 May, later
    // than the midnight that shot stands for, so the > row is false although the written day is
    // earlier.
    const struct {
        const char* format;
        // Used up from left to right by %@ and %K alike, so the order here must follow the order
        // in the format.
        std::vector<Value> arguments;
        bool holds;
    } cases[] = {
        {"name == %@", {Value("Holiday")}, true},
        {"name == %@", {Value("holiday")}, false},  // case-sensitive
        {"name = 'Holiday'", {}, true},
        {"%@ == name", {Value("Holiday")}, true},
        {"missing == %@", {Value("Holiday")}, false},
        {"missing == nil", {}, true},
        {"name == nil", {}, false},
        {"size == 10", {}, true},  // numbers by value
        {"size == %@", {Value::integer(11)}, false},
        {"folder.name == \"films\"", {}, true},
        {"folder.missing.name == nil", {}, true},
        {"%K == %@", {Value("name"), Value("Holiday")}, true},
        // != is the negation of ==
        {"name != 'x'", {}, true},
        {"name <> 'Holiday'", {}, false},
        {"missing != nil", {}, false},
        {"missing != 5", {}, true},
        // Order: numbers, strings by character codes, dates; anything else is unordered.
        {"size > 9", {}, true},
        {"size >= 10", {}, true},
        {"size < 10", {}, false},
        {"size =< 10.0", {}, true},
        {"name < 'I'", {}, true},
        {"name < 'h'", {}, true},  // upper case before lower case
        {"name > 5", {}, false},
        {"missing < 5", {}, false},
        {"missing >= nil", {}, false},
        {"%@ < %@", {Value::date(10), Value::date(20)}, true},
        {"%@ > %@", {Value::unsignedInteger(9223372036854775813ull), Value::integer(-1)}, true},
        {"%@ < %@", {Value::real(0.0 / 0.0), Value::real(1)}, false},
        // Text against a number is the number it spells; against a date, the ISO date.
        {"year > 2016", {}, true},
        {"year == 2019", {}, true},
        {"year != 2019", {}, false},
        {"2020 > year", {}, true},
        {"year >= 2019.5", {}, false},
        {"season > 0", {}, false},
        {"season != 1", {}, true},
        {"year > '2016'", {}, false},  // two texts: by character codes (" " before "2")
        {"made < '2024-03-01'", {}, true},
        {"made > '2024-02-28T23:59:59Z'", {}, true},
        {"made < '2024-02-29T01:00:00+02:00'", {}, false},  // that is 2024-02-28T23:00Z
        {"made == '2024-02-29'", {}, true},
        {"made < 'soon'", {}, false},
        {"made < '2024-02-30'", {}, false},  // no such day
        {"shot < '2020-01-01'", {}, true},
        {"shot > '2019-04-30T23:00:00-02:00'", {}, false},
        {"season < '2020-01-01'", {}, false},  // no date: unordered
        {"shot < 'spring'", {}, true},         // no date constant: by character codes
        // IN asks a collection.
        {"%@ IN userKeywords", {Value("K2")}, true},
        {"%@ in userKeywords", {Value("K9")}, false},
        {"%@ IN tags", {Value("K3")}, true},
        {"%@ IN name", {Value("Holi")}, false},
        {"%@ IN missing", {Value("K1")}, false},
        {"size IN {9, 10}", {}, true},
        {"'k1' IN[c] userKeywords", {}, true},
        // CONTAINS: text in text, or a member of a collection.
        {"name CONTAINS 'lid'", {}, true},
        {"name CONTAINS 'LID'", {}, false},
        {"name CONTAINS[c] 'LID'", {}, true},
        {"userKeywords CONTAINS 'K1'", {}, true},
        {"tags CONTAINS 'K3'", {}, true},
        {"size CONTAINS 1", {}, false},
        {"name BEGINSWITH 'Holi'", {}, true},
        {"name BEGINSWITH 'holi'", {}, false},
        {"name BEGINSWITH[c] 'holi'", {}, true},
        {"name ENDSWITH 'day'", {}, true},
        {"name ENDSWITH 'Holi'", {}, false},
        // Options: letter case (full folding: ß is ss), diacritics, both.
        {"name ==[c] 'HOLIDAY'", {}, true},
        {"name ==[d] 'Holidáy'", {}, true},
        {"name ==[d] 'holidáy'", {}, false},
        {"name ==[cd] 'HOLIDÁY'", {}, true},
        {"title BEGINSWITH[c] 'STRASSE'", {}, true},
        {"title CONTAINS[cd] 'AM MEER'", {}, true},
        {"name <[c] 'holidaz'", {}, true},
        {"raw ==[c] %@", {Value(std::string("CAF\xC3", 4))}, true},  // not UTF-8: ASCII folded
        // Compounds.
        {"name == 'Holiday' AND size == 10", {}, true},
        {"name == 'x' OR size == 10", {}, true},
        {"name == 'x' AND size == 10", {}, false},
        {"NOT name == 'x'", {}, true},
        {"!(name == 'Holiday')", {}, false},
        {"name == 'x' || (size > 5 && size < 11)", {}, true},
        {"NOT NOT size == 10", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        // parse is used instead of predicateWithFormat because its result carries the error, and a
        // row that fails to parse can then say why.
        const auto result = Predicate::parse(c.format, c.arguments);
        // A fatal check leaves the whole test, so the rows after a format that fails to parse are
        // not tried. It has to come first because the next line dereferences the predicate.
        ASSERT_TRUE(result) << result.error.reason();
        // A wrong answer is not fatal, so one run reports the rows that disagree together, with
        // the trace naming the format of each.
        EXPECT_EQ(result.predicate->evaluateWithObject(holiday), c.holds);
    }
}

// Evaluates one predicate twice, with the name changed in between. The answer must follow the
// object's present value, so a predicate may not remember what it read or what it answered before.
TEST(PredicateTest, ReadsModelObjectsThroughTheirKeyedAccess) {
    auto field = MediaUserField::make();
    field->setName(Value("Director"));
    const auto predicate = Predicate::predicateWithFormat("name == %@", {Value("Director")});
    ASSERT_TRUE(predicate);
    EXPECT_TRUE(predicate->evaluateWithObject(Value(field)));
    field->setName(Value("Year"));
    EXPECT_FALSE(predicate->evaluateWithObject(Value(field)));
}

// An identifier written straight into the format must be read as one key path, hyphens included,
// and the element must resolve it through its user fields.
TEST(PredicateTest, UserFieldIdentifiersAreKeyPathsOfElements) {
    auto element = MediaElement::make();
    element->setUserFields(Dictionary::make({{kDirectorField, Value("Hitchcock")}}));
    const auto director =
        Predicate::predicateWithFormat(std::string(kDirectorField) + " == \"Hitchcock\"");
    ASSERT_TRUE(director);
    EXPECT_TRUE(director->evaluateWithObject(Value(element)));
    // The dictionary set above has no entry under this identifier, so this goes through the
    // element's handling of a field that was never filled in.
    const auto noYear = Predicate::predicateWithFormat(std::string(kYearField) + " == ''");
    ASSERT_TRUE(noYear);
    EXPECT_TRUE(noYear->evaluateWithObject(Value(element))) << "a field without value reads \"\"";
    // %K inserts the identifier as a key path to look up. With %@ in its place the identifier
    // itself would be the text compared, and it does not begin with "Hitch".
    const auto byArgument =
        Predicate::predicateWithFormat("%K BEGINSWITH %@", {Value(kDirectorField), Value("Hitch")});
    ASSERT_TRUE(byArgument);
    EXPECT_TRUE(byArgument->evaluateWithObject(Value(element)));
}

// Equivalent spellings must come out as one text, and that text must parse to the same tree. This
// covers the printer and the parser together: a change in quoting, number format or parentheses on
// one side alone shows up here.
TEST(PredicateTest, GoodFormatsHaveACanonicalTextThatReadsBackEqual) {
    const std::string director = kDirectorField;
    // The canonical text keeps differences that matter. 1e3 is written as 1000.0, so it reads back
    // as a real and not as an integer, and 18446744073709551615, which is 2^64 - 1, must not lose
    // digits. In a == 1 AND b == 2 AND c == 3 there is one compound of three parts, while (a == 1
    // AND b == 2) AND c == 3 has two parts, the first a compound itself, so its parentheses stay.
    const struct {
        std::string format;
        std::vector<Value> arguments;
        std::string canonical;
    } cases[] = {
        {"batch==%@", {Value("B-1")}, "batch == \"B-1\""},
        {"%@ in userKeywords", {Value("K1")}, "\"K1\" IN userKeywords"},
        {"name == %@", {Value("say \"hi\" \\ bye")}, "name == \"say \\\"hi\\\" \\\\ bye\""},
        {"size = -42", {}, "size == -42"},
        {"rate == 2.5", {}, "rate == 2.5"},
        {"rate == 1e3", {}, "rate == 1000.0"},
        {"rate == %@", {Value::real(0.1)}, "rate == 0.1"},
        {"size == 18446744073709551615", {}, "size == 18446744073709551615"},
        {"name == NULL", {}, "name == nil"},
        {"flag == TRUE AND other == no", {}, "flag == YES AND other == NO"},
        {"a =< 1 OR b => 2 OR c <> 3", {}, "a <= 1 OR b >= 2 OR c != 3"},
        {"name contains[CD] 'x'", {}, "name CONTAINS[cd] \"x\""},
        {"name beginswith[d] 'x' and name endswith[c] 'y'",
         {},
         "name BEGINSWITH[d] \"x\" AND name ENDSWITH[c] \"y\""},
        {"rating IN {4, 5}", {}, "rating IN {4, 5}"},
        {"name IN {'a', %@, {}}", {Value("b")}, "name IN {\"a\", \"b\", {}}"},
        {"%K == %@", {Value("folder.name"), Value("x")}, "folder.name == \"x\""},
        // Precedence and grouping: NOT, then AND, then OR; a chain is one compound, a group
        // stays a part of its own.
        {"a == 1 OR b == 2 AND c == 3", {}, "a == 1 OR (b == 2 AND c == 3)"},
        {"(a == 1 OR b == 2) AND c == 3", {}, "(a == 1 OR b == 2) AND c == 3"},
        {"a == 1 AND b == 2 AND c == 3", {}, "a == 1 AND b == 2 AND c == 3"},
        {"(a == 1 AND b == 2) AND c == 3", {}, "(a == 1 AND b == 2) AND c == 3"},
        {"((a == 1))", {}, "a == 1"},
        {"NOT a == 1 AND b == 2", {}, "NOT a == 1 AND b == 2"},
        {"!(a == 1 || b == 2)", {}, "NOT (a == 1 OR b == 2)"},
        {"a == 1 && !b == 2", {}, "a == 1 AND NOT b == 2"},
        // User-field identifiers as key paths, beginning with a digit or a letter.
        {director + " == \"Hitchcock\"", {}, director + " == \"Hitchcock\""},
        {"%K == %@ AND " + std::string(kYearField) + " >= 1950",
         {Value(director), Value("H")},
         director + " == \"H\" AND " + kYearField + " >= 1950"},
        {"userFields." + director + " == 'x'", {}, "userFields." + director + " == \"x\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        const auto result = Predicate::parse(c.format, c.arguments);
        ASSERT_TRUE(result) << result.error.reason();
        EXPECT_EQ(result.predicate->predicateFormat(), c.canonical);
        // No arguments are passed this time, since the canonical text has the earlier ones written
        // out as constants.
        const auto again = Predicate::parse(result.predicate->predicateFormat());
        ASSERT_TRUE(again) << again.error.reason();
        // Comparing the trees as well as the texts is needed: two different trees could print
        // alike, and the text check alone would miss it.
        EXPECT_TRUE(again.predicate->isEqual(*result.predicate));
        // Printing must settle after one round, so that text which is stored, read and stored
        // again does not drift.
        EXPECT_EQ(again.predicate->predicateFormat(), c.canonical);
    }
}

TEST(PredicateTest, BadFormatsSayWhereAndWhatWasExpected) {
    // These three phrases recur in the table and are matched in full, so rewording a message in
    // the parser means changing it here too.
    const std::string operand = "a key path, a constant, %@ or %K";
    const std::string op =
        "a comparison operator (==, !=, <, <=, >, >=, IN, CONTAINS, BEGINSWITH or ENDSWITH)";
    const std::string end = "the end of the text";
    const struct {
        std::string format;
        std::vector<Value> arguments;
        // Counts from 1, and an error at the end of the text lies one past the last character:
        // "name ==" has 7 characters and fails at 8. In the row with Zoë the é is character 19,
        // though it is the 20th byte, because the ë before it takes two bytes.
        std::size_t character;
        std::string expected;
        // What stood at that place, in double quotes when it is a piece of the format. For a
        // missing argument it tells how many were given instead.
        std::string found;
    } cases[] = {
        {"", {}, 1, operand, end},
        {"name", {}, 5, op, end},
        {"name ==", {}, 8, operand, end},
        {"== 5", {}, 1, operand, "\"==\""},
        {"name == %@", {}, 9, "an argument for \"%@\"", "only 0 arguments"},
        {"%K == %@", {Value("a")}, 7, "an argument for \"%@\"", "only 1 argument"},
        {"name == %K", {Value("no key")}, 9, "a key path as the argument of %K", "\"no key\""},
        {"name == %x", {}, 9, "%@ or %K", "\"%x\""},
        {"name == 'open", {}, 14, "a closing ' for the text that begins at character 9", end},
        {"name == 5 size", {}, 11, "AND, OR or the end of the text", "\"size\""},
        {"name LIKE 'x'", {}, 6, op, "\"LIKE\""},
        {"SELF == 5", {}, 1, operand, "\"SELF\", which this language lacks"},
        {"ANY tags == 5", {}, 1, operand, "\"ANY\", which this language lacks"},
        {"1name == 5", {}, 2, op, "\"name\""},
        {"AND == 5", {}, 1, operand, "\"AND\""},
        {"name.in == 5", {}, 1, operand, "\"name.in\""},
        {"name. == 5", {}, 6, "a name after \".\"", "\" \""},
        {"(name == 5", {}, 11, "\")\" to close the \"(\" at character 1", end},
        {"name == 5 AND", {}, 14, operand, end},
        {"name == 5 AND OR b == 1", {}, 15, operand, "\"OR\""},
        {"name CONTAINS[x] 'a'", {}, 14, "the options [c], [d] or [cd]", "\"[x]\""},
        {"name CONTAINS[cc] 'a'", {}, 14, "the options [c], [d] or [cd]", "\"[cc]\""},
        {"name == 5 [c]", {}, 11, "AND, OR or the end of the text", "\"[c]\""},
        {"rating IN {4, nil}",
         {},
         15,
         "a constant other than nil (an array cannot hold nil)",
         "\"nil\""},
        {"rating IN {4 5}", {}, 14, "\",\" or \"}\"", "\"5\""},
        {"rating IN {year}", {}, 12, "a constant (an array holds no key paths)", "\"year\""},
        {"size == 1.2.3", {}, 9, "a number", "\"1.2.3\""},
        {"name & 5", {}, 6, op, "\"&\""},
        // Places count characters, not bytes.
        {"name == \"Zoë\" AND é == 1", {}, 19, operand, "\"é\""},
        // A UUID is exactly 8-4-4-4-12 hexadecimal digits.
        {"68691FAB-1A2B-4C3D-8E9F-0123456789ABC == 1", {}, 6, op, "\"FAB\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        const auto result = Predicate::parse(c.format, c.arguments);
        // Fatal, because the error fields that follow mean something only for a failed parse.
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error.character, c.character);
        EXPECT_EQ(result.error.expected, c.expected);
        EXPECT_EQ(result.error.found, c.found);
        // The shorter entry point has no way to report the error, so it must answer null for the
        // same input rather than a partial predicate.
        EXPECT_FALSE(Predicate::predicateWithFormat(c.format, c.arguments));
    }
    const auto like = Predicate::parse("name LIKE 'x'");
    // The sentence is put together from the three fields checked in the table, so one example is
    // enough for its wording.
    EXPECT_EQ(like.error.reason(), "Expected " + op + " at character 6, found \"LIKE\".");
    // The offset counts from 0 and the character from 1: the L of LIKE is at offset 5 and is
    // character 6.
    EXPECT_EQ(like.error.offset, 5u);
}

// Depth has to be limited while parsing, since input with a hundred thousand levels could
// otherwise exhaust the stack of code that recurses once per level.
TEST(PredicateTest, NestingIsBoundedAndLongTextIsQuotedShort) {
    const int limit = PredicateParser::kMaximumDepth;
    // Exactly the limit is still accepted; the first format in the loop below has one more pair of
    // parentheses and is refused, which pins the boundary on both sides.
    const std::string deepest = std::string(limit, '(') + "a == 1" + std::string(limit, ')');
    EXPECT_TRUE(Predicate::parse(deepest));
    // Parentheses, NOT and braces must all count as levels. The long runs of ( and { are never
    // closed, yet the error expected is the depth and not the missing bracket, so the check has to
    // happen on the way in, before the end of the text is reached.
    for (const std::string& format :
         {std::string(limit + 1, '(') + "a == 1" + std::string(limit + 1, ')'),
          std::string(100000, '('),
          [] {
              std::string nots;
              for (int i = 0; i < 100000; ++i) nots += "NOT ";
              return nots + "a == 1";
          }(),
          "a IN " + std::string(100000, '{')}) {
        const auto result = Predicate::parse(format);
        ASSERT_FALSE(result);
        // The 64 is written out here while the formats are built from kMaximumDepth, so a change
        // of the limit has to be checked against this text too.
        EXPECT_EQ(result.error.expected, "at most 64 levels of nesting");
    }
    // The deepest predicates that parse survive the keyed archive, as a saved smart collection.
    std::string nots;
    // Starts at 1 and so adds one NOT fewer than the limit. The braces in the comparison appended
    // next take up the last level, which makes the whole exactly as deep as allowed.
    for (int i = 1; i < limit; ++i) nots += "NOT ";
    nots += "a IN {1}";
    const auto deepNots = Predicate::parse(nots);
    ASSERT_TRUE(deepNots) << deepNots.error.reason();
    // Parsing is not the only place where depth counts: the archiver and the unarchiver must also
    // get through the deepest tree that parse lets in, or a predicate could be accepted and then
    // fail to load again.
    const auto back = roundTrip(Predicate::toValue(deepNots.predicate));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(*deepNots.predicate));
    // The name has 36 characters and the message keeps the first 24, followed by an ellipsis
    // inside the quotes, so a long stray word cannot swamp the message.
    const auto quoted = Predicate::parse("name == 5 aVeryLongKeyPathThatGoesOnAndOnAndOn");
    EXPECT_EQ(quoted.error.found, "\"aVeryLongKeyPathThatGoes…\"");
}

TEST(PredicateTest, ExposesItsParts) {
    // The cast gives null for a predicate of another class as well as for a failed parse, so the
    // check after it covers both.
    const auto predicate = std::dynamic_pointer_cast<const ComparisonPredicate>(
        Predicate::predicateWithFormat("name ==[c] %@", {Value("Holiday")}));
    ASSERT_TRUE(predicate);
    EXPECT_EQ(predicate->predicateOperatorType(), ComparisonPredicate::Operator::EqualTo);
    EXPECT_EQ(predicate->options(), ComparisonPredicate::CaseInsensitive);
    EXPECT_EQ(predicate->leftExpression()->expressionType(), Expression::Type::KeyPath);
    // The number is pinned besides the name because it is what archives hold: the forged
    // expressions further down store 3 for a key path. Renumbering the enumeration would change
    // the meaning of stored predicates.
    EXPECT_EQ(static_cast<int>(predicate->leftExpression()->expressionType()), 3);
    EXPECT_EQ(predicate->leftExpression()->keyPath(), "name");
    EXPECT_EQ(predicate->rightExpression()->expressionType(), Expression::Type::ConstantValue);
    EXPECT_EQ(predicate->rightExpression()->constantValue().stringValue(), "Holiday");

    const auto compound = std::dynamic_pointer_cast<const CompoundPredicate>(
        Predicate::predicateWithFormat("a == 1 AND (b == 2 OR NOT c == 3) AND 4 == d"));
    ASSERT_TRUE(compound);
    EXPECT_EQ(compound->compoundPredicateType(), CompoundPredicate::Type::And);
    // Pinned for the same reason; the archive test finds this 1 stored under
    // compoundPredicateType.
    EXPECT_EQ(static_cast<int>(compound->compoundPredicateType()), 1);
    // Three and not four, because the parenthesised OR counts as a single part of the chain.
    ASSERT_EQ(compound->subpredicates().size(), 3u);
    const auto first =
        std::dynamic_pointer_cast<const ComparisonPredicate>(compound->subpredicates()[0]);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->leftExpression()->keyPath(), "a");
    const auto second =
        std::dynamic_pointer_cast<const CompoundPredicate>(compound->subpredicates()[1]);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->compoundPredicateType(), CompoundPredicate::Type::Or);
    const auto third =
        std::dynamic_pointer_cast<const ComparisonPredicate>(compound->subpredicates()[2]);
    ASSERT_TRUE(third);
    // The constant stays on the left as written. 4 == d is not turned round into d == 4, so
    // callers may not assume that the key path is the left expression.
    EXPECT_EQ(third->leftExpression()->expressionType(), Expression::Type::ConstantValue);
}

TEST(PredicateTest, CompoundsAreBuiltFromSubpredicates) {
    const auto a = Predicate::predicateWithFormat("a == 1");
    const auto b = Predicate::predicateWithFormat("b == 2");
    const auto both = CompoundPredicate::andPredicateWithSubpredicates({a, b});
    ASSERT_TRUE(both);
    EXPECT_EQ(both->predicateFormat(), "a == 1 AND b == 2");
    EXPECT_TRUE(both->isEqual(*Predicate::predicateWithFormat("a == 1 AND b == 2")));
    // The predicate a is used here a second time, both directly and inside both. Parts are shared
    // pointers to const predicates, so one may stand in several compounds.
    const auto either = CompoundPredicate::orPredicateWithSubpredicates({both, a});
    EXPECT_EQ(either->predicateFormat(), "(a == 1 AND b == 2) OR a == 1");
    const auto neither = CompoundPredicate::notPredicateWithSubpredicate(either);
    EXPECT_EQ(neither->predicateFormat(), "NOT ((a == 1 AND b == 2) OR a == 1)");
    // With a at 2 the inner AND fails on its first part and the second a == 1 fails too, so the OR
    // is false and the NOT true. The record needs no b for this.
    EXPECT_TRUE(neither->evaluateWithObject(record({{"a", Value::integer(2)}})));
    // A compound of one says it as its one part.
    EXPECT_EQ(CompoundPredicate::andPredicateWithSubpredicates({a})->predicateFormat(), "a == 1");

    // The factories answer null for parts they cannot use, so a caller that builds a predicate
    // from variable input has to test the result before using it.
    EXPECT_FALSE(CompoundPredicate::andPredicateWithSubpredicates({}));
    EXPECT_FALSE(CompoundPredicate::orPredicateWithSubpredicates({a, nullptr}));
    // NOT takes exactly one part; AND and OR are the types for lists.
    EXPECT_FALSE(CompoundPredicate::make(CompoundPredicate::Type::Not, {a, b}));
    // A number cast to the enumeration is checked as well, since the type system does not stop a
    // value outside it.
    EXPECT_FALSE(CompoundPredicate::make(static_cast<CompoundPredicate::Type>(7), {a}));
    EXPECT_FALSE(ComparisonPredicate::make(Expression::expressionForKeyPath("a"), nullptr,
                                           ComparisonPredicate::Operator::EqualTo));
    EXPECT_FALSE(ComparisonPredicate::make(Expression::expressionForKeyPath("a"),
                                           Expression::expressionForKeyPath("b"),
                                           static_cast<ComparisonPredicate::Operator>(6)));
    // Both expressions and the operator are acceptable here, so the refusal can come only from the
    // options value 4.
    EXPECT_FALSE(ComparisonPredicate::make(Expression::expressionForKeyPath("a"),
                                           Expression::expressionForKeyPath("b"),
                                           ComparisonPredicate::Operator::EqualTo, 4));
}

// Sends predicates through the archive whether or not they can be written as text, since one built
// in code may hold constants that the format language has no spelling for.
TEST(PredicateTest, IsAValueThatComesBackEqualFromTheArchive) {
    // A pointer to the factory function, used as a short name for it. Deducing the type works only
    // while the function has a single overload.
    const auto keyPath = Expression::expressionForKeyPath;
    using Op = ComparisonPredicate::Operator;
    const auto fromFormat = [](const std::string& format, std::vector<Value> arguments = {}) {
        return Predicate::predicateWithFormat(format, std::move(arguments));
    };
    // The constants are picked for what storage could lose: half a second in a date, a zero byte
    // in data, an unsigned number beyond the signed range, and a single-precision real. The checks
    // after the loop use entries 0 and 2 by position, which need to stay two unequal predicates.
    const std::shared_ptr<const Predicate> cases[] = {
        fromFormat("batch == %@", {Value("B-1")}),
        fromFormat(std::string(kDirectorField) + " ==[cd] 'Hitchcock' OR (" + kYearField +
                   " >= 1950 AND NOT " + kYearField + " IN {1960, 1970.5, 'x'})"),
        fromFormat("%@ IN userKeywords", {Value("K1")}),
        // What has no text: constants of every kind, a key path that is no name, one part.
        comparison(keyPath("creationDate"), Op::LessThan, Value::date(86400.5)),
        comparison(keyPath("bookmark"), Op::EqualTo, Value::data(Bytes{0, 1, 255})),
        comparison(keyPath("size"), Op::GreaterThan, Value::unsignedInteger(~0ull)),
        comparison(keyPath("frameRate"), Op::EqualTo, Value::singleReal(29.97f)),
        comparison(keyPath("name"), Op::In, Value(Set::make({Value("a"), Value("b")}))),
        comparison(keyPath("name"), Op::NotEqualTo, Value()),
        comparison(keyPath("my key"), Op::BeginsWith, Value("x"),
                   ComparisonPredicate::DiacriticInsensitive),
        CompoundPredicate::orPredicateWithSubpredicates({fromFormat("a == 1")}),
    };
    for (const auto& predicate : cases) {
        // Comes before the trace because the trace already calls a method on the predicate, and a
        // format that failed to parse would leave null here.
        ASSERT_TRUE(predicate);
        SCOPED_TRACE(predicate->predicateFormat());
        const Value value = Predicate::toValue(predicate);
        // Compares pointers: wrapping in a Value and unwrapping again gives back the very same
        // object. After the archive the object is a new one, so the later checks use isEqual
        // instead.
        EXPECT_EQ(Predicate::fromValue(value), predicate) << "a copy is the same predicate";
        EXPECT_EQ(value.description(), predicate->predicateFormat());
        const auto back = roundTrip(value);
        ASSERT_TRUE(back);
        EXPECT_TRUE(back->isEqual(*predicate));
        // Asked from both sides, because the original and the restored predicate must agree on
        // equality whichever one is asked.
        EXPECT_TRUE(predicate->isEqual(*back));
        EXPECT_EQ(back->predicateFormat(), predicate->predicateFormat());
    }
    EXPECT_TRUE(Predicate::toValue(nullptr).isNull()) << "no predicate is the null marker";
    EXPECT_FALSE(Predicate::fromValue(Value::null()));
    EXPECT_FALSE(cases[0]->isEqual(*cases[2]));
    // The constants differ only by a fraction, so a comparison that cut numbers down to integers
    // would wrongly call these equal.
    EXPECT_FALSE(fromFormat("a == 1")->isEqual(*fromFormat("a == 1.5")));
    // The options are part of a predicate's identity, even where the key path, operator and
    // constant agree.
    EXPECT_FALSE(fromFormat("a ==[c] 'x'")->isEqual(*fromFormat("a == 'x'")));
}

// Reads the archive as a bare property list instead of unarchiving it, to fix the stored class
// names and keys themselves. A round trip would still succeed if both directions were renamed
// together, while archives saved earlier would no longer load.
TEST(PredicateTest, ArchiveUsesClassesOfOurOwn) {
    const Bytes archive = KeyedArchiver::archivedDataWithRootObject(
        Predicate::toValue(Predicate::predicateWithFormat("a == 1 AND b == 2")));
    const auto top = PropertyList::readBinary(archive).dictionaryValue();
    // A keyed archive keeps its objects in one flat table, and references between them are indexes
    // into it. The next steps follow two of these: from $top to the root object, and from the
    // root's $class to its class entry.
    const auto objects = top->valueForKey("$objects").arrayValue();
    const auto root =
        objects->at(top->valueForKey("$top").dictionaryValue()->valueForKey("root").uidValue());
    const auto classEntry =
        objects->at(root.dictionaryValue()->valueForKey("$class").uidValue()).dictionaryValue();
    // The list runs from the object's own class up through its bases, and the order is part of
    // what is compared.
    EXPECT_TRUE(classEntry->valueForKey("$classes")
                    .isEqual(Value(Array::make({Value("ReelkeepCompoundPredicate"),
                                                Value("ReelkeepPredicate"), Value("NSObject")}))));
    EXPECT_EQ(root.dictionaryValue()->valueForKey("compoundPredicateType").longLongValue(), 1);

    // The archive is the same good one as above; only the empty class table makes the result
    // absent.
    KeyedUnarchiver::Classes none;
    EXPECT_TRUE(KeyedUnarchiver::unarchivedObject(archive, none).isAbsent())
        << "predicates are read only where allowed";
}

// Archived data can hold combinations that the factories would refuse, and decoding must refuse
// them too, giving null instead of a half-built predicate.
TEST(PredicateTest, MalformedArchivedPredicatesGiveNoObject) {
    const Value keyPath = object("ReelkeepExpression",
                                 {{"expressionType", Value::integer(3)}, {"keyPath", Value("a")}});
    const Value constant = object("ReelkeepExpression", {{"expressionType", Value::integer(0)},
                                                         {"constantValue", Value("x")}});
    // Leaves the left side valid and lets each case vary the rest, so a refusal can be put down to
    // the one part that was changed.
    auto comparisonWith = [&](Value op, Value options, Value right) {
        return object("ReelkeepComparisonPredicate", {{"leftExpression", keyPath},
                                                      {"rightExpression", std::move(right)},
                                                      {"predicateOperatorType", std::move(op)},
                                                      {"options", std::move(options)}});
    };
    const Value good = comparisonWith(Value::integer(4), Value::integer(0), constant);
    // Shows that a forged record does decode when its contents are right. Without this, the cases
    // below could pass merely because forged records were never accepted at all.
    ASSERT_TRUE(roundTrip(good));
    // The operator 1 << 40 is there for its low 32 bits, which are all 0: narrowed to an int
    // before the range check, it would pass as operator number 0. The NOT of two holds the good
    // comparison twice, so only the number of parts is wrong, and the compound of an expression
    // holds a valid object of the wrong kind.
    const struct {
        const char* label;
        Value archived;
    } cases[] = {
        {"an operator we lack (LIKE)",
         comparisonWith(Value::integer(7), Value::integer(0), constant)},
        {"an operator out of range",
         comparisonWith(Value::integer(1ll << 40), Value::integer(0), constant)},
        {"unknown options", comparisonWith(Value::integer(4), Value::integer(8), constant)},
        {"no right expression", comparisonWith(Value::integer(4), Value::integer(0), Value())},
        {"a right side that is no expression",
         comparisonWith(Value::integer(4), Value::integer(0), Value("x"))},
        {"an expression of another kind",
         comparisonWith(Value::integer(4), Value::integer(0),
                        object("ReelkeepExpression", {{"expressionType", Value::integer(1)}}))},
        {"a key path that is no string",
         comparisonWith(Value::integer(4), Value::integer(0),
                        object("ReelkeepExpression", {{"expressionType", Value::integer(3)},
                                                      {"keyPath", Value::integer(1)}}))},
        {"a NOT of two", object("ReelkeepCompoundPredicate",
                                {{"compoundPredicateType", Value::integer(0)},
                                 {"subpredicates", Value(Array::make({good, good}))}})},
        {"an AND of nothing",
         object("ReelkeepCompoundPredicate", {{"compoundPredicateType", Value::integer(1)},
                                              {"subpredicates", Value(Array::make())}})},
        {"a compound of an expression",
         object("ReelkeepCompoundPredicate", {{"compoundPredicateType", Value::integer(2)},
                                              {"subpredicates", Value(Array::make({constant}))}})},
        {"a compound type we lack",
         object("ReelkeepCompoundPredicate", {{"compoundPredicateType", Value::integer(3)},
                                              {"subpredicates", Value(Array::make({good}))}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_FALSE(roundTrip(c.archived));
    }
}

// The members kept must be those that match, in the order of the source array: the numbers 1 and 3
// remain and 2, with batch B, drops out.
TEST(PredicateTest, FiltersAnArrayInItsOrder) {
    const auto array = Array::make({record({{"batch", Value("A")}, {"n", Value::integer(1)}}),
                                    record({{"batch", Value("B")}, {"n", Value::integer(2)}}),
                                    record({{"batch", Value("A")}, {"n", Value::integer(3)}})});
    const auto predicate = Predicate::predicateWithFormat("batch == %@", {Value("A")});
    ASSERT_TRUE(predicate);
    const auto filtered = predicate->filteredArray(*array);
    // Fatal, so that the lookups at 0 and 1 are not tried on a shorter result.
    ASSERT_EQ(filtered->count(), 2u);
    EXPECT_EQ(filtered->at(0).dictionaryValue()->valueForKey("n").longLongValue(), 1);
    EXPECT_EQ(filtered->at(1).dictionaryValue()->valueForKey("n").longLongValue(), 3);
    EXPECT_TRUE(filtered->at(0).isIdentical(array->at(0))) << "members are shared, not copied";
    // Filtering gives a new array and leaves the one it was given at its full length.
    EXPECT_EQ(array->count(), 3u);
}
