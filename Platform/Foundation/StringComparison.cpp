/*
 * Orders texts by UTF-16 code units and tests them for equality without regard to case. Both
 * methods try a cheap byte-level answer first and convert through GLib only where that cannot
 * settle the matter: the ordering when a four-byte sequence occurs, the equality when the bytes
 * differ. Text that is not valid UTF-8, or a conversion that yields nothing, falls back to
 * comparing bytes.
 */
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
    // Unequal sizes settle it here because asciiLower maps one byte to one byte; full case folding
    // gives no such guarantee.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    return true;
}

// With an explicit length GLib also rejects a zero byte inside the text, so such text never
// reaches the conversions below, which would stop at that byte.
bool isValidUtf8(std::string_view text) {
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

}  // namespace

int StringComparison::compare(std::string_view a, std::string_view b) {
    auto sign = [](int result) { return result < 0 ? -1 : (result > 0 ? 1 : 0); };
    // The platform's character codes are UTF-16 units. UTF-8 bytes sort in code-point order,
    // which agrees except that characters beyond U+FFFF (surrogate pairs) come before
    // U+E000...U+FFFF in UTF-16; only text holding both needs the conversion.
    auto hasFourByteSequence = [](std::string_view text) {
        for (const char c : text)
            if (static_cast<unsigned char>(c) >= 0xF0) return true;
        return false;
    };
    // Example: U+FF5E is EF BD 9E and U+1F600 is F0 9F 98 80, so bytes put U+FF5E first; as units
    // 0xFF5E is compared with 0xD83D, and it comes last.
    if (!(hasFourByteSequence(a) || hasFourByteSequence(b)) || !isValidUtf8(a) || !isValidUtf8(b))
        return sign(a.compare(b));
    struct UnitsDeleter {
        void operator()(gunichar2* units) const { g_free(units); }
    };
    glong countA = 0, countB = 0;
    const std::unique_ptr<gunichar2, UnitsDeleter> unitsA(
        g_utf8_to_utf16(a.data(), static_cast<glong>(a.size()), nullptr, &countA, nullptr));
    const std::unique_ptr<gunichar2, UnitsDeleter> unitsB(
        g_utf8_to_utf16(b.data(), static_cast<glong>(b.size()), nullptr, &countB, nullptr));
    if (!unitsA || !unitsB) return sign(a.compare(b));
    const std::u16string_view viewA(reinterpret_cast<const char16_t*>(unitsA.get()),
                                    static_cast<std::size_t>(countA));
    const std::u16string_view viewB(reinterpret_cast<const char16_t*>(unitsB.get()),
                                    static_cast<std::size_t>(countB));
    return sign(viewA.compare(viewB));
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
