// TemporaryDirectory: a fresh directory under $TMPDIR (or /tmp), removed with everything in it
// when the object goes.
//
// Threads: any thread; the object itself is not shared.
#pragma once

#include <filesystem>

namespace reelkeep::test {

class TemporaryDirectory {
  public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    // Empty when no directory could be made.
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace reelkeep::test
