#include "Host/Commands/NaturalOrder.h"

#include <glib.h>

#include <algorithm>
#include <memory>

namespace reelkeep {

namespace {

struct GFreeDeleter {
    void operator()(gchar* text) const { g_free(text); }
};
using GStringPtr = std::unique_ptr<gchar, GFreeDeleter>;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string NaturalOrder::key(std::string_view name) {
    const auto length = static_cast<gssize>(name.size());
    // Plain ASCII, most names: folding is lower case, and nothing decomposes.
    if (std::all_of(name.begin(), name.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string ascii(name);
        for (char& c : ascii) c = g_ascii_tolower(c);
        return ascii;
    }
    if (!g_utf8_validate(name.data(), length, nullptr)) {
        std::string ascii(name);
        for (char& c : ascii) c = g_ascii_tolower(c);
        return ascii;
    }
    // Folded before decomposing, and decomposed with compatibility (so "ﬁ" meets "fi").
    const GStringPtr cased(g_utf8_casefold(name.data(), length));
    const GStringPtr decomposed(g_utf8_normalize(cased.get(), -1, G_NORMALIZE_NFKD));
    if (!decomposed) return std::string(name);
    std::string result;
    for (const gchar* p = decomposed.get(); *p; p = g_utf8_next_char(p)) {
        if (g_unichar_type(g_utf8_get_char(p)) == G_UNICODE_NON_SPACING_MARK) continue;
        result.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
    }
    return result;
}

int NaturalOrder::compare(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            // Two numbers: by value, which for digit runs without leading zeros is by length,
            // then digit by digit.
            while (i < a.size() && a[i] == '0') ++i;
            while (j < b.size() && b[j] == '0') ++j;
            std::size_t endA = i, endB = j;
            while (endA < a.size() && isDigit(a[endA])) ++endA;
            while (endB < b.size() && isDigit(b[endB])) ++endB;
            if (endA - i != endB - j) return endA - i < endB - j ? -1 : 1;
            if (const int digits = a.substr(i, endA - i).compare(b.substr(j, endB - j)))
                return digits < 0 ? -1 : 1;
            i = endA;
            j = endB;
            continue;
        }
        // UTF-8 bytes in order are code points in order.
        const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[j]);
        if (x != y) return x < y ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

}  // namespace reelkeep
