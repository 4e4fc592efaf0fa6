/*
 * Writes JSON in three passes: markedCopy() rebuilds the value with every string rewritten by
 * marked(), nlohmann writes that copy, and unmarked() scans the finished text and replaces the
 * marks. The detour is needed because nlohmann's writer throws on bytes that are not UTF-8.
 * marked() and unmarked() are two halves of one encoding and must change together.
 */
#include "Host/Pages/JSONText.h"

#include <cstdint>
#include <string_view>

namespace reelkeep {

namespace {

// Each string is carried through nlohmann's writer with its bad bytes as private-use marks,
// which the written text then turns into the escapes: kMark followed by kMark is a real kMark,
// kMark followed by U+10FF00 + (byte - 0x80) was that byte. Outside strings the text is ASCII,
// so no mark can appear there.
constexpr char32_t kMark = 0x10FFFF;
// Bytes 0x80 to 0xFF map to U+10FF00 to U+10FF7F, all below kMark, so the code point after a mark
// tells the two cases apart.
constexpr char32_t kByteBase = 0x10FF00;

// Handles only the four-byte form, so c must lie in U+10000 to U+10FFFF, as both kinds of mark do.
// kMark comes out as F4 8F BF BF.
void appendUTF8(std::string& out, char32_t c) {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
}

// The length of the well-formed UTF-8 sequence at text[i], and its code point; 0 if there is
// none.
std::size_t sequenceAt(std::string_view text, std::size_t i, char32_t& code) {
    // No bounds check here: i must be less than text.size().
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t first = byte(i);
    if (first < 0x80) {
        code = first;
        return 1;
    }
    std::size_t length = 0;
    // Limits for the second byte only. The narrower ones below shut out overlong forms (after E0
    // and F0), surrogates (after ED) and code points above U+10FFFF (after F4).
    std::uint8_t low = 0x80, high = 0xBF;
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
        code = first & 0x1F;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        code = first & 0x0F;
        if (first == 0xE0) low = 0xA0;
        if (first == 0xED) high = 0x9F;  // no surrogates
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        code = first & 0x07;
        if (first == 0xF0) low = 0x90;
        if (first == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as malformed. code may already hold partial
    // bits by now, so it means something only when the result is not 0.
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const std::uint8_t next = byte(i + k);
        if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return 0;
        code = (code << 6) | (next & 0x3F);
    }
    return length;
}

std::string marked(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t code = 0;
        const std::size_t length = sequenceAt(text, i, code);
        if (length == 0) {
            appendUTF8(out, kMark);
            appendUTF8(out, kByteBase + (static_cast<std::uint8_t>(text[i]) - 0x80));
            ++i;
            continue;
        }
        if (code == kMark) appendUTF8(out, kMark);
        out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

nlohmann::json markedCopy(const nlohmann::json& value) {
    if (value.is_string()) return marked(value.get_ref<const std::string&>());
    if (value.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& member : value) out.push_back(markedCopy(member));
        return out;
    }
    if (value.is_object()) {
        nlohmann::json out = nlohmann::json::object();
        // Keys need marking as well, since the writer checks them like any string. Different keys
        // stay different, because marked() can be undone.
        for (const auto& [key, member] : value.items()) out[marked(key)] = markedCopy(member);
        return out;
    }
    return value;
}

std::string unmarked(std::string_view text, JSONText::StrayBytes stray) {
    std::string mark;
    appendUTF8(mark, kMark);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // Comparing at every byte cannot match inside another character, because the mark starts
        // with F4, which is never a continuation byte.
        if (text.compare(i, mark.size(), mark) != 0) {
            out += text[i++];
            continue;
        }
        i += mark.size();
        // marked() never writes a mark alone, so a second code point always follows. Pairs are
        // consumed from the left, so a real kMark followed by a real U+10FF69 is read as the
        // doubled mark and then plain text.
        char32_t code = 0;
        const std::size_t length = sequenceAt(text, i, code);
        if (code == kMark) {
            out += mark;
        } else if (stray == JSONText::StrayBytes::Replaced) {
            out += "\\ufffd";
        } else {
            static const char* const kDigits = "0123456789abcdef";
            const unsigned byte = static_cast<unsigned>(code - kByteBase) + 0x80;
            out += "\\udc";
            out += kDigits[byte >> 4];
            out += kDigits[byte & 15];
        }
        i += length;
    }
    return out;
}

}  // namespace

std::string JSONText::dump(const nlohmann::json& value, int indent, StrayBytes stray) {
    return unmarked(markedCopy(value).dump(indent, ' ', false), stray);
}

}  // namespace reelkeep
