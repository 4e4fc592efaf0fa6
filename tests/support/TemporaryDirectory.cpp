/*
 * Makes the directory with mkdtemp and later deletes its tree, ignoring removal errors.
 */
#include "tests/support/TemporaryDirectory.h"

#include <stdlib.h>

#include <string>
#include <system_error>

namespace reelkeep::test {

TemporaryDirectory::TemporaryDirectory() {
    const char* base = ::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/reelkeep-XXXXXX";
    // mkdtemp fills in the X's in place; on failure path_ stays empty.
    if (::mkdtemp(pattern.data())) path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace reelkeep::test
