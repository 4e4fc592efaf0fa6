// OutputNamer: the NAME under which one input file's pictures are written into the output
// folder (NAME.thumbnail.jpg, NAME.storyboard.jpg).
//
// NAME is the file's name without its extension, made safe to be one name inside the output
// folder: "/" and NUL removed, cut to kMaximumNameBytes (at a UTF-8 character boundary; bytes
// that are not UTF-8 are kept as they are, so the name matches the input's), and
// "video" where nothing usable is left ("", ".", ".."). A name already handed out (letter case
// ignored, for file systems that ignore it) gets the first free suffix "-2", "-3", ..., so the
// same inputs in the same order always get the same names.
//
// Threads: one thread at a time.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

namespace reelkeep {

class OutputNamer {
  public:
    // Leaves room for a suffix and ".storyboard.jpg" within the usual 255-byte name limit.
    static constexpr std::size_t kMaximumNameBytes = 200;

    // A new NAME for the file at path, different from every NAME handed out before.
    std::string nameForPath(std::string_view path);

    // The safe NAME for a file name, before duplicates are considered.
    static std::string safeName(std::string_view fileName);

  private:
    std::set<std::string> taken_;  // lower-case forms of the names handed out
};

}  // namespace reelkeep
