// Fuzz target: ffprobe's flat output as the FF properties operation reads it: split into lines,
// the fields looked up by tag, the numbers read from them, the frame-rate fraction, the codec
// names made printable, and the element that carries them archived for its delivery.
//
// The input is the tool's whole output (the video run's; the audio run reads the same way).
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ImporterFF/classes/ImporterEvents.h"
#include "ImporterFF/classes/ImporterFFPropertiesOperation.h"
#include "Platform/Foundation/Dictionary.h"
#include "Shared/classes/MediaElement.h"
#include "tests/fuzz/FuzzTarget.h"

using namespace reelkeep;
using platform::Value;
using Parser = ImporterFFPropertiesOperation;

namespace {

// The length of the line end at text[i] (LF, VT, FF, CR; NEL, LS, PS in UTF-8), or 0.
std::size_t lineEndAt(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) {
        return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
    };
    if (byte(0) >= 0x0A && byte(0) <= 0x0D) return 1;
    if (byte(0) == 0xC2 && byte(1) == 0x85) return 2;
    if (byte(0) == 0xE2 && byte(1) == 0x80 && (byte(2) == 0xA8 || byte(2) == 0xA9)) return 3;
    return 0;
}

// The lines hold every byte of the text but the line ends, and no line end.
void checkLines(std::string_view text, const std::vector<std::string>& lines) {
    std::size_t bytes = 0;
    for (const std::string& line : lines) {
        for (std::size_t i = 0; i < line.size(); ++i) FUZZ_CHECK(lineEndAt(line, i) == 0);
        bytes += line.size();
    }
    std::size_t ends = 0;
    std::size_t endBytes = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = lineEndAt(text, i);
        if (length == 0) {
            ++i;
            continue;
        }
        ++ends;
        endBytes += length;
        i += length;
    }
    FUZZ_CHECK(lines.size() == ends + 1);
    FUZZ_CHECK(bytes + endBytes == text.size());
}

// The integer reader against the C library's: both skip blanks and read a sign and digits; ours
// saturates at 32 bits.
void checkInteger(const std::string& field) {
    const std::int32_t ours = Parser::leadingInteger(field);
    const std::string terminated = field.substr(0, field.find('\0'));
    const long long theirs = std::strtoll(terminated.c_str(), nullptr, 10);
    const long long clamped = theirs > INT_MAX ? INT_MAX : theirs < INT_MIN ? INT_MIN : theirs;
    FUZZ_CHECK(ours == clamped);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view output(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> lines = Parser::linesOfOutput(output);
    checkLines(output, lines);

    const std::string duration = Parser::ffprobeFieldForTag("format.duration=", lines);
    const std::string width = Parser::ffprobeFieldForTag("streams.stream.0.width=", lines);
    const std::string height = Parser::ffprobeFieldForTag("streams.stream.0.height=", lines);
    const std::string rate = Parser::ffprobeFieldForTag("streams.stream.0.r_frame_rate=", lines);
    const std::string codec =
        Parser::ffprobeFieldForTag("streams.stream.0.codec_long_name=", lines);
    for (const std::string* field : {&duration, &width, &height, &rate, &codec}) {
        FUZZ_CHECK(field->empty() || (field->front() != '"' && field->back() != '"'));
        FUZZ_CHECK(!std::isnan(Parser::leadingFloat(*field)));
        checkInteger(*field);
    }
    const float frameRate = Parser::ffprobeFrameRateFromFractionString(rate);
    FUZZ_CHECK(std::isfinite(frameRate));
    const std::string printable = Parser::printableText(codec);
    for (const char c : printable) FUZZ_CHECK(c >= 0x20 && c <= 0x7F);

    // The element as the operation fills it in, delivered.
    const auto element = MediaElement::make();
    element->setDuration(Value::singleReal(Parser::leadingFloat(duration)));
    element->setPixelsWide(Value::integer(Parser::leadingInteger(width)));
    element->setPixelsHigh(Value::integer(Parser::leadingInteger(height)));
    element->setFrameRate(Value::singleReal(frameRate));
    element->setVideoCodec(Value(printable));
    (void)element->aspectRatio();
    auto delivery = platform::Dictionary::make(
        {{std::string(ImporterEvents::kMediaElementObject), Value(element)}});
    FUZZ_CHECK(!ImporterEvents::archiveRequest(delivery).empty());
    return 0;
}
