// PictureSize: the width and height a JPEG file states in its frame header, read from its
// first bytes without decoding it (a listing asks it of thousands of thumbnails).
//
// Threads: stateless; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace reelkeep {

class PictureSize {
  public:
    struct Size {
        int width = 0;
        int height = 0;
    };
    // The size of the JPEG picture whose bytes (or whose first bytes) are given; none when they
    // are no JPEG, or end before its frame header.
    static std::optional<Size> ofJPEG(std::span<const std::uint8_t> bytes);
};

}  // namespace reelkeep
