// Helpers for the image-service tests: pictures made in memory, pixel reads, and JPEG bytes
// made by the real ffmpeg.
#pragma once

#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ImporterFF/classes/Image.h"

namespace reelkeep::test {

struct ARGB {
    int a = 0, r = 0, g = 0, b = 0;
    bool operator==(const ARGB&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const ARGB& p) {
    return out << "(a " << p.a << ", r " << p.r << ", g " << p.g << ", b " << p.b << ")";
}

// The pixel at (x, y), counted from the top-left corner, of an Image or a BitmapContext.
template <class Picture>
ARGB pixelAt(const Picture& picture, int x, int y) {
    const std::uint8_t* p = picture.pixels().data() +
                            static_cast<std::size_t>(y) * picture.bytesPerRow() +
                            static_cast<std::size_t>(x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Whether every channel lies within tolerance of the expected one.
inline bool near(const ARGB& actual, const ARGB& expected, int tolerance) {
    return std::abs(actual.a - expected.a) <= tolerance &&
           std::abs(actual.r - expected.r) <= tolerance &&
           std::abs(actual.g - expected.g) <= tolerance &&
           std::abs(actual.b - expected.b) <= tolerance;
}

// An opaque picture of one colour.
inline Image solidImage(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::vector<std::uint8_t> rgb;
    for (int i = 0; i < width * height; ++i) rgb.insert(rgb.end(), {r, g, b});
    return *Image::fromPixels(width, height, Image::PixelLayout::RGB, rgb,
                              static_cast<std::size_t>(width) * 3);
}

// A picture in which every pixel differs from its neighbours.
inline Image patternImage(int width, int height) {
    std::vector<std::uint8_t> rgb;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            rgb.insert(rgb.end(),
                       {static_cast<std::uint8_t>(x * 3 + y), static_cast<std::uint8_t>(y * 5 + x),
                        static_cast<std::uint8_t>((x ^ y) * 7)});
        }
    }
    return *Image::fromPixels(width, height, Image::PixelLayout::RGB, rgb,
                              static_cast<std::size_t>(width) * 3);
}

inline constexpr const char* kFFmpeg = "/usr/bin/ffmpeg";

inline bool haveFFmpeg() { return access(kFFmpeg, X_OK) == 0; }

// What ffmpeg writes to standard output for these arguments (a fixed command of the test's
// own; nothing from outside goes into it).
inline std::vector<std::uint8_t> ffmpegOutput(const std::string& arguments) {
    const std::string command = std::string(kFFmpeg) + " -nostdin -v error " + arguments;
    std::vector<std::uint8_t> bytes;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return bytes;
    std::uint8_t buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    pclose(pipe);
    return bytes;
}

// One JPEG from ffmpeg's mjpeg encoder, the way the storyboard asks for its frames.
inline std::vector<std::uint8_t> ffmpegJPEG(int width, int height,
                                            const std::string& pixelFormat = "yuvj420p") {
    return ffmpegOutput("-f lavfi -i testsrc2=size=" + std::to_string(width) + "x" +
                        std::to_string(height) + " -pix_fmt " + pixelFormat +
                        " -f image2 -vcodec mjpeg -vframes 1 -");
}

}  // namespace reelkeep::test
