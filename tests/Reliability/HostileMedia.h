// HostileMedia: the damaged and deceitful files that the reliability suite and its benchmark
// feed to both importers, cut at test time from the sound bases that make-reliability-media.sh
// writes: truncations at many points, seeded bit flips in the headers and in the payload, an
// empty file, a huge declared picture size (in every Motion JPEG frame, in an MP4's sample
// entry, in a raw video header), a running time claimed as ten hours over twenty frames, and the
// one-frame videos as they are. The same seeds give the same files on every run.
//
// Special files (a folder, a FIFO, a device, a file that grows while it is read) are the suite's
// own, as they need more than bytes.
//
// Header-only; any one thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace reelkeep::test {

struct HostileFile {
    std::string label;  // what was done to it, for messages
    std::string path;
    // True when no importer can read it: it must end with the FF importer's error delivery.
    bool unreadable = false;
};

namespace hostile {

using Bytes = std::vector<std::uint8_t>;

inline Bytes read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void write(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// The offsets of every occurrence of text in bytes.
inline std::vector<std::size_t> find(const Bytes& bytes, std::string_view text) {
    std::vector<std::size_t> places;
    for (auto at = std::search(bytes.begin(), bytes.end(), text.begin(), text.end());
         at != bytes.end(); at = std::search(at + 1, bytes.end(), text.begin(), text.end()))
        places.push_back(static_cast<std::size_t>(at - bytes.begin()));
    return places;
}

inline std::uint32_t get32(const Bytes& b, std::size_t at) {
    return at + 4 > b.size() ? 0
                             : (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
                                   (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}
inline void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    if (at + 4 > b.size()) return;
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
inline void put16(Bytes& b, std::size_t at, std::uint16_t v) {
    if (at + 2 > b.size()) return;
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}

// count bits flipped at places drawn by seed from [from, to).
inline Bytes flipped(Bytes bytes, std::uint32_t seed, std::size_t from, std::size_t to, int count) {
    std::mt19937 random(seed);
    to = std::min(to, bytes.size());
    if (from >= to) return bytes;
    for (int i = 0; i < count; ++i) {
        const std::size_t at = from + random() % (to - from);
        bytes[at] ^= static_cast<std::uint8_t>(1u << (random() % 8));
    }
    return bytes;
}

// An MP4 whose movie, tracks and media all claim ten hours (version 0 boxes, as ffmpeg writes).
inline Bytes tenHours(Bytes mp4) {
    constexpr std::uint32_t kSeconds = 10 * 3600;
    std::uint32_t movieScale = 1000;
    for (const std::size_t p : find(mp4, "mvhd")) {
        movieScale = get32(mp4, p + 16);
        put32(mp4, p + 20, kSeconds * movieScale);
    }
    for (const std::size_t p : find(mp4, "tkhd")) put32(mp4, p + 24, kSeconds * movieScale);
    for (const std::size_t p : find(mp4, "elst")) put32(mp4, p + 12, kSeconds * movieScale);
    for (const std::size_t p : find(mp4, "mdhd")) put32(mp4, p + 20, kSeconds * get32(mp4, p + 16));
    return mp4;
}

// An MP4 whose H.264 sample entry and track header state a picture of 30000 x 30000.
inline Bytes hugeSampleEntry(Bytes mp4) {
    for (const std::size_t p : find(mp4, "avc1")) {
        put16(mp4, p + 28, 30000);
        put16(mp4, p + 30, 30000);
    }
    for (const std::size_t p : find(mp4, "tkhd")) {
        put32(mp4, p + 80, 30000u << 16);
        put32(mp4, p + 84, 30000u << 16);
    }
    return mp4;
}

// Motion JPEG whose every frame states 16000 x 16000 pixels: large, yet within what libavcodec
// accepts, so a decoder would allocate a frame of 384 MB for it.
inline Bytes hugeJPEGFrames(Bytes avi) {
    for (std::size_t i = 0; i + 9 < avi.size(); ++i)
        if (avi[i] == 0xFF && avi[i + 1] == 0xC0) {
            put16(avi, i + 5, 16000);
            put16(avi, i + 7, 16000);
        }
    return avi;
}

// A raw video whose header states 20000 x 20000 pixels, followed by a little of its first frame.
inline Bytes hugeRawVideo() {
    const std::string header = "YUV4MPEG2 W20000 H20000 F25:1 Ip A1:1 C420jpeg\nFRAME\n";
    Bytes bytes(header.begin(), header.end());
    bytes.resize(bytes.size() + 256 * 1024, 0x80);
    return bytes;
}

}  // namespace hostile

// Writes the hostile files into folder (which must exist) from the bases in media; returns them
// in a fixed order.
inline std::vector<HostileFile> makeHostileFiles(const std::string& media,
                                                 const std::string& folder) {
    using namespace hostile;
    std::vector<HostileFile> files;
    const auto add = [&](const std::string& name, const Bytes& bytes, bool unreadable = false) {
        const std::string path = folder + "/" + name;
        write(path, bytes);
        files.push_back({name, path, unreadable});
    };
    add("empty.mp4", {}, true);
    for (const std::string base : {"base.mp4", "base.mkv", "base.ts"}) {
        const Bytes whole = read(media + "/" + base);
        const std::string stem = base.substr(0, base.find('.'));
        const std::string extension = base.substr(base.find('.'));
        const std::size_t size = whole.size();
        for (const std::size_t cut :
             {std::size_t{1}, std::size_t{16}, std::size_t{188}, std::size_t{1024}, size / 10,
              size / 4, size / 2, size * 3 / 4, size * 9 / 10, size - 1}) {
            add(stem + "-cut-at-" + std::to_string(cut) + extension,
                Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)), cut <= 16);
        }
        // Headers: the first 2 KB (an MP4's index, Matroska's tracks, the first transport
        // packets); payload: the rest.
        for (std::uint32_t seed = 1; seed <= 4; ++seed) {
            add(stem + "-header-flips-" + std::to_string(seed) + extension,
                flipped(whole, seed, 0, 2048, 6));
            add(stem + "-payload-flips-" + std::to_string(seed) + extension,
                flipped(whole, 100 + seed, 2048, size, 40));
        }
    }
    const Bytes mp4 = read(media + "/base.mp4");
    add("ten-hours.mp4", tenHours(mp4));
    add("huge-sample-entry.mp4", hugeSampleEntry(mp4));
    add("huge-jpeg-frames.avi", hugeJPEGFrames(read(media + "/mjpeg.avi")));
    add("huge-raw-video.y4m", hugeRawVideo());
    for (const std::string name : {"one-frame.mp4", "one-frame.mkv"})
        add(name, read(media + "/" + name));
    return files;
}

}  // namespace reelkeep::test
