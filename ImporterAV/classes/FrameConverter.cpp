#include "ImporterAV/classes/FrameConverter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "ImporterAV/classes/RawEnumValue.h"

namespace reelkeep {

namespace {

constexpr std::size_t kRGB = 3;
// libswscale's vector code wants its destination rows aligned.
constexpr std::size_t kAlignment = 64;

// The full-range pixel format that stands for a deprecated "J" format, and whether it was one.
AVPixelFormat plainFormat(AVPixelFormat format, bool& fullRange) {
    switch (format) {
        case AV_PIX_FMT_YUVJ420P:
            fullRange = true;
            return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUVJ422P:
            fullRange = true;
            return AV_PIX_FMT_YUV422P;
        case AV_PIX_FMT_YUVJ444P:
            fullRange = true;
            return AV_PIX_FMT_YUV444P;
        case AV_PIX_FMT_YUVJ440P:
            fullRange = true;
            return AV_PIX_FMT_YUV440P;
        case AV_PIX_FMT_YUVJ411P:
            fullRange = true;
            return AV_PIX_FMT_YUV411P;
        default:
            return format;
    }
}

std::uint8_t* aligned(std::vector<std::uint8_t>& buffer) {
    auto address = reinterpret_cast<std::uintptr_t>(buffer.data());
    return buffer.data() + (kAlignment - address % kAlignment) % kAlignment;
}

bool reserve(std::vector<std::uint8_t>& buffer, std::size_t bytes) {
    try {
        if (buffer.size() < bytes + kAlignment) buffer.resize(bytes + kAlignment);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Source rows scaled at a time for the tone mapper (even, for chroma), and the output rows a
// call may complete beyond its share (the scaler's filter finishing earlier rows).
constexpr int kBandRows = 64;
constexpr std::int64_t kBandSlack = 16;
// Bands only where the picture is at most this many times smaller than the frame on either side.
constexpr int kMostBandedShrink = 2;

}  // namespace

void FrameConverter::Release::operator()(std::uint8_t* bytes) const { std::free(bytes); }

FrameConverter::Size FrameConverter::pictureSize(int width, int height, const Geometry& geometry) {
    if (width <= 0 || height <= 0) return {};
    std::int64_t shownWidth = width;
    std::int64_t shownHeight = height;
    if (geometry.aspect.numerator > 0 && geometry.aspect.denominator > 0)
        shownWidth = std::max<std::int64_t>(
            1, shownWidth * geometry.aspect.numerator / geometry.aspect.denominator);
    if (geometry.transform.swapsAxes()) std::swap(shownWidth, shownHeight);
    if (geometry.maximumWidth > 0 && geometry.maximumHeight > 0) {
        if (geometry.fill) {
            shownWidth = geometry.maximumWidth;
            shownHeight = geometry.maximumHeight;
        } else {
            const double scale =
                std::min(static_cast<double>(geometry.maximumWidth) / shownWidth,
                         static_cast<double>(geometry.maximumHeight) / shownHeight);
            shownWidth = std::clamp<std::int64_t>(std::llround(shownWidth * scale), 1,
                                                  geometry.maximumWidth);
            shownHeight = std::clamp<std::int64_t>(std::llround(shownHeight * scale), 1,
                                                   geometry.maximumHeight);
        }
    }
    if (!Image::isSupportedSize(shownWidth, shownHeight)) return {};
    return {static_cast<int>(shownWidth), static_cast<int>(shownHeight)};
}

std::optional<Image> FrameConverter::imageOfFrame(const AVFrame& frame, const Geometry& geometry,
                                                  const Rendering& rendering) {
    const Size shown = pictureSize(frame.width, frame.height, geometry);
    if (shown.width == 0) return std::nullopt;
    // The picture is scaled first, then turned: scale to the turned-back size.
    const bool swaps = geometry.transform.swapsAxes();
    const int width = swaps ? shown.height : shown.width;
    const int height = swaps ? shown.width : shown.height;

    bool fullRange = rawValue(frame.color_range) == AVCOL_RANGE_JPEG;
    const AVPixelFormat format = plainFormat(static_cast<AVPixelFormat>(frame.format), fullRange);
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    if (!descriptor) return std::nullopt;
    const bool yuv = !(descriptor->flags & AV_PIX_FMT_FLAG_RGB);

    // The lines to scale from: all of them, or, for an interlaced frame shown as a player shows
    // it, the top field's (every other line of every plane).
    const std::uint8_t* source[4] = {frame.data[0], frame.data[1], frame.data[2], frame.data[3]};
    int sourceStride[4] = {frame.linesize[0], frame.linesize[1], frame.linesize[2],
                           frame.linesize[3]};
    int sourceHeight = frame.height;
    constexpr auto kNotLines =
        AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL;
    if (rendering.asDisplayed && frame.interlaced_frame && frame.height >= 4 &&
        !(descriptor->flags & kNotLines)) {
        sourceHeight = frame.height / 2;
        for (int& s : sourceStride) s *= 2;
    }

    // As displayed, the colours the stream and the frame state; HDR and wide-gamut pixels are
    // scaled at 16 bits and then mapped for an SDR display.
    const ColourDescription colour = rendering.stream.withFrame(frame);
    if (rendering.asDisplayed) fullRange = fullRange || colour.range == AVCOL_RANGE_JPEG;
    const bool mapped = rendering.asDisplayed && ToneMapper::isNeeded(colour);
    scaler_.reset(sws_getCachedContext(scaler_.release(), frame.width, sourceHeight, format, width,
                                       height, mapped ? AV_PIX_FMT_GBRP16 : AV_PIX_FMT_RGB24,
                                       SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scaler_) return std::nullopt;
    // Pictures that do not say which colour matrix they use: BT.709 from HD up, BT.601 below,
    // as players take them.
    // A damaged stream can state a matrix number that names none (libavcodec stores it as it
    // came); such a number counts as unspecified.
    const int stated = rawValue(frame.colorspace);
    const int colorspace =
        rendering.asDisplayed ? colour.effectiveMatrix(frame.height)
        : stated > AVCOL_SPC_RGB && stated < AVCOL_SPC_NB && stated != AVCOL_SPC_UNSPECIFIED
            ? stated
            : (frame.height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601);
    if (yuv)
        sws_setColorspaceDetails(scaler_.get(), sws_getCoefficients(colorspace), fullRange ? 1 : 0,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);

    const std::size_t stride =
        (static_cast<std::size_t>(width) * kRGB + kAlignment - 1) / kAlignment * kAlignment;
    if (!reserve(scaled_, stride * static_cast<std::size_t>(height))) return std::nullopt;
    std::uint8_t* const destination[4] = {aligned(scaled_), nullptr, nullptr, nullptr};
    const int destinationStride[4] = {static_cast<int>(stride), 0, 0, 0};
    if (!mapped) {
        if (sws_scale(scaler_.get(), source, sourceStride, 0, sourceHeight, destination,
                      destinationStride) != height)
            return std::nullopt;
    } else {
        try {
            if (!toneMapper_ || !toneMapper_->isFor(colour))
                toneMapper_ = std::make_unique<ToneMapper>(colour);
        } catch (const std::bad_alloc&) {
            return std::nullopt;
        }
        // A band of source rows at a time, its 16-bit rows mapped while they are still in the
        // cache (a whole 4K frame at 16 bits would be 50 MB of fresh memory). libswscale takes
        // the source slice from its first row and writes each output row it completes at its
        // place in the destination picture; the destination handed to it is placed so that the
        // rows of this call land in the band. Planar G, B, R: libswscale's packed 16-bit output
        // takes six times as long. A picture much smaller than its frame is scaled in one call:
        // libswscale scales such a frame in two steps of its own, which take no slices (bands of
        // a 40 x 4617 frame scaled to 1 x 32 crashed it), and its whole 16-bit picture is small.
        const bool banded = sourceHeight <= std::int64_t{kMostBandedShrink} * height &&
                            frame.width <= std::int64_t{kMostBandedShrink} * width;
        const int bandRows = banded ? kBandRows : sourceHeight;
        const std::size_t deepStride =
            (static_cast<std::size_t>(width) * 2 + kAlignment - 1) / kAlignment * kAlignment;
        const std::int64_t bandOut =
            banded
                ? (std::int64_t{kBandRows} * height + sourceHeight - 1) / sourceHeight + kBandSlack
                : std::int64_t{height};
        const std::size_t planeSize = deepStride * static_cast<std::size_t>(bandOut);
        const std::size_t deepSize = planeSize * 3;
        if (deepSize > deepSize_) {
            deep_.reset(static_cast<std::uint8_t*>(std::aligned_alloc(kAlignment, deepSize)));
            deepSize_ = deep_ ? deepSize : 0;
            if (!deep_) return std::nullopt;
        }
        const int deepStrides[4] = {static_cast<int>(deepStride), static_cast<int>(deepStride),
                                    static_cast<int>(deepStride), 0};
        int done = 0;
        for (int y = 0; y < sourceHeight; y += bandRows) {
            const int rows = std::min(bandRows, sourceHeight - y);
            const std::uint8_t* slice[4] = {};
            for (int plane = 0; plane < 4; ++plane) {
                if (!source[plane]) continue;
                const int shift = plane == 1 || plane == 2 ? descriptor->log2_chroma_h : 0;
                slice[plane] =
                    source[plane] + static_cast<std::ptrdiff_t>(y >> shift) * sourceStride[plane];
            }
            const std::ptrdiff_t back =
                static_cast<std::ptrdiff_t>(done) * static_cast<std::ptrdiff_t>(deepStride);
            std::uint8_t* const band[4] = {deep_.get() - back, deep_.get() + planeSize - back,
                                           deep_.get() + 2 * planeSize - back, nullptr};
            const int made =
                sws_scale(scaler_.get(), slice, sourceStride, y, rows, band, deepStrides);
            if (made < 0 || made > bandOut || done + made > height) return std::nullopt;
            for (int row = 0; row < made; ++row) {
                const std::uint8_t* g = deep_.get() + static_cast<std::size_t>(row) * deepStride;
                toneMapper_->convert(reinterpret_cast<const std::uint16_t*>(g + 2 * planeSize),
                                     reinterpret_cast<const std::uint16_t*>(g),
                                     reinterpret_cast<const std::uint16_t*>(g + planeSize),
                                     destination[0] + static_cast<std::size_t>(done + row) * stride,
                                     static_cast<std::size_t>(width));
            }
            done += made;
        }
        if (done != height) return std::nullopt;
    }
    if (geometry.transform.isIdentity())
        return Image::fromPixels(width, height, Image::PixelLayout::RGB,
                                 {destination[0], stride * static_cast<std::size_t>(height)},
                                 stride);

    // Turn: stored (x, y) goes to (a x + c y, b x + d y), moved back into the picture.
    const auto& t = geometry.transform;
    const std::size_t turnedStride = static_cast<std::size_t>(shown.width) * kRGB;
    if (!reserve(turned_, turnedStride * static_cast<std::size_t>(shown.height)))
        return std::nullopt;
    std::uint8_t* turned = aligned(turned_);
    const int offsetX = (t.a < 0 ? width - 1 : 0) + (t.c < 0 ? height - 1 : 0);
    const int offsetY = (t.b < 0 ? width - 1 : 0) + (t.d < 0 ? height - 1 : 0);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* source = destination[0] + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < width; ++x, source += kRGB) {
            const int toX = t.a * x + t.c * y + offsetX;
            const int toY = t.b * x + t.d * y + offsetY;
            std::uint8_t* to = turned + static_cast<std::size_t>(toY) * turnedStride +
                               static_cast<std::size_t>(toX) * kRGB;
            to[0] = source[0];
            to[1] = source[1];
            to[2] = source[2];
        }
    }
    return Image::fromPixels(shown.width, shown.height, Image::PixelLayout::RGB,
                             {turned, turnedStride * static_cast<std::size_t>(shown.height)},
                             turnedStride);
}

}  // namespace reelkeep
