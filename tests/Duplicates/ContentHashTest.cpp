/*
 * Checks which changes to a file alter its content hash, by hashing generated files against an
 * original of 5 MiB and 123 bytes. It also pins the hash's form and what unreadable paths give.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Host/Duplicates/ContentHash.h"
#include "tests/support/TemporaryDirectory.h"

namespace reelkeep {
namespace {

// Writes size bytes that depend only on seed and position, so equal arguments give equal files;
// seed 1 begins 1, 132, 12. The default changeAt is never below size, so it changes nothing.
std::string write(const std::filesystem::path& path, std::size_t size, unsigned seed,
                  std::size_t changeAt = std::string::npos) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed) % 251);
    // Flipping one bit always gives a different byte.
    if (changeAt < size) bytes[changeAt] ^= 1;
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
    return path.string();
}

TEST(ContentHashTest, SameBytesSameHashAndEveryEndCounts) {
    test::TemporaryDirectory folder;
    constexpr std::size_t kMiB = 1 << 20;
    const std::size_t big = 5 * kMiB + 123;
    const std::string original = write(folder.path() / "a.mp4", big, 1);
    const std::string hash = ContentHash::ofFile(original);
    ASSERT_TRUE(ContentHash::isContentHash(hash)) << hash;
    // The size is part of the hash: here it starts with "ends-sha256:5243003:".
    EXPECT_EQ(hash.rfind("ends-sha256:" + std::to_string(big) + ":", 0), 0u);

    struct Case {
        const char* label;
        std::size_t size;
        std::size_t changeAt;
        bool same;
    };
    // The last MiB starts at 4 MiB + 123, so offset 2 MiB lies in neither end, and that change
    // must go unnoticed.
    const Case cases[] = {
        {"a byte-for-byte copy", big, std::string::npos, true},
        {"a byte changed in the first MiB", big, 1000, false},
        {"a byte changed in the last MiB", big, big - 10, false},
        {"a byte changed in the middle (not read)", big, 2 * kMiB, true},
        {"one byte shorter", big - 1, std::string::npos, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string copy =
            write(folder.path() / ("copy" + std::to_string(n++) + ".mp4"), c.size, 1, c.changeAt);
        EXPECT_EQ(ContentHash::ofFile(copy) == hash, c.same) << c.label;
    }

    // A small file counts whole: a change anywhere tells.
    const std::string small = write(folder.path() / "small.mp4", kMiB + 500, 2);
    // Offset 1 MiB + 100 is past the first MiB, so a hash of the beginning alone would miss it.
    const std::string changed = write(folder.path() / "small2.mp4", kMiB + 500, 2, kMiB + 100);
    EXPECT_NE(ContentHash::ofFile(small), ContentHash::ofFile(changed));
    const std::string empty = write(folder.path() / "empty.mp4", 0, 0);
    EXPECT_TRUE(ContentHash::isContentHash(ContentHash::ofFile(empty)));

    EXPECT_EQ(ContentHash::ofFile((folder.path() / "none.mp4").string()), "");
    EXPECT_EQ(ContentHash::ofFile(folder.path().string()), "");  // a folder
    // In turn: nothing at all, no size, another prefix, and digits that are not hexadecimal.
    for (const char* text : {"", "ends-sha256::abc", "sha256:12:00", "ends-sha256:12:XYZ"})
        EXPECT_FALSE(ContentHash::isContentHash(text)) << text;
}

}  // namespace
}  // namespace reelkeep
