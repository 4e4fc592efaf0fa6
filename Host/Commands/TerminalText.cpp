/*
 * Walks text one UTF-8 character at a time, with GLib to decode it. escaped and width treat
 * malformed input alike: one byte is handled by itself and the walk goes on at the next, so a
 * damaged name never hides the good characters after it.
 */
#include "Host/Commands/TerminalText.h"

#include <glib.h>

#include <cstdio>

namespace reelkeep {

namespace {

void appendEscaped(std::string& out, unsigned char byte) {
    // Room for the backslash, the x, two hex digits and the closing NUL: ESC becomes \x1B.
    char code[5];
    std::snprintf(code, sizeof code, "\\x%02X", byte);
    out += code;
}

}  // namespace

std::string TerminalText::escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const char* p = text.data();
    const char* const end = text.data() + text.size();
    while (p < end) {
        const auto byte = static_cast<unsigned char>(*p);
        if (byte < 0x80) {
            if (byte < 0x20 || byte == 0x7F) {
                appendEscaped(out, byte);
            } else {
                out += *p;
            }
            ++p;
            continue;
        }
        const gunichar c = g_utf8_get_char_validated(p, end - p);
        // GLib gives -1 for an invalid sequence and -2 for one cut short by the end of the text.
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            appendEscaped(out, byte);  // not part of well-formed UTF-8
            ++p;
            continue;
        }
        const char* const next = g_utf8_next_char(p);
        // U+009B is the bytes C2 9B and comes out as \xC2\x9B.
        if (c >= 0x80 && c <= 0x9F) {
            // A C1 control: its bytes, escaped.
            for (const char* q = p; q < next; ++q)
                appendEscaped(out, static_cast<unsigned char>(*q));
        } else {
            out.append(p, next);
        }
        p = next;
    }
    return out;
}

bool TerminalText::isPlain(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // The cast matters: where char is signed, bytes from 0x80 up would be negative. Empty text
        // is plain.
        if (byte < 0x20 || byte >= 0x7F) return false;
    }
    return true;
}

std::size_t TerminalText::width(std::string_view text) {
    std::size_t columns = 0;
    const char* p = text.data();
    const char* const end = text.data() + text.size();
    while (p < end) {
        const gunichar c = g_utf8_get_char_validated(p, end - p);
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            ++columns;
            ++p;
            continue;
        }
        if (g_unichar_iswide(c)) {
            columns += 2;
        } else if (!g_unichar_iszerowidth(c)) {
            columns += 1;
        }
        p = g_utf8_next_char(p);
    }
    return columns;
}

}  // namespace reelkeep
