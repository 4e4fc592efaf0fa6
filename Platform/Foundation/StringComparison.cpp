#include "Platform/Foundation/StringComparison.h"

#include <glib.h>

#include <memory>

namespace reelkeep::platform {

namespace {

struct GFreeDeleter {
    void operator()(gchar* text) const { g_free(text); }
};
using GStringPtr = std::unique_ptr<gchar, GFreeDeleter>;

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool asciiCaseInsensitiveEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    return true;
}

bool isValidUtf8(std::string_view text) {
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

}  // namespace

int StringComparison::compare(std::string_view a, std::string_view b) {
    // std::char_traits<char> compares as unsigned bytes, which for UTF-8 is code-point order.
    const int result = a.compare(b);
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

bool StringComparison::caseInsensitiveEqual(std::string_view a, std::string_view b) {
    if (a == b) return true;
    if (!isValidUtf8(a) || !isValidUtf8(b)) return asciiCaseInsensitiveEqual(a, b);
    const GStringPtr foldedA(g_utf8_casefold(a.data(), static_cast<gssize>(a.size())));
    const GStringPtr foldedB(g_utf8_casefold(b.data(), static_cast<gssize>(b.size())));
    if (!foldedA || !foldedB) return asciiCaseInsensitiveEqual(a, b);
    return std::string_view(foldedA.get()) == std::string_view(foldedB.get());
}

}  // namespace reelkeep::platform
