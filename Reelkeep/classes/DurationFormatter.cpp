#include "Reelkeep/classes/DurationFormatter.h"

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

namespace reelkeep {

using platform::Value;

namespace {

constexpr float kMinute = 60.0f;
constexpr float kHour = 3600.0f;
constexpr float kDay = 86400.0f;
// How many components, counted from the right, a typed duration may have: d:h:m:s.
constexpr std::size_t kMaximumComponents = 4;

// Truncation toward zero, saturating at the bounds of int64 (a float holds far larger values).
std::int64_t truncated(float value) {
    if (std::isnan(value)) return 0;
    if (value >= 9.2233720e18f) return std::numeric_limits<std::int64_t>::max();
    if (value <= -9.2233720e18f) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

std::string printed(const char* format, auto... arguments) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, format, arguments...);
    return buffer;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The decimal integer at the start of text, after blanks and a sign; 0 when there is none;
// clamped to the 32-bit range.
std::int32_t leadingInteger(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        if (magnitude <= kLimit) magnitude = magnitude * 10 + (text[i] - '0');
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (value < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

std::vector<std::string_view> componentsSeparatedByColon(std::string_view text) {
    std::vector<std::string_view> components;
    while (true) {
        const auto colon = text.find(':');
        components.push_back(text.substr(0, colon));
        if (colon == std::string_view::npos) return components;
        text.remove_prefix(colon + 1);
    }
}

}  // namespace

std::optional<std::string> DurationFormatter::stringForObjectValue(const Value& object) const {
    const float v = object.floatValue();
    // NaN would fail every threshold and fall through to the days form; it means no duration.
    if (std::isnan(v)) return "0:00";
    const std::int64_t s = truncated(v);
    if (v < kMinute) return printed("0:%02" PRId64, s);
    if (v < kHour) return printed("%" PRId64 ":%02" PRId64, s / 60, s % 60);
    if (v < kDay)
        return printed("%" PRId64 ":%02" PRId64 ":%02" PRId64, s / 3600, (s / 60) % 60, s % 60);
    // The hours of the day come from the float itself, divided in single precision.
    const std::int64_t hours = truncated(v / kHour) % 24;
    return printed("%" PRId64 ":%02" PRId64 ":%02" PRId64 ":%02" PRId64, s / 86400, hours,
                   (s / 60) % 60, s % 60);
}

bool DurationFormatter::getObjectValue(Value* objectValue, std::optional<std::string_view> string,
                                       std::string*) const {
    // Unsigned arithmetic: the sum wraps around as a 32-bit integer, as typed text may ask for.
    static constexpr std::uint32_t kFactors[kMaximumComponents] = {1, 60, 3600, 86400};
    std::uint32_t total = 0;
    if (string) {
        const auto components = componentsSeparatedByColon(*string);
        for (std::size_t i = 0; i < components.size() && i < kMaximumComponents; ++i) {
            const auto part =
                static_cast<std::uint32_t>(leadingInteger(components[components.size() - 1 - i]));
            total += part * kFactors[i];
        }
    }
    if (objectValue) *objectValue = Value::integer(static_cast<std::int32_t>(total));
    return true;
}

}  // namespace reelkeep
