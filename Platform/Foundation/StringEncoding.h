// StringEncoding: our strings (bytes, UTF-8 where they are text) to and from UTF-16, the form of
// the platform's strings, without losing bytes that are not UTF-8.
//
// Linux file names are bytes. So that such a name survives a trip through UTF-16 (a property
// list, a keyed archive), each byte that is not part of well-formed UTF-8 becomes the lone
// surrogate U+DC80 + (byte - 0x80), as Python's file-name decoding does ("surrogateescape"), and
// that surrogate turns back into the byte. Well-formed UTF-8 never yields a lone surrogate, so
// its text is unchanged. (GLib's and iconv's converters refuse such bytes or replace them; none
// maps them to lone surrogates, hence this class.)
//
// Threads: stateless; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace reelkeep::platform {

class StringEncoding {
  public:
    // The length of the well-formed UTF-8 sequence that starts at text[i], or 0 when none does
    // (a stray continuation byte, a sequence cut short, an overlong form, a surrogate, a value
    // beyond U+10FFFF). ASCII is a sequence of length 1.
    static std::size_t utf8SequenceLength(std::string_view text, std::size_t i);

    // The UTF-16 units of text, its stray bytes as lone surrogates U+DC80...U+DCFF.
    static std::u16string utf16FromBytes(std::string_view text);
    // The bytes of UTF-16 text: code points in UTF-8, the lone surrogates U+DC80...U+DCFF as
    // the bytes they stand for, any other lone surrogate as U+FFFD.
    static std::string bytesFromUtf16(std::u16string_view units);

    // Appends the UTF-8 form of a code point (below U+110000, no surrogate).
    static void appendUtf8(std::string& out, char32_t codePoint);
};

}  // namespace reelkeep::platform
