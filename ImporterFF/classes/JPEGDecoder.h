// JPEGDecoder: turns the bytes of a JPEG file into an Image.
//
// Owns one TurboJPEG decompressor, made with the decoder and reused by every successful decode,
// so a storyboard's frames share one. Pictures are handed out as values the caller owns. Never ends
// the process and never throws: every failure is an absent picture, with its reason in
// lastError().
//
// Threads: one thread at a time (the handle is not shared); a decoder may move between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "ImporterFF/classes/Image.h"
#include "ImporterFF/classes/ImageHandles.h"

namespace reelkeep {

class JPEGDecoder {
  public:
    JPEGDecoder();
    JPEGDecoder(const JPEGDecoder&) = delete;
    JPEGDecoder& operator=(const JPEGDecoder&) = delete;
    JPEGDecoder(JPEGDecoder&&) noexcept = default;
    JPEGDecoder& operator=(JPEGDecoder&&) noexcept = default;
    ~JPEGDecoder() = default;

    // The picture, opaque, at the size the file states. None when the bytes are empty or no
    // JPEG, when the file ends before its picture does, when decoding meets an error it cannot
    // get past, or when the size is not supported (Image::isSupportedSize). Damage the decoder
    // recovers from by itself (stray bytes between markers, for instance) still gives the
    // picture.
    std::optional<Image> decode(std::span<const std::uint8_t> bytes);
    // The same, decoded at a reduced size by TurboJPEG's DCT scaling (far cheaper than decoding
    // whole and shrinking afterwards): the smallest of its scales that still covers the picture
    // fitted into boxWidth by boxHeight with its aspect kept, or the full size when no scale
    // is smaller. What is left to shrink is the caller's.
    std::optional<Image> decodeToCover(std::span<const std::uint8_t> bytes, int boxWidth,
                                       int boxHeight);

    // Why the last decode gave no picture, in the decoder's words; empty after a success.
    const std::string& lastError() const { return lastError_; }

  private:
    // Records the reason and replaces the decompressor; returns no picture.
    std::optional<Image> fail(std::string reason);

    TjHandlePtr handle_;  // null when TurboJPEG could not make a decompressor
    std::string lastError_;
};

}  // namespace reelkeep
