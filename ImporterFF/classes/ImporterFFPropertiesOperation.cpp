/*
 * Fills a media element with the duration, size, frame rate and codec names that ffprobe reports
 * for its file. main makes two ffprobe runs, first for the video streams and then for the audio
 * streams, and afterwards notifies the delegate. Each run's flat key=value text is split by
 * linesOfOutput, searched by ffprobeFieldForTag and converted by the tolerant parsers at the end,
 * which answer 0 or an empty string instead of failing. Only a video run without output marks the
 * element as in error.
 */
#include "ImporterFF/classes/ImporterFFPropertiesOperation.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "ImporterFF/classes/ImporterEvents.h"
#include "ImporterFF/classes/ImporterFFOperationDelegate.h"
#include "Shared/classes/MediaElement.h"

namespace reelkeep {

using platform::Value;

std::shared_ptr<ImporterFFPropertiesOperation> ImporterFFPropertiesOperation::initWithDelegate(
    std::shared_ptr<ImporterFFOperationDelegate> delegate, std::shared_ptr<MediaElement> element,
    std::shared_ptr<platform::Dictionary> options) {
    return std::shared_ptr<ImporterFFPropertiesOperation>(new ImporterFFPropertiesOperation(
        std::move(delegate), std::move(element), std::move(options)));
}

// Cancellation is looked at only here, and a cancelled operation returns without telling the
// delegate. Once past this check, the delegate is called whether or not ffprobe delivered
// anything.
void ImporterFFPropertiesOperation::main() {
    if (isCancelled()) return;
    auto& item = *element();
    // The flag is cleared before the runs because ffprobeCollectVideoProperties may set it;
    // clearing it later would hide that failure.
    item.setError(false);
    recordFileAttributes();
    ffprobeCollectVideoProperties();
    ffprobeCollectAudioProperties();
    delegate()->didFinishOperationForElement(element(), options());
}

// Takes the arguments by value so that the file can be appended as the last one. A bookmark that
// does not resolve, a special file and a run without output all give an empty string, and callers
// cannot tell them apart.
std::string ImporterFFPropertiesOperation::runFFprobe(const std::string& run,
                                                      std::vector<std::string> arguments) const {
    const auto ffprobe =
        pathWithBookmarkData(options()->valueForKey(ImporterEvents::kMediaElementFFprobeBookmark));
    if (!ffprobe) return {};
    arguments.push_back(toolInputForPath(element()->path().stringValue()));
    const auto result = runTool(*ffprobe, "ffprobe, " + run, arguments,
                                platform::Task::StandardError::Capture, kFFprobeOutputLimit);
    return std::string(result.output.begin(), result.output.end());
}

void ImporterFFPropertiesOperation::ffprobeCollectVideoProperties() {
    const std::string output =
        runFFprobe("video streams", {"-v", "error", "-print_format", "flat", "-show_format",
                                     "-show_streams", "-select_streams", "v"});
    auto& item = *element();
    // On failure the method leaves before any setter, so the element keeps whatever properties it
    // had.
    if (output.empty()) {
        item.setError(true);
        return;
    }
    const auto lines = linesOfOutput(output);
    // Tags include the equals sign so that a longer key with the same beginning cannot match. A
    // line format.duration="12.500000" gives 12.5 once the tag and quotes are gone.
    item.setDuration(
        Value::singleReal(leadingFloat(ffprobeFieldForTag("format.duration=", lines))));
    // Index 0 counts within the selected streams, so it is the first video stream even if the file
    // stores audio ahead of it.
    item.setPixelsWide(
        Value::integer(leadingInteger(ffprobeFieldForTag("streams.stream.0.width=", lines))));
    item.setPixelsHigh(
        Value::integer(leadingInteger(ffprobeFieldForTag("streams.stream.0.height=", lines))));
    item.setFrameRate(Value::singleReal(ffprobeFrameRateFromFractionString(
        ffprobeFieldForTag("streams.stream.0.r_frame_rate=", lines))));
    item.setVideoCodec(
        Value(printableText(ffprobeFieldForTag("streams.stream.0.codec_long_name=", lines))));
}

void ImporterFFPropertiesOperation::ffprobeCollectAudioProperties() {
    const std::string output = runFFprobe(
        "audio streams",
        {"-v", "error", "-print_format", "flat", "-show_streams", "-select_streams", "a"});
    // A video without sound is valid, so empty output here is no error and the audio codec is left
    // as it was.
    if (output.empty()) return;
    element()->setAudioCodec(Value(printableText(
        ffprobeFieldForTag("streams.stream.0.codec_long_name=", linesOfOutput(output)))));
}

// Splits at every kind of line end, not just LF. A CRLF pair counts as two ends and yields an
// empty line between them, and text that ends in a line end yields a final empty line; neither
// matters to a search by tag.
std::vector<std::string> ImporterFFPropertiesOperation::linesOfOutput(std::string_view text) {
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t ending = 0;  // bytes of a line end starting here
        if (c >= 0x0A && c <= 0x0D) {
            ending = 1;
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) == 0x85) {
            ending = 2;  // U+0085 in UTF-8
        } else if (c == 0xE2 && i + 2 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            ending = 3;  // U+2028, U+2029
        }
        if (ending == 0) {
            line += text[i];
            continue;
        }
        lines.push_back(std::move(line));
        // A moved-from string has an unspecified value, so it is cleared before the next line is
        // gathered.
        line.clear();
        // The loop's own increment steps over the last byte of the line end, so only the extra
        // bytes of a longer one are skipped here.
        i += ending - 1;
    }
    lines.push_back(std::move(line));
    return lines;
}

