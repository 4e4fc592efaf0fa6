// StringComparison: the platform's two comparisons of text that the model uses: the plain one
// (by character codes, case-sensitive, not localised) and the one without regard to letter case.
//
// Threads: stateless; any thread.
#pragma once

#include <string_view>

namespace reelkeep::platform {

class StringComparison {
  public:
    // Negative, zero or positive as a sorts before, with or after b by character codes (upper
    // case before lower case: "C" < "a" < "b").
    static int compare(std::string_view a, std::string_view b);

    // True when a and b are the same text apart from letter case ("Holiday" and "HOLIDAY",
    // "Straße" and "STRASSE"). Text that is not valid UTF-8 is compared byte by byte with only
    // the ASCII letters folded.
    static bool caseInsensitiveEqual(std::string_view a, std::string_view b);
};

}  // namespace reelkeep::platform
