/*
 * Builds JSON text by appending to one string, with a stack of open arrays and objects to decide
 * on commas and indentation. Every value and key first passes through beforeValue, which writes
 * what must separate it from the text before. A key sets afterKey_, and the value that follows
 * clears it. So beginObject, key "a", integer 1, endObject give {, an indented "a": 1 and } on
 * three lines.
 */
#include "Host/JSONWriter.h"

#include <charconv>
#include <cmath>

#include "Platform/Foundation/StringEncoding.h"

namespace reelkeep {

std::string JSONWriter::quoted(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t length = platform::StringEncoding::utf8SequenceLength(text, i);
            if (length == 0) {
                // A byte that is no UTF-8 (of a file name): the lone surrogate that stands for
                // it, as Python's file-name decoding reads it back to the same byte.
                out += "\\udc";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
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
    // The key has already written the comma and line break and counted the member, so its value
    // follows on the same line.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (levels_.empty()) return;
    Level& level = levels_.back();
    // The count is raised for the first member too, which gets no comma but makes the next one get
    // it.
    if (level.count++ > 0) text_ += ',';
    newLine(levels_.size());
}

void JSONWriter::begin(char bracket, bool isObject) {
    // Must run before the push, so that the new array or object counts as a member of its parent.
    beforeValue();
    text_ += bracket;
    levels_.push_back(Level{isObject, 0});
}

void JSONWriter::end(char bracket) {
    if (levels_.empty()) return;
    // Read before the pop, which discards the count. The pop comes before newLine so that the
    // closing bracket lines up with the parent's members; an empty level closes on the same line,
    // as [] or {}.
    const bool hadMembers = levels_.back().count > 0;
    levels_.pop_back();
    if (hadMembers) newLine(levels_.size());
    text_ += bracket;
    // Closing the outermost level ends the text with a newline.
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
    // Returns before beforeValue because null calls it itself; calling it twice would add a second
    // comma or, after a key, a line break.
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
    // Stays a float: as a double, 29.97f would be written 29.969999313354492.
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
