// TerminalText: text from the catalogue (file names, codec names, keywords, field values) made
// safe to print on a terminal, and its width there.
//
// A file name may hold any bytes but "/" and NUL: an ESC sequence in one would set the
// terminal's title or colours, a newline or a tab would break a table. escaped() writes every
// control character (C0, DEL and the C1 range, which some terminals obey too) and every byte
// that is not part of well-formed UTF-8 as \xNN; the rest stays as it is. width() counts the
// columns a terminal gives the text: two for East Asian wide and full-width characters and
// emoji, none for combining marks and other zero-width characters, one for the rest (GLib's
// Unicode tables, so no locale is needed).
//
// Threads: stateless; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace reelkeep {

class TerminalText {
  public:
    static std::string escaped(std::string_view text);
    // Whether text is printable ASCII alone, which escaped() leaves as it is and whose width is
    // its length (most names and every codec): a quick test before the others.
    static bool isPlain(std::string_view text);
    // The width of well-formed UTF-8 text (as escaped() gives it); a stray byte counts one.
    static std::size_t width(std::string_view text);
};

}  // namespace reelkeep
