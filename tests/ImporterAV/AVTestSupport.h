// Helpers of the AV importer's tests: the test media folder (made by both media scripts), reading
// and writing files, colours of picture pixels, and packets of a file as ffprobe lists them.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ImporterFF/classes/Image.h"

namespace reelkeep::test {

inline std::string media(const std::string& name) {
    return std::string(REELKEEP_TEST_MEDIA_DIR) + "/" + name;
}

// Makes every test file (the FF importer's and the AV importer's); true when both scripts ran.
inline bool makeTestMedia() {
    const std::string folder = REELKEEP_TEST_MEDIA_DIR;
    return std::system(
               ("'" + std::string(REELKEEP_MAKE_TEST_MEDIA) + "' '" + folder + "'").c_str()) == 0 &&
           std::system(
               ("'" + std::string(REELKEEP_MAKE_AV_TEST_MEDIA) + "' '" + folder + "'").c_str()) ==
               0;
}

inline std::vector<std::uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// (r, g, b) of the pixel at (x, y) from the top-left corner of an opaque picture.
inline std::array<int, 3> rgbAt(const Image& image, int x, int y) {
    const std::uint8_t* p = image.pixels().data() +
                            static_cast<std::size_t>(y) * image.bytesPerRow() +
                            static_cast<std::size_t>(x) * 4;
    return {p[1], p[2], p[3]};
}

inline bool isRed(std::array<int, 3> c) { return c[0] > 150 && c[1] < 90 && c[2] < 90; }
inline bool isBlue(std::array<int, 3> c) { return c[2] > 150 && c[0] < 90 && c[1] < 90; }
inline bool isBlack(std::array<int, 3> c) { return c[0] + c[1] + c[2] < 60; }

// One video packet of a file: its presentation time, byte position and size.
struct PacketPlace {
    double seconds = 0;
    long position = 0;
    long size = 0;
    bool key = false;
};

// The video packets of a file in file order, as ffprobe lists them.
inline std::vector<PacketPlace> videoPackets(const std::string& path) {
    const std::string command =
        "ffprobe -v error -select_streams v -show_entries "
        "packet=pts_time,pos,size,flags -of csv=p=0 '" +
        path + "'";
    std::vector<PacketPlace> packets;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return packets;
    char line[256];
    while (std::fgets(line, sizeof line, pipe)) {
        PacketPlace packet;
        char flags[16] = {};
        if (std::sscanf(line, "%lf,%ld,%ld,%15s", &packet.seconds, &packet.size, &packet.position,
                        flags) == 4) {
            packet.key = flags[0] == 'K';
            packets.push_back(packet);
        }
    }
    pclose(pipe);
    return packets;
}

}  // namespace reelkeep::test
