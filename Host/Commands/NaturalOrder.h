// NaturalOrder: names in the order people read them, the same whatever the locale: letter case
// and accents aside ("Été" with "ete"), and runs of digits by their value ("clip 2" before
// "clip 10", "007" with "7").
//
// key() makes a sort key once per name, so that a listing of many elements folds each name once;
// compare() compares two keys. Names that tie (the same apart from case, accents or leading
// zeros) are for the caller to order further. Text that is not valid UTF-8 is folded in its
// ASCII letters only.
//
// Threads: stateless; any thread.
#pragma once

#include <string>
#include <string_view>

namespace reelkeep {

class NaturalOrder {
  public:
    // The folded text of name: case-folded, decomposed, without the marks of accents.
    static std::string key(std::string_view name);
    // Negative, zero or positive as the key a sorts before, with or after the key b.
    static int compare(std::string_view a, std::string_view b);
    // Whether the name a sorts before the name b.
    static bool less(std::string_view a, std::string_view b) { return compare(key(a), key(b)) < 0; }
};

}  // namespace reelkeep
