#include "Platform/Foundation/Predicate.h"

#include <gtest/gtest.h>

#include "Platform/Foundation/Array.h"
#include "Platform/Foundation/ComparisonPredicate.h"
#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/Set.h"
#include "Shared/classes/MediaUserField.h"

using reelkeep::MediaUserField;
using reelkeep::platform::Array;
using reelkeep::platform::ComparisonPredicate;
using reelkeep::platform::Dictionary;
using reelkeep::platform::Expression;
using reelkeep::platform::Predicate;
using reelkeep::platform::Set;
using reelkeep::platform::Value;

namespace {

Value record(std::vector<Dictionary::Entry> entries) {
    return Value(Dictionary::make(std::move(entries)));
}

}  // namespace

TEST(PredicateTest, EvaluatesComparisonsByKeyedAccess) {
    const Value holiday = record({{"name", Value("Holiday")},
                                  {"size", Value::real(10.0)},
                                  {"userKeywords", Value(Array::make({Value("K1"), Value("K2")}))},
                                  {"tags", Value(Set::make({Value("K3")}))},
                                  {"folder", record({{"name", Value("films")}})}});
    const struct {
        const char* format;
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
        {"%@ IN userKeywords", {Value("K2")}, true},
        {"%@ in userKeywords", {Value("K9")}, false},
        {"%@ IN tags", {Value("K3")}, true},
        {"%@ IN name", {Value("Holi")}, false},  // IN asks a collection
        {"%@ IN missing", {Value("K1")}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        const auto predicate = Predicate::predicateWithFormat(c.format, c.arguments);
        ASSERT_TRUE(predicate);
        EXPECT_EQ(predicate->evaluateWithObject(holiday), c.holds);
    }
}

TEST(PredicateTest, ReadsModelObjectsThroughTheirKeyedAccess) {
    auto field = MediaUserField::make();
    field->setName(Value("Director"));
    const auto predicate = Predicate::predicateWithFormat("name == %@", {Value("Director")});
    ASSERT_TRUE(predicate);
    EXPECT_TRUE(predicate->evaluateWithObject(Value(field)));
    field->setName(Value("Year"));
    EXPECT_FALSE(predicate->evaluateWithObject(Value(field)));
}

TEST(PredicateTest, RefusesMalformedText) {
    const struct {
        const char* format;
        std::vector<Value> arguments;
    } cases[] = {
        {"", {}},
        {"name", {}},
        {"name ==", {}},
        {"== 5", {}},
        {"name == %@", {}},  // more %@ than arguments
        {"name == 'open", {}},
        {"name == 5 size", {}},
        {"name < 5", {}},
        {"name == %K", {Value("x")}},
        {"1name == 5", {}},
        {"AND == 5", {}},  // a reserved word is no key path
        {"name. == 5", {}},
        {"name == 5 AND size == 2", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_FALSE(Predicate::predicateWithFormat(c.format, c.arguments));
    }
}

TEST(PredicateTest, FormatTextReadsBackToTheSamePredicate) {
    const struct {
        const char* format;
        std::vector<Value> arguments;
        const char* canonical;
    } cases[] = {
        {"batch==%@", {Value("B-1")}, "batch == \"B-1\""},
        {"%@ in userKeywords", {Value("K1")}, "\"K1\" IN userKeywords"},
        {"name == %@", {Value("say \"hi\" \\ bye")}, "name == \"say \\\"hi\\\" \\\\ bye\""},
        {"size = -42", {}, "size == -42"},
        {"rate == 2.5", {}, "rate == 2.5"},
        {"name == nil", {}, "name == nil"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        const auto predicate = Predicate::predicateWithFormat(c.format, c.arguments);
        ASSERT_TRUE(predicate);
        EXPECT_EQ(predicate->predicateFormat(), c.canonical);
        const auto again = Predicate::predicateWithFormat(predicate->predicateFormat());
        ASSERT_TRUE(again);
        EXPECT_EQ(again->predicateFormat(), c.canonical);
    }
}

TEST(PredicateTest, ExposesItsParts) {
    const auto predicate = std::dynamic_pointer_cast<const ComparisonPredicate>(
        Predicate::predicateWithFormat("name == %@", {Value("Holiday")}));
    ASSERT_TRUE(predicate);
    EXPECT_EQ(predicate->predicateOperatorType(), ComparisonPredicate::Operator::EqualTo);
    EXPECT_EQ(predicate->leftExpression()->expressionType(), Expression::Type::KeyPath);
    EXPECT_EQ(static_cast<int>(predicate->leftExpression()->expressionType()), 3);
    EXPECT_EQ(predicate->leftExpression()->keyPath(), "name");
    EXPECT_EQ(predicate->rightExpression()->expressionType(), Expression::Type::ConstantValue);
    EXPECT_EQ(predicate->rightExpression()->constantValue().stringValue(), "Holiday");
}

TEST(PredicateTest, FiltersAnArrayInItsOrder) {
    const auto array = Array::make({record({{"batch", Value("A")}, {"n", Value::integer(1)}}),
                                    record({{"batch", Value("B")}, {"n", Value::integer(2)}}),
                                    record({{"batch", Value("A")}, {"n", Value::integer(3)}})});
    const auto predicate = Predicate::predicateWithFormat("batch == %@", {Value("A")});
    ASSERT_TRUE(predicate);
    const auto filtered = predicate->filteredArray(*array);
    ASSERT_EQ(filtered->count(), 2u);
    EXPECT_EQ(filtered->at(0).dictionaryValue()->valueForKey("n").longLongValue(), 1);
    EXPECT_EQ(filtered->at(1).dictionaryValue()->valueForKey("n").longLongValue(), 3);
    EXPECT_TRUE(filtered->at(0).isIdentical(array->at(0))) << "members are shared, not copied";
    EXPECT_EQ(array->count(), 3u);
}
