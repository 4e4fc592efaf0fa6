#include "ImporterFF/classes/JPEGDecoder.h"

#include <algorithm>

#include <climits>
#include <new>
#include <utility>
#include <vector>

#include <turbojpeg.h>

namespace reelkeep {

namespace {

// libjpeg's warning when the data run out before the picture ends. The decoder would fill the
// rest with grey and carry on; a cut-off file is treated as no picture instead.
constexpr const char* kPrematureEndWarning = "Premature end of JPEG file";

}  // namespace

JPEGDecoder::JPEGDecoder() : handle_(tjInitDecompress()) {}

std::optional<Image> JPEGDecoder::fail(std::string reason) {
    lastError_ = std::move(reason);
    // A failed header read leaves TurboJPEG's decompressor in the middle of a header, and the
    // next file would be read as its continuation; a fresh one starts clean.
    handle_.reset(tjInitDecompress());
    return std::nullopt;
}

std::optional<Image> JPEGDecoder::decode(std::span<const std::uint8_t> bytes) {
    return decodeToCover(bytes, 0, 0);
}

std::optional<Image> JPEGDecoder::decodeToCover(std::span<const std::uint8_t> bytes, int boxWidth,
                                                int boxHeight) {
    lastError_.clear();
    if (bytes.empty()) {
        lastError_ = "no data";
        return std::nullopt;
    }
    if (!handle_) return fail("no TurboJPEG decompressor");
    if (bytes.size() > ULONG_MAX) return fail("data too large");
    const auto size = static_cast<unsigned long>(bytes.size());

    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colourSpace = 0;
    // The header call reports failure also for a warning or for a subsampling it cannot name,
    // after it has read the size; only a size tells that a picture header was found.
    const int headerResult = tjDecompressHeader3(handle_.get(), bytes.data(), size, &width, &height,
                                                 &subsampling, &colourSpace);
    if (width <= 0 || height <= 0) {
        return fail(headerResult != 0 ? tjGetErrorStr2(handle_.get()) : "no picture in the data");
    }
    if (!Image::isSupportedSize(width, height)) return fail("unsupported picture size");
    if (boxWidth > 0 && boxHeight > 0) {
        // The fit of the picture into the box, and the smallest scale that covers it.
        const double fit = std::min(
            {1.0, static_cast<double>(boxWidth) / width, static_cast<double>(boxHeight) / height});
        const double fitWidth = width * fit, fitHeight = height * fit;
        int count = 0;
        const tjscalingfactor* factors = tjGetScalingFactors(&count);
        int bestWidth = width, bestHeight = height;
        for (int i = 0; factors && i < count; ++i) {
            const int scaledWidth = TJSCALED(width, factors[i]);
            const int scaledHeight = TJSCALED(height, factors[i]);
            if (scaledWidth >= fitWidth && scaledHeight >= fitHeight && scaledWidth > 0 &&
                scaledHeight > 0 &&
                std::int64_t{scaledWidth} * scaledHeight < std::int64_t{bestWidth} * bestHeight) {
                bestWidth = scaledWidth;
                bestHeight = scaledHeight;
            }
        }
        width = bestWidth;
        height = bestHeight;
    }

    const std::size_t bytesPerRow = Image::bytesPerRowForWidth(width);
    std::vector<std::uint8_t> pixels;
    try {
        pixels.resize(bytesPerRow * static_cast<std::size_t>(height));
    } catch (const std::bad_alloc&) {
        return fail("out of memory");
    }

    // TJPF_ARGB writes the bytes A, R, G, B with A = 255: the canvas's own form. LIMITSCANS
    // refuses a progressive file of more than 500 scans, which would take unbounded time.
    const auto decodeInto = [&](int flags) {
        return tjDecompress2(handle_.get(), bytes.data(), size, pixels.data(), width,
                             static_cast<int>(bytesPerRow), height, TJPF_ARGB,
                             flags | TJFLAG_LIMITSCANS);
    };

    // First pass: stop at the first warning, so that a clean file (the usual case) is done
    // in one pass and a damaged one is told apart by its first warning.
    if (decodeInto(TJFLAG_STOPONWARNING) == 0) return Image(width, height, std::move(pixels), true);
    if (tjGetErrorCode(handle_.get()) != TJERR_WARNING) return fail(tjGetErrorStr2(handle_.get()));
    const std::string firstWarning = tjGetErrorStr2(handle_.get());
    if (firstWarning == kPrematureEndWarning) return fail(firstWarning);

    // Second pass, through the warnings. libjpeg formats only the first warning of a decode,
    // and TurboJPEG still reports "warning" when a fatal error follows one; so the pass got
    // through when its last message is still that first warning.
    if (decodeInto(0) == 0) return Image(width, height, std::move(pixels), true);
    const std::string lastMessage = tjGetErrorStr2(handle_.get());
    if (tjGetErrorCode(handle_.get()) != TJERR_WARNING || lastMessage != firstWarning) {
        return fail(lastMessage);
    }
    return Image(width, height, std::move(pixels), true);
}

}  // namespace reelkeep
