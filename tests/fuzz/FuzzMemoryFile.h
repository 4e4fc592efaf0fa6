// FuzzMemoryFile: one fuzz input's bytes as a file that nothing touches on disk: a memfd written
// whole, named by its /proc path, for code that opens files by path.
//
// Owns its descriptor, closed when it goes. Threads: one thread at a time.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/fuzz/FuzzTarget.h"

namespace reelkeep::fuzz {

class FuzzMemoryFile {
  public:
    FuzzMemoryFile(const std::uint8_t* data, std::size_t size)
        : descriptor_(memfd_create("fuzz-input", MFD_CLOEXEC)) {
        FUZZ_CHECK(descriptor_ >= 0);
        for (std::size_t written = 0; written < size;) {
            const ssize_t n = write(descriptor_, data + written, size - written);
            FUZZ_CHECK(n > 0);
            written += static_cast<std::size_t>(n);
        }
        path_ = "/proc/self/fd/" + std::to_string(descriptor_);
    }
    ~FuzzMemoryFile() { close(descriptor_); }
    FuzzMemoryFile(const FuzzMemoryFile&) = delete;
    FuzzMemoryFile& operator=(const FuzzMemoryFile&) = delete;
    const std::string& path() const { return path_; }

  private:
    int descriptor_;
    std::string path_;
};

}  // namespace reelkeep::fuzz
