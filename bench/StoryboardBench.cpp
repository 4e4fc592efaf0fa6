// The storyboard's own work, without ffmpeg's runs: for 4 rows x 5 columns at size code 2,
// decode 20 JPEG frames of 160 x 90, draw each into its cell of the 810 x 369 canvas, and
// encode the canvas once at quality 0.5. The frames come from ffmpeg's mjpeg encoder when
// /usr/bin/ffmpeg is there, else from our own encoder. The parts are measured apart as well,
// with the AV importer's case of a full-size frame scaled into a cell.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ImporterFF/classes/BitmapContext.h"
#include "ImporterFF/classes/Image.h"
#include "ImporterFF/classes/JPEGDecoder.h"
#include "ImporterFF/classes/JPEGEncoder.h"

namespace {

using reelkeep::BitmapContext;
using reelkeep::Image;
using reelkeep::JPEGDecoder;
using reelkeep::JPEGEncoder;
using reelkeep::Rect;
using Bytes = std::vector<std::uint8_t>;

constexpr int kRows = 4;
constexpr int kColumns = 5;
constexpr int kCellWidth = 160;
constexpr int kCellHeight = 90;
constexpr int kFrames = kRows * kColumns;

// A test pattern that moves with the frame number.
Image patternFrame(int width, int height, int frame) {
    std::vector<std::uint8_t> rgb;
    rgb.reserve(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            rgb.push_back(static_cast<std::uint8_t>(x + frame * 12));
            rgb.push_back(static_cast<std::uint8_t>(y * 2 + frame * 7));
            rgb.push_back(static_cast<std::uint8_t>((x ^ y) + frame));
        }
    }
    return *Image::fromPixels(width, height, Image::PixelLayout::RGB, rgb,
                              static_cast<std::size_t>(width) * 3);
}

// Twenty frames of ffmpeg's test source as one mjpeg stream, cut at each end marker (entropy
// coded data never holds FF D9).
std::vector<Bytes> ffmpegFrames() {
    std::vector<Bytes> frames;
    if (access("/usr/bin/ffmpeg", X_OK) != 0) return frames;
    FILE* pipe = popen(
        "/usr/bin/ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x90:rate=20 "
        "-frames:v 20 -pix_fmt yuvj420p -f image2pipe -vcodec mjpeg -",
        "r");
    if (!pipe) return frames;
    Bytes stream;
    std::uint8_t buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        stream.insert(stream.end(), buffer, buffer + n);
    }
    pclose(pipe);
    std::size_t start = 0;
    for (std::size_t i = 1; i < stream.size(); ++i) {
        if (stream[i - 1] == 0xFF && stream[i] == 0xD9) {
            frames.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(start),
                                stream.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            start = i + 1;
        }
    }
    return frames;
}

struct CellFrames {
    std::vector<Bytes> jpegs;
    const char* source;
};

const CellFrames& cellFrames() {
    static const CellFrames frames = [] {
        CellFrames made{ffmpegFrames(), "ffmpeg frames"};
        if (made.jpegs.size() != kFrames) {
            made = {{}, "own-encoder frames"};
            JPEGEncoder encoder;
            for (int i = 0; i < kFrames; ++i) {
                made.jpegs.push_back(encoder.encode(patternFrame(kCellWidth, kCellHeight, i)));
            }
        }
        return made;
    }();
    return frames;
}

Rect cellRect(int index) {
    const int r = index / kColumns;
    const int c = index % kColumns;
    return Rect{static_cast<double>(c * (kCellWidth + 1) + 3),
                static_cast<double>((kRows - r - 1) * (kCellHeight + 1) + 3), kCellWidth,
                kCellHeight};
}

void BM_Storyboard4x5SizeCode2(benchmark::State& state) {
    const std::vector<Bytes>& frames = cellFrames().jpegs;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto canvas =
            BitmapContext::create(kColumns * (kCellWidth + 1) + 5, kRows * (kCellHeight + 1) + 5);
        JPEGDecoder decoder;
        for (int i = 0; i < kFrames; ++i) {
            if (const auto picture = decoder.decode(frames[static_cast<std::size_t>(i)])) {
                canvas->drawImage(*picture, cellRect(i));
            }
        }
        const Bytes jpeg = JPEGEncoder().encode(*canvas);
        bytes = jpeg.size();
        benchmark::DoNotOptimize(jpeg.data());
    }
    state.counters["jpeg_bytes"] = static_cast<double>(bytes);
    state.SetLabel(cellFrames().source);
}
BENCHMARK(BM_Storyboard4x5SizeCode2)->Unit(benchmark::kMillisecond);

void BM_DecodeCellFrame(benchmark::State& state) {
    const Bytes& frame = cellFrames().jpegs[0];
    JPEGDecoder decoder;
    for (auto _ : state) {
        auto picture = decoder.decode(frame);
        benchmark::DoNotOptimize(picture);
    }
}
BENCHMARK(BM_DecodeCellFrame)->Unit(benchmark::kMicrosecond);

// A frame of the cell's own size (ffmpeg already scaled it): the copy path.
void BM_DrawCellFrame(benchmark::State& state) {
    const Image frame = patternFrame(kCellWidth, kCellHeight, 0);
    auto canvas = BitmapContext::create(810, 369);
    for (auto _ : state) canvas->drawImage(frame, cellRect(6));
}
BENCHMARK(BM_DrawCellFrame)->Unit(benchmark::kMicrosecond);

// The AV importer's case: a full-size frame scaled down into a cell.
void BM_DrawScaledFrame(benchmark::State& state) {
    const Image frame =
        patternFrame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), 0);
    auto canvas = BitmapContext::create(810, 369);
    for (auto _ : state) canvas->drawImage(frame, cellRect(6));
}
BENCHMARK(BM_DrawScaledFrame)->Args({640, 360})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

void BM_EncodeStoryboard(benchmark::State& state) {
    auto canvas = BitmapContext::create(810, 369);
    for (int i = 0; i < kFrames; ++i) {
        canvas->drawImage(patternFrame(kCellWidth, kCellHeight, i), cellRect(i));
    }
    JPEGEncoder encoder;
    for (auto _ : state) {
        const Bytes jpeg = encoder.encode(*canvas);
        benchmark::DoNotOptimize(jpeg.data());
    }
}
BENCHMARK(BM_EncodeStoryboard)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
