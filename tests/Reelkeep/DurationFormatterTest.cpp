/*
 * Checks DurationFormatter in both directions: a Value of seconds to text, and text back to whole
 * seconds. Two tables pin down the edges, among them thresholds, single-precision rounding,
 * clamping and 32-bit wrapping, and the last test feeds formatted text back to the parser.
 */
#include "Reelkeep/classes/DurationFormatter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

using reelkeep::DurationFormatter;
using reelkeep::platform::Value;

namespace {

// Starts from a number that no case expects, so a parse that leaves the result unwritten cannot
// pass.
std::int64_t parsed(std::optional<std::string_view> text) {
    Value result = Value::integer(-12345);
    EXPECT_TRUE(DurationFormatter().getObjectValue(&result, text, nullptr));
    EXPECT_EQ(result.kind(), Value::Kind::Integer);
    return result.longLongValue();
}

}  // namespace

TEST(DurationFormatterTest, FormatsByThresholds) {
    // The form widens at 60, 3600 and 86400 seconds, and 90061 is 86400 + 3600 + 60 + 1. Negative
    // values lie below the first threshold and are not split. In the single-precision case 5461
    // whole days leave 8:59:44, yet the hour reads 09, because the rounded 131073 hours leave 9
    // after 5461 * 24 = 131064.
    const struct {
        const char* label;
        Value value;
        const char* text;
    } cases[] = {
        {"zero", Value::integer(0), "0:00"},
        {"five", Value::integer(5), "0:05"},
        {"fraction cut off", Value::real(59.9), "0:59"},
        {"one minute", Value::integer(60), "1:00"},
        {"61", Value::integer(61), "1:01"},
        {"last of the minutes form", Value::integer(3599), "59:59"},
        {"one hour", Value::integer(3600), "1:00:00"},
        {"3661", Value::integer(3661), "1:01:01"},
        {"last of the hours form", Value::integer(86399), "23:59:59"},
        {"one day", Value::integer(86400), "1:00:00:00"},
        {"day hour minute second", Value::integer(90061), "1:01:01:01"},
        {"absent", Value(), "0:00"},
        {"no number", Value("90"), "0:00"},
        {"negative stays in the first form", Value::integer(-5), "0:-5"},
        {"negative beyond a minute", Value::integer(-61), "0:-61"},
        // 59.999999 is 60 as a float: the threshold compares the float.
        {"float reaches a minute", Value::real(59.999999), "1:00"},
        {"float reaches an hour", Value::real(3599.9999), "1:00:00"},
        {"single-precision value", Value::singleReal(125.75f), "2:05"},
        // 471862784 / 3600 is 131072.996, which rounds to 131073 in single precision.
        {"hours of the day in single precision", Value::integer(471862784), "5461:09:59:44"},
        {"no duration at all", Value::real(std::nan("")), "0:00"},
    };
    const DurationFormatter formatter;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(formatter.stringForObjectValue(c.value), std::optional<std::string>(c.text));
    }
}

TEST(DurationFormatterTest, ParsesTheLastFourComponents) {
    // Each component gives its leading number, or 0 if it has none, and an empty one still holds
    // its place: "1::5" is 3600 + 0 + 5. A sign belongs to its own component, so "-1:30" is -60 +
    // 30. Clamping applies to the component and wrapping to the sum: 60 + 2147483647 is
    // 2147483707, less 2^32 is -2147483589.
    const struct {
        const char* text;
        std::int64_t seconds;
    } cases[] = {
        {"90", 90},
        {"1:30", 90},
        {"1:02:03", 3723},
        {"1:00:00:00", 86400},
        {"2:1:00:00:00", 86400},  // the leftmost component is ignored
        {"", 0},
        {"abc", 0},
        {"1:x", 60},
        {"1::5", 3605},
        {"12abc:30", 750},
        {" \t7", 7},
        {"+5", 5},
        {"-1:30", -30},
        {"99999999999", 2147483647},        // clamped to the 32-bit range
        {"-99999999999", -2147483648LL},    // clamped
        {"1:99999999999", -2147483589LL},   // 60 + INT32_MAX wraps around
        {"24855:00:00:00", 2147472000},     // the last whole day that fits
        {"24856:00:00:00", -2147408896LL},  // wraps around
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parsed(std::string_view(c.text)), c.seconds);
    }
    EXPECT_EQ(parsed(std::nullopt), 0) << "an absent string has no components";
}

TEST(DurationFormatterTest, ParsingAlwaysSucceedsAndNeverWritesAnError) {
    const DurationFormatter formatter;
    // The result pointer may be null; the call still reports success.
    EXPECT_TRUE(formatter.getObjectValue(nullptr, std::string_view("1:30"), nullptr));
    // Filled beforehand, so that even clearing the string would show.
    std::string error = "untouched";
    Value result;
    EXPECT_TRUE(formatter.getObjectValue(&result, std::string_view("not a time"), &error));
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(result.longLongValue(), 0);
}

TEST(DurationFormatterTest, ParsingGivesBackWhatFormattingShowsForWholeSeconds) {
    const DurationFormatter formatter;
    // Covers all three forms and both sides of each threshold; 987654 becomes "11:10:20:54".
    for (std::int64_t seconds : {0, 7, 59, 60, 3599, 3723, 86399, 86400, 90061, 987654}) {
        SCOPED_TRACE(seconds);
        const auto text = formatter.stringForObjectValue(Value::integer(seconds));
        // Has to stop the test, as the next line dereferences the optional.
        ASSERT_TRUE(text);
        EXPECT_EQ(parsed(*text), seconds);
    }
}
