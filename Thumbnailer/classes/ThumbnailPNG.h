// ThumbnailPNG: the thumbnail's file format, a PNG (8-bit RGB) with the text chunks of the
// freedesktop.org Thumbnail Managing Standard (Thumb::URI, Thumb::MTime, Thumb::Movie::Length,
// Thumb::Image::Width and Height, Software), written by libpng; and the reading back that the
// desktop does (the size, the pixels and the text chunks), for tests and checks.
//
// Texts are written as tEXt chunks as given: the keys the standard names are ASCII, and a
// URI is percent-encoded ASCII. Nothing here ends the process or throws: libpng's errors become
// empty data or no result.
//
// Threads: stateless; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ImporterFF/classes/Image.h"

namespace reelkeep {

class ThumbnailPNG {
  public:
    using Texts = std::vector<std::pair<std::string, std::string>>;

    // The largest side read back (a picture's largest); a file stating more is refused before
    // its pixels are read.
    static constexpr int kMaxReadSide = Image::kMaxSide;
    // Deflate packs at most 1032 bytes into one: a file stating more pixels than its bytes can
    // hold is refused before memory is set aside for them.
    static constexpr std::size_t kMaxExpansion = 1032;

    struct Decoded {
        int width = 0;
        int height = 0;
        std::vector<std::uint8_t> rgb;  // width * 3 bytes a row, top row first
        Texts texts;                    // in file order
        // The value of a text chunk; empty when absent.
        std::string text(const std::string& key) const;
    };

    // The PNG file of the picture (its alpha left out) with the texts; empty when the picture
    // is empty, a text key is not 1 to 79 characters, or libpng fails.
    static std::vector<std::uint8_t> encode(const Image& picture, const Texts& texts);

    // The picture and texts of PNG bytes; none when they are no PNG, are damaged, end early,
    // state a side beyond kMaxReadSide, or more pixels than their bytes can hold.
    static std::optional<Decoded> decode(std::span<const std::uint8_t> bytes);
};

}  // namespace reelkeep
