// Fuzz target: the duration formatter on arbitrary text typed by a user, and on arbitrary
// numbers. Parsing always succeeds; a parsed duration that a single-precision number holds
// exactly (below 2^24 seconds) shows as clock text that parses back to it; and any number at
// all, infinities and NaN among them, shows as short clock text.
//
// Input: the whole input is the typed text; its first four bytes are also read as a float.
#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "Reelkeep/classes/DurationFormatter.h"
#include "tests/fuzz/FuzzTarget.h"

using reelkeep::DurationFormatter;
using reelkeep::platform::Value;

namespace {

// The longest clock text: the days of the largest count of seconds, "106751991167300:07:30:07"
// (below a minute, the most negative count gives "0:-9223372036854775808").
constexpr std::size_t kLongestText = 24;

std::int32_t parsed(const DurationFormatter& formatter, std::string_view text) {
    Value value;
    std::string error;
    FUZZ_CHECK(formatter.getObjectValue(&value, text, &error));
    FUZZ_CHECK(value.kind() == Value::Kind::Integer && error.empty());
    return value.intValue();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const DurationFormatter formatter;
    const std::string_view typed(reinterpret_cast<const char*>(data), size);
    const std::int32_t seconds = parsed(formatter, typed);

    if (seconds >= 0 && seconds < (1 << 24)) {
        const std::optional<std::string> text =
            formatter.stringForObjectValue(Value::integer(seconds));
        FUZZ_CHECK(text && parsed(formatter, *text) == seconds);
    }

    std::uint32_t bits = 0;
    std::memcpy(&bits, data, size < sizeof bits ? size : sizeof bits);
    const std::optional<std::string> shown =
        formatter.stringForObjectValue(Value::singleReal(std::bit_cast<float>(bits)));
    FUZZ_CHECK(shown && !shown->empty() && shown->size() <= kLongestText);
    return 0;
}
