/*
 * Checks two ways of comparing UTF-8 strings: equality that ignores case, run over a table of
 * pairs, and an ordering of which only the sign is tested.
 */
#include "Platform/Foundation/StringComparison.h"

#include <gtest/gtest.h>

#include <string>

using reelkeep::platform::StringComparison;

TEST(StringComparisonTest, CaseInsensitiveEqualityFoldsEveryLetter) {
    // A hex escape takes in every hex digit after it, so the byte rows split their literals before
    // "A" or "a"; the explicit lengths keep an embedded NUL from ending the string.
    const struct {
        std::string a, b;
        bool equal;
    } cases[] = {
        {"Holiday", "HOLIDAY", true},
        {"été à la mer", "ÉTÉ À LA MER", true},
        {"Straße", "STRASSE", true},
        {"clip", "clip", true},
        {"clip", "clips", false},
        {"", "", true},
        {"a", "", false},
        {std::string("\xff\xfe"
                     "Ab",
                     4),
         std::string("\xff\xfe"
                     "aB",
                     4),
         true},  // not UTF-8
        {std::string("\xff"
                     "A",
                     2),
         std::string("\xfe"
                     "a",
                     2),
         false},
        {std::string("a\0b", 3), std::string("A\0B", 3), true},
        {std::string("a\0b", 3), std::string("a", 1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " / " + c.b);
        EXPECT_EQ(StringComparison::caseInsensitiveEqual(c.a, c.b), c.equal);
        // Swapped, so that a fold that lengthens the text (ß to SS) is tried on either side.
        EXPECT_EQ(StringComparison::caseInsensitiveEqual(c.b, c.a), c.equal);
    }
}

TEST(StringComparisonTest, PlainComparisonGoesByCharacterCodes) {
    // 'C' is 0x43 and 'a' 0x61; an order ignoring case would reverse them.
    EXPECT_LT(StringComparison::compare("C", "a"), 0);
    EXPECT_LT(StringComparison::compare("a", "b"), 0);
    EXPECT_LT(StringComparison::compare("b", "é"), 0) << "beyond ASCII after it";
    EXPECT_LT(StringComparison::compare("é", "😀"), 0);
    // By UTF-16 units: a character beyond U+FFFF (a surrogate pair) sorts before U+FF21.
    EXPECT_LT(StringComparison::compare("😀", "\xef\xbc\xa1"), 0);
    // After the equal x, 0xFF21 meets the surrogate 0xD83D. UTF-8 bytes would give the opposite
    // sign, 0xEF being below 0xF0.
    EXPECT_GT(StringComparison::compare("x\xef\xbc\xa1", "x😀"), 0);
    EXPECT_LT(StringComparison::compare("ab", "abc"), 0);
    EXPECT_EQ(StringComparison::compare("abc", "abc"), 0);
    EXPECT_GT(StringComparison::compare("abc", "ABC"), 0);
}
