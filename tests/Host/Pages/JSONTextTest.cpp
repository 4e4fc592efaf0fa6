/*
 * Pins how JSONText::dump writes strings that may not be valid UTF-8: valid characters stay as
 * they are, and each stray byte becomes an escaped lone surrogate, so no byte is lost. A table
 * compares the exact output, then a document of mixed values goes through a temporary file to
 * Python, whose json module has to read back the expected values.
 */
#include "Host/Pages/JSONText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/Python.h"

namespace reelkeep {
namespace {

TEST(JSONText, StringsAreEscapedAndStrayBytesWrittenAsLoneSurrogates) {
    struct Case {
        const char* label;
        std::string text;
        std::string json;
    };
    // A stray byte b becomes U+DC00 + b, so Latin-1 E9 gives U+DCE9. A malformed sequence is
    // escaped byte by byte: the overlong C0 AF becomes two surrogates, never a slash. The z that
    // cuts E6 97 short stays itself.
    const std::vector<Case> cases = {
        {"plain", "clip one", "\"clip one\""},
        {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"short escapes", "\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
        {"other controls", std::string("\0\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
        {"delete and slash stay", "\x7f/", "\"\x7f/\""},
        {"two-, three- and four-byte UTF-8 stay", "ü日🎬", "\"ü日🎬\""},
        {"lone continuation byte", "a\x80z", "\"a\\udc80z\""},
        {"invalid byte", "\xFF", "\"\\udcff\""},
        {"Latin-1", "caf\xE9", "\"caf\\udce9\""},
        {"sequence cut short at the end", "ab\xC3", "\"ab\\udcc3\""},
        {"sequence cut short by ASCII", "\xE6\x97z", "\"\\udce6\\udc97z\""},
        {"overlong slash", "\xC0\xAF", "\"\\udcc0\\udcaf\""},
        {"overlong three-byte", "\xE0\x80\xAF", "\"\\udce0\\udc80\\udcaf\""},
        {"surrogate", "\xED\xA0\x80", "\"\\udced\\udca0\\udc80\""},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\"\\udcf4\\udc90\\udc80\\udc80\""},
        {"highest code point", "\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\""},
        {"highest code point twice, then a stray byte", "\xF4\x8F\xBF\xBF\xF4\x8F\xBF\xBF\x80",
         "\"\xF4\x8F\xBF\xBF\xF4\x8F\xBF\xBF\\udc80\""},
        {"a private-use neighbour", "\xF4\x8F\xBC\x80", "\"\xF4\x8F\xBC\x80\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JSONText::dump(nlohmann::json(c.text)), c.json) << c.label;
}

TEST(JSONText, ADocumentOfEveryKindReadsBackInPython) {
    if (!test::havePython()) GTEST_SKIP() << "python3 is missing";
    std::string everyByte;
    // The counter is an int because an unsigned char never reaches 256. In rising order no lead
    // byte is followed by a continuation byte, so each byte from 80 to FF is stray and reads back
    // as one character.
    for (int c = 0; c < 256; ++c) everyByte += static_cast<char>(c);

    const nlohmann::json document =
        nlohmann::json::array({{{"bytes", everyByte},
                                {"key with \"quote\"\n", std::numeric_limits<std::int64_t>::min()},
                                {"unsigned", std::numeric_limits<std::uint64_t>::max()},
                                {"rate", 29.97},
                                {"tiny", 1e-300},
                                {"nan", std::nan("")},
                                {"infinite", std::numeric_limits<double>::infinity()},
                                {"flags", {true, false, nullptr}},
                                {"empty", nlohmann::json::object()},
                                {everyByte.substr(250), "stray bytes in a key"}},
                               nlohmann::json::array()});
    const std::string text = JSONText::dump(document);
    const auto path = test::writeTemporaryFile(std::vector<std::uint8_t>(text.begin(), text.end()));
    const auto read = test::runPython(
        "import json, sys\n"
        "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
        "o = d[0]\n"
        "b = o['bytes']\n"
        "print(len(b), b[:128] == ''.join(map(chr, range(128))),\n"
        "      b[128:] == ''.join(chr(0xdc00 + c) for c in range(128, 256)))\n"
        "print(o['key with \"quote\"\\n'], o['unsigned'], o['rate'], o['tiny'])\n"
        "print(o['nan'], o['infinite'], o['flags'], o['empty'], d[1])\n"
        "print(o[''.join(chr(0xdc00 + c) for c in range(250, 256))])\n",
        path);
    ::unlink(path.c_str());
    // Checked after the file is removed, since a failed ASSERT leaves the test at once.
    ASSERT_TRUE(read) << text;
    // The integer limits must keep every digit, which a detour through double would lose. NaN and
    // infinity have no JSON form and read back as None.
    EXPECT_EQ(*read,
              "256 True True\n"
              "-9223372036854775808 18446744073709551615 29.97 1e-300\n"
              "None None [True, False, None] {} []\n"
              "stray bytes in a key\n");
}

}  // namespace
}  // namespace reelkeep