// Returns the value from the first line that begins with the tag, or an empty string if none does.
// Later matching lines are not consulted, even if the first one's value is empty.
std::string ImporterFFPropertiesOperation::ffprobeFieldForTag(
    std::string_view tag, const std::vector<std::string>& allFields) {
    auto beginsWithIgnoringCase = [&](const std::string& line) {
        if (line.size() < tag.size()) return false;
        for (std::size_t i = 0; i < tag.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(line[i])) !=
                std::tolower(static_cast<unsigned char>(tag[i])))
                return false;
        return true;
    };
    for (const auto& line : allFields) {
        if (!beginsWithIgnoringCase(line)) continue;
        std::string value;
        // An empty tag matches the first line and returns it whole. It must not reach the loop
        // below, where a match of length 0 would never advance i.
        if (tag.empty()) {
            value = line;
        } else {
            for (std::size_t i = 0; i < line.size();) {
                // Each exact occurrence of the tag is removed, not only the one at the start of
                // the line.
                if (line.compare(i, tag.size(), tag) == 0) {
                    i += tag.size();
                } else {
                    value += line[i++];
                }
            }
        }
        // Quotes are stripped from both ends only, so those inside the value stay. A value that is
        // empty or nothing but quotes gives an empty string.
        const auto first = value.find_first_not_of('"');
        if (first == std::string::npos) return {};
        const auto last = value.find_last_not_of('"');
        return value.substr(first, last - first + 1);
    }
    return {};
}

