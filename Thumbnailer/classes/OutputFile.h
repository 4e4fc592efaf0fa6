// OutputFile: writes a file whole or not at all: the bytes go to a new temporary file beside
// the destination (same folder, so the rename stays on one file system), which is then renamed
// over it. A reader never sees a half-written file, and a failure leaves the destination as it
// was and no temporary behind. Nothing else is written.
//
// The file gets the mode a newly created file gets (0666 less the umask).
//
// Threads: stateless; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace reelkeep {

class OutputFile {
  public:
    // True when path now holds exactly bytes; false, with why, otherwise.
    static bool write(const std::string& path, std::span<const std::uint8_t> bytes,
                      std::string* why = nullptr);
};

}  // namespace reelkeep
