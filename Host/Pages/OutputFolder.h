// OutputFolder: the folder that a run writes its results into, and the only place it writes.
//
// Every file is written by its plain name relative to the open folder (no path is ever built
// from a name), into a new temporary file that then replaces the target in one rename, so a
// reader sees the old file or the whole new one, never a part. A name holding "/" or NUL, or
// being "", "." or "..", is refused.
//
// Ownership: owns the folder's open descriptor.
// Threads: one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Process/FileDescriptor.h"

namespace reelkeep {

class OutputFolder {
  public:
    // Makes the folder (and its parents) when missing and opens it; null with a message in
    // error when that fails or something other than a folder is there.
    static std::unique_ptr<OutputFolder> open(const std::string& path, std::string& error);

    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    // The folder's path as given.
    const std::string& path() const { return path_; }

    // Writes bytes as the file name, replacing an earlier one. An empty text on success, else
    // what failed; nothing is left behind on failure.
    std::string writeFile(std::string_view name, const std::vector<std::uint8_t>& bytes);

    // Whether a file of that plain name is in the folder.
    bool contains(std::string_view name) const;

    static bool isPlainName(std::string_view name);

  private:
    OutputFolder(std::string path, platform::FileDescriptor folder)
        : path_(std::move(path)), folder_(std::move(folder)) {}

    // Constant after construction.
    const std::string path_;
    const platform::FileDescriptor folder_;
    // Counts the temporary names tried, so that each is new.
    std::uint64_t temporaryCount_ = 0;
};

}  // namespace reelkeep
