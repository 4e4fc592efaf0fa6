// `reelkeep import` on a folder whose video names are not UTF-8 (Linux file names are bytes):
// the files are read, their pictures are written under the same bytes, and index.json stays
// valid JSON that gives the names back byte for byte.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Host/Pages/OutputNamer.h"
#include "tests/support/Python.h"
#include "tests/support/Shell.h"
#include "tests/support/TemporaryDirectory.h"

namespace reelkeep {
namespace {

namespace fs = std::filesystem;
using test::run;

constexpr const char* kFFmpeg = "/usr/bin/ffmpeg";

TEST(ImportFileNames, NamesThatAreNotUtf8AreReadAndRecordedFaithfully) {
    if (::access(kFFmpeg, X_OK) != 0) GTEST_SKIP() << kFFmpeg << " is missing";
    if (!test::havePython()) GTEST_SKIP() << "python3 is missing";
    test::TemporaryDirectory folder;
    ASSERT_FALSE(folder.path().empty());
    const fs::path in = folder.path() / "in";
    const fs::path out = folder.path() / "out";
    fs::create_directories(in);
    // A stray continuation byte, and a name written in Latin-1.
    const std::vector<std::string> names = {"bad\x80utf8", "caf\xE9"};
    const std::vector<std::string> files = {names[0] + ".mkv", names[1] + ".mp4"};
    for (const std::string& file : files)
        ASSERT_EQ(run(std::string(kFFmpeg) +
                      " -v error -nostdin -f lavfi -i testsrc=size=320x240:rate=25:duration=1"
                      " -c:v libx264 -preset ultrafast -pix_fmt yuv420p '" +
                      (in / file).string() + "'"),
                  0);

    const fs::path errors = folder.path() / "stderr";
    const int status =
        run("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus '" + std::string(REELKEEP_BINARY) +
            "' import --library '" + (folder.path() / "lib").string() + "' '" + in.string() +
            "' --out '" + out.string() + "' 2>'" + errors.string() + "'");
    const std::vector<std::uint8_t> stderrBytes = test::readFile(errors.string());
    const std::string diagnostics(stderrBytes.begin(), stderrBytes.end());
    ASSERT_EQ(status, 0) << diagnostics;
    EXPECT_NE(diagnostics.find("2 files: 2 imported"), std::string::npos) << diagnostics;
    for (const std::string& name : names)
        for (const char* picture : {".thumbnail.jpg", ".storyboard.jpg"}) {
            const fs::path file = out / (name + picture);
            EXPECT_TRUE(fs::is_regular_file(file) && fs::file_size(file) > 0) << file;
        }

    // Python's json reads the escaped lone surrogates, and its file-name encoding turns them
    // back into the bytes: of the inputs, and of pictures that are there to open.
    const auto checked = test::runPython(
        "import json, os, sys\n"
        "out = sys.argv[1].encode()\n"
        "text = open(os.path.join(out, b'index.json'), 'rb').read()\n"
        "print(b'\\\\udc80' in text, b'\\\\udce9' in text)\n"
        "def raw(s): return s.encode('utf-8', 'surrogateescape')\n"
        "for e in json.loads(text):\n"
        "    pictures = [os.path.getsize(os.path.join(out, raw(e[k]))) > 0\n"
        "                for k in ('thumbnail', 'storyboard')]\n"
        "    print(os.path.basename(raw(e['path'])).hex(), raw(e['name']).hex(), e['error'],\n"
        "          e['assets'], e['pixelsWide'], e['pixelsHigh'], pictures)\n",
        out.string());
    ASSERT_TRUE(checked) << "index.json does not parse";
    const auto hex = [](const std::string& bytes) {
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string text;
        for (const unsigned char c : bytes) {
            text += kDigits[c >> 4];
            text += kDigits[c & 0xF];
        }
        return text;
    };
    std::string expected = "True True\n";
    for (std::size_t i = 0; i < files.size(); ++i)
        expected += hex(files[i]) + " " + hex(names[i]) + " False 7 320 240 [True, True]\n";
    EXPECT_EQ(*checked, expected);
}

TEST(ImportFileNames, PictureNamesKeepStrayBytesAndAreCutBetweenCharacters) {
    struct Case {
        const char* label;
        std::string file;
        std::string name;
    };
    const std::string strays(300, '\x80');
    std::string mixed = "x";
    for (int i = 0; i < 70; ++i) mixed += "\xE9\xE2\x82\xAC";  // Latin-1 e-acute, then a euro sign
    const std::vector<Case> cases = {
        {"a stray byte", "bad\x80utf8.mkv", "bad\x80utf8"},
        {"Latin-1", "caf\xE9.mp4", "caf\xE9"},
        {"a long name of stray bytes", strays + ".mp4", strays.substr(0, 200)},
        {"stray bytes between characters", mixed + ".mp4", mixed.substr(0, 198)},
    };
    for (const Case& c : cases) EXPECT_EQ(OutputNamer::safeName(c.file), c.name) << c.label;
}

}  // namespace
}  // namespace reelkeep
