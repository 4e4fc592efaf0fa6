// StoryboardFingerprinter: the fingerprint of a video from the storyboard the importers made of
// it (a grid of rows x columns cells, frame i of n taken at (i + 1) / (n + 1) of the running
// time, a 3-pixel border and 1-pixel gaps) and its running time.
//
// Owns one JPEG decoder, reused for every storyboard. Threads: one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "Host/Duplicates/VideoFingerprint.h"
#include "ImporterFF/classes/JPEGDecoder.h"

namespace reelkeep {

class Image;

class StoryboardFingerprinter {
  public:
    // The fingerprint; none when the bytes are no JPEG or the picture is not a storyboard of
    // rows x columns cells.
    std::optional<VideoFingerprint> fingerprint(std::span<const std::uint8_t> storyboard, int rows,
                                                int columns, double duration);
    // The same from a decoded storyboard.
    static std::optional<VideoFingerprint> fingerprint(const Image& storyboard, int rows,
                                                       int columns, double duration);

  private:
    JPEGDecoder decoder_;
};

}  // namespace reelkeep
