// Fuzz target: reelkeep-thumbnailer's work on arbitrary bytes: the frame choice through the media
// layer (the key frame nearest a third, the dark and flat fallbacks) and the PNG written with its
// text chunks and read back; or, in PNG mode, arbitrary bytes read as a PNG and, when they are
// one, written and read again.
//
// Properties: a thumbnail has a supported size, no larger than asked, a frame size and a place in
// the running time; its PNG reads back at the same size with the same texts; a PNG read back has
// the pixels its size says.
//
// Input: the first byte chooses the settings (bits 0-1: the size, 0, 32, 64 or 256; bit 2: a
// position of 0.5 in place of the chooser's candidates; bit 3: PNG mode); the rest is the file,
// held in memory (a memfd).
#include <chrono>
#include <span>
#include <string>

#include "Thumbnailer/classes/ThumbnailPNG.h"
#include "Thumbnailer/classes/VideoThumbnailer.h"
#include "tests/fuzz/FuzzMemoryFile.h"
#include "tests/fuzz/FuzzTarget.h"

extern "C" {
#include <libavutil/log.h>
}

using namespace reelkeep;

namespace {

constexpr int kSizes[] = {0, 32, 64, 256};
// Far below the fuzzer's time-out for one input, and longer than the retries' share.
constexpr std::chrono::seconds kTimeLimit{4};

// Writes the picture with texts, reads it back, and checks that nothing was lost.
void roundTrip(const Image& picture, const ThumbnailPNG::Texts& texts) {
    const auto bytes = ThumbnailPNG::encode(picture, texts);
    FUZZ_CHECK(!bytes.empty());
    const auto decoded = ThumbnailPNG::decode(bytes);
    FUZZ_CHECK(decoded);
    FUZZ_CHECK(decoded->width == picture.width() && decoded->height == picture.height());
    FUZZ_CHECK(decoded->texts == texts);
}

void readPNG(std::span<const std::uint8_t> bytes) {
    const auto decoded = ThumbnailPNG::decode(bytes);
    if (!decoded) return;
    FUZZ_CHECK(decoded->width > 0 && decoded->height > 0);
    FUZZ_CHECK(decoded->width <= ThumbnailPNG::kMaxReadSide &&
               decoded->height <= ThumbnailPNG::kMaxReadSide);
    FUZZ_CHECK(decoded->rgb.size() == static_cast<std::size_t>(decoded->width) * 3 *
                                          static_cast<std::size_t>(decoded->height));
    const auto picture =
        Image::fromPixels(decoded->width, decoded->height, Image::PixelLayout::RGB, decoded->rgb,
                          static_cast<std::size_t>(decoded->width) * 3);
    if (!picture) return;  // beyond what a picture may take
    ThumbnailPNG::Texts texts;
    for (const auto& [key, value] : decoded->texts)
        if (!key.empty() && key.size() <= 79 && key.find('\0') == std::string::npos &&
            value.find('\0') == std::string::npos)
            texts.emplace_back(key, value);
    roundTrip(*picture, texts);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t settings = data[0];
    if (settings & 8) {
        readPNG({data + 1, size - 1});
        return 0;
    }
    const int side = kSizes[settings & 3];
    const std::optional<double> position = settings & 4 ? std::optional<double>(0.5) : std::nullopt;
    const fuzz::FuzzMemoryFile file(data + 1, size - 1);
    const auto thumbnail = VideoThumbnailer(side, position)
                               .thumbnail(file.path(), VideoThumbnailer::Clock::now() + kTimeLimit);
    if (!thumbnail) return 0;
    const Image& picture = thumbnail->picture;
    FUZZ_CHECK(!picture.empty() && Image::isSupportedSize(picture.width(), picture.height()));
    if (side > 0) FUZZ_CHECK(std::max(picture.width(), picture.height()) <= side);
    FUZZ_CHECK(thumbnail->frameWidth > 0 && thumbnail->frameHeight > 0);
    FUZZ_CHECK(thumbnail->fraction >= 0 && thumbnail->fraction <= 1);
    FUZZ_CHECK(thumbnail->seconds >= 0);
    roundTrip(picture, {{"Thumb::URI", "file:///fuzz"},
                        {"Thumb::Movie::Length", std::to_string(thumbnail->seconds)},
                        {"Thumb::Image::Width", std::to_string(thumbnail->frameWidth)}});
    return 0;
}
