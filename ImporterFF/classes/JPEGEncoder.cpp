#include "ImporterFF/classes/JPEGEncoder.h"

#include <cmath>
#include <new>

#include <turbojpeg.h>

namespace reelkeep {

namespace {

// The 0.0 to 1.0 quality as libjpeg's 1 to 100 scale: 0.5 is libjpeg's 50.
int turboJPEGQuality(double quality) {
    if (!(quality >= 0.0)) quality = 0.0;  // also NaN
    if (quality > 1.0) quality = 1.0;
    const long scaled = std::lround(quality * 100.0);
    return scaled < 1 ? 1 : static_cast<int>(scaled);
}

}  // namespace

JPEGEncoder::JPEGEncoder() : handle_(tjInitCompress()) {}

std::vector<std::uint8_t> JPEGEncoder::encode(const std::optional<Image>& picture, double quality) {
    if (!picture) return {};
    return encode(*picture, quality);
}

std::vector<std::uint8_t> JPEGEncoder::encode(const Image& picture, double quality) {
    if (picture.empty()) return {};
    return encodePixels(picture.pixels().data(), picture.width(), picture.height(),
                        picture.bytesPerRow(), quality);
}

std::vector<std::uint8_t> JPEGEncoder::encode(const BitmapContext& canvas, double quality) {
    return encodePixels(canvas.pixels().data(), canvas.width(), canvas.height(),
                        canvas.bytesPerRow(), quality);
}

std::vector<std::uint8_t> JPEGEncoder::encodePixels(const std::uint8_t* pixels, int width,
                                                    int height, std::size_t bytesPerRow,
                                                    double quality) {
    if (!handle_) return {};
    unsigned char* output = nullptr;
    unsigned long outputSize = 0;
    // TJPF_ARGB reads A, R, G, B and drops A. 4:2:0 chroma subsampling: the usual choice for
    // photographic frames at this quality, and what ffmpeg's own JPEGs use. No flags: a
    // baseline (not progressive) file, the buffer grown by TurboJPEG.
    const int result =
        tjCompress2(handle_.get(), pixels, width, static_cast<int>(bytesPerRow), height, TJPF_ARGB,
                    &output, &outputSize, TJSAMP_420, turboJPEGQuality(quality), 0);
    const TjBufferPtr owned(output);
    if (result != 0 || !owned || outputSize == 0) return {};
    try {
        return std::vector<std::uint8_t>(owned.get(), owned.get() + outputSize);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

}  // namespace reelkeep
