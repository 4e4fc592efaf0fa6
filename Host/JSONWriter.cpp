#include "Host/JSONWriter.h"

#include <charconv>
#include <cmath>

namespace reelkeep {

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at text[i] that begins with a byte >= 0x80, or 0
// when it is not one (overlong forms, surrogates and values beyond U+10FFFF are not).
std::size_t sequenceLength(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) {
        return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
    };
    const unsigned char lead = byte(0);
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    std::size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (!isContinuation(byte(k))) return 0;
    return length;
}

}  // namespace

std::string JSONWriter::quoted(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t length = sequenceLength(text, i);
            if (length == 0) {
                out += kReplacementCharacter;
                ++i;
            } else {
                out.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    out += '"';
    return out;
}

void JSONWriter::newLine(std::size_t depth) {
    text_ += '\n';
    text_.append(depth * 2, ' ');
}

void JSONWriter::beforeValue() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (levels_.empty()) return;
    Level& level = levels_.back();
    if (level.count++ > 0) text_ += ',';
    newLine(levels_.size());
}

void JSONWriter::begin(char bracket, bool isObject) {
    beforeValue();
    text_ += bracket;
    levels_.push_back(Level{isObject, 0});
}

void JSONWriter::end(char bracket) {
    if (levels_.empty()) return;
    const bool hadMembers = levels_.back().count > 0;
    levels_.pop_back();
    if (hadMembers) newLine(levels_.size());
    text_ += bracket;
    if (levels_.empty()) text_ += '\n';
}

void JSONWriter::beginArray() { begin('[', false); }
void JSONWriter::endArray() { end(']'); }
void JSONWriter::beginObject() { begin('{', true); }
void JSONWriter::endObject() { end('}'); }

void JSONWriter::key(std::string_view name) {
    beforeValue();
    text_ += quoted(name);
    text_ += ": ";
    afterKey_ = true;
}

void JSONWriter::string(std::string_view text) {
    beforeValue();
    text_ += quoted(text);
}

void JSONWriter::integer(std::int64_t value) {
    beforeValue();
    text_ += std::to_string(value);
}

void JSONWriter::unsignedInteger(std::uint64_t value) {
    beforeValue();
    text_ += std::to_string(value);
}

void JSONWriter::real(double value) {
    if (!std::isfinite(value)) return null();
    beforeValue();
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    text_.append(buffer, result.ptr);
}

void JSONWriter::singleReal(float value) {
    if (!std::isfinite(value)) return null();
    beforeValue();
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    text_.append(buffer, result.ptr);
}

void JSONWriter::boolean(bool value) {
    beforeValue();
    text_ += value ? "true" : "false";
}

void JSONWriter::null() {
    beforeValue();
    text_ += "null";
}

}  // namespace reelkeep