// Expects exactly one slash: 30000/1001 gives about 29.97, while a plain 25 or a text with two
// slashes gives 0.
float ImporterFFPropertiesOperation::ffprobeFrameRateFromFractionString(std::string_view text) {
    const auto slash = text.find('/');
    if (slash == std::string_view::npos || text.find('/', slash + 1) != std::string_view::npos)
        return 0.0f;
    const float numerator = leadingFloat(text.substr(0, slash));
    const float denominator = leadingFloat(text.substr(slash + 1));
    // ffprobe prints 0/0 when it does not know the rate; a rate of 0 says so without inf or NaN.
    if (denominator == 0.0f) return 0.0f;
    const float rate = numerator / denominator;
    // Catches a quotient that overflows, and parts that leadingFloat already read as infinity.
    return std::isfinite(rate) ? rate : 0.0f;
}

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The power of ten of a decimal number's first significant digit (0 for 1.5, -3 for 0.002,
// 2 for 1.5e2), saturated far beyond any float; written without exponent or with one.
long decimalExponent(std::string_view number) {
    constexpr long kFar = 100000;
    const std::size_t mark = number.find_first_of("eE");
    const std::string_view mantissa = number.substr(0, mark);
    long exponent = 0;
    if (mark != std::string_view::npos) {
        std::string_view digits = number.substr(mark + 1);
        const bool below = !digits.empty() && digits.front() == '-';
        if (!digits.empty() && (digits.front() == '-' || digits.front() == '+'))
            digits.remove_prefix(1);
        // Capping at every step keeps the product small enough for a long, however many exponent
        // digits the text has.
        for (const char c : digits) exponent = std::min(kFar, exponent * 10 + (c - '0'));
        if (below) exponent = -exponent;
    }
    // Without a decimal point, find returns npos and the minimum places the point after the last
    // digit.
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t first = mantissa.find_first_not_of("0.");
    if (first == std::string_view::npos) return -kFar;  // all zeros
    // In 150 the point counts as index 3 and the first significant digit is at 0, giving 2. In
    // 0.002 they are at 1 and 4, giving -3.
    const long position =
        first < point ? static_cast<long>(point - first) - 1 : -static_cast<long>(first - point);
    return std::clamp(position + exponent, -kFar, kFar);
}

}  // namespace

// Reads the number at the start of the text and ignores the rest, so 12.5abc gives 12.5 and N/A
// gives 0.
float ImporterFFPropertiesOperation::leadingFloat(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i])) ++i;
    bool negative = false;
    // The sign is consumed here and applied at the end, because from_chars does not accept a
    // leading plus.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const std::size_t numberStart = i;
    std::size_t digits = 0;
    while (i < text.size() && isDigit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i])) ++i, ++digits;
    }
    if (digits == 0) return 0.0f;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        // The exponent is taken only if a digit follows it; otherwise i stays before the e, and
        // 3e+ reads as 3.
        if (j < text.size() && isDigit(text[j])) {
            while (j < text.size() && isDigit(text[j])) ++j;
            i = j;
        }
    }
    float value = 0.0f;
    const std::string_view number = text.substr(numberStart, i - numberStart);
    const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
    // from_chars reports overflow and underflow with the same code and leaves value untouched, so
    // the size of the number is worked out from its text.
    if (result.ec == std::errc::result_out_of_range) {
        // Beyond single precision: too small reads as 0, too large as infinity.
        value = decimalExponent(number) < 0 ? 0.0f : std::numeric_limits<float>::infinity();
    } else if (result.ec != std::errc()) {
        return 0.0f;
    }
    return negative ? -value : value;
}

// Reads leading digits like leadingFloat, but clamps to the 32-bit range: 99999999999 gives
// 2147483647, and text without digits gives 0.
std::int32_t ImporterFFPropertiesOperation::leadingInteger(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::int64_t value = 0;
    bool any = false;
    while (i < text.size() && isDigit(text[i])) {
        any = true;
        // Accumulation stops once the value has passed the 32-bit maximum, so the 64-bit total
        // cannot overflow on a long run of digits.
        if (value <= std::numeric_limits<std::int32_t>::max()) value = value * 10 + (text[i] - '0');
        ++i;
    }
    if (!any) return 0;
    // Negating before the clamp lets -2147483648 through exactly, although its magnitude exceeds
    // the positive maximum.
    if (negative) value = -value;
    if (value > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (value < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

// Works on bytes, so every byte of a multi-byte UTF-8 character is dropped along with control
// characters: café becomes caf.
std::string ImporterFFPropertiesOperation::printableText(std::string_view text) {
    std::string result;
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte <= 0x7F) result += c;
    }
    return result;
}

}  // namespace reelkeep
