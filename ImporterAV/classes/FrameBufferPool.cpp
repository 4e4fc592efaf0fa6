#include "ImporterAV/classes/FrameBufferPool.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <limits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace reelkeep {

namespace {

// The kernel's huge pages on x86-64 and arm64 (with 4 KiB base pages): where a mapping starts so
// that every whole 2 MiB of it can be one page.
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
// Where each plane starts: the widest vector registers' alignment (AVX-512), which also meets
// libavcodec's own line alignment.
constexpr std::size_t kPlaneAlignment = 64;
// Widening a line to meet its alignment doubles the alignment tried each time; a width needs at
// most this many steps.
constexpr int kMaxWidenings = 32;

std::size_t alignUp(std::size_t value, std::size_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

void unmap(void* opaque, std::uint8_t* data) {
    munmap(data, static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(opaque)));
}

}  // namespace

std::unique_ptr<FrameBufferPool> FrameBufferPool::install(AVCodecContext* context) {
    if (!context || !context->codec || context->codec->type != AVMEDIA_TYPE_VIDEO ||
        !(context->codec->capabilities & AV_CODEC_CAP_DR1))
        return nullptr;
    std::unique_ptr<FrameBufferPool> pool(new FrameBufferPool);
    context->opaque = pool.get();
    context->get_buffer2 = getBuffer;
#if LIBAVCODEC_VERSION_MAJOR < 60
    // Until version 60 libavcodec hands a caller's get_buffer2 over to the thread that sends the
    // packets unless told that it may be called from the frame threads, which stalls them; ours
    // may.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    context->thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
#endif
    return pool;
}

FrameBufferPool::~FrameBufferPool() { av_buffer_pool_uninit(&pool_); }

int FrameBufferPool::getBuffer(AVCodecContext* context, AVFrame* frame, int flags) {
    auto* pool = static_cast<FrameBufferPool*>(context->opaque);
    if (pool && pool->serve(context, frame)) return 0;
    return avcodec_default_get_buffer2(context, frame, flags);
}

bool FrameBufferPool::serve(AVCodecContext* context, AVFrame* frame) {
    std::lock_guard lock(mutex_);
    if (frame->format != format_ || frame->width != width_ || frame->height != height_) {
        // Buffers still out go back to the old pool, which frees them.
        av_buffer_pool_uninit(&pool_);
        format_ = frame->format;
        width_ = frame->width;
        height_ = frame->height;
        mapped_ = prepare(context, *frame);
    }
    if (!mapped_) return false;
    AVBufferRef* buffer = av_buffer_pool_get(pool_);
    if (!buffer) return false;
    for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
        frame->data[i] = i < planes_ ? buffer->data + offset_[i] : nullptr;
        frame->linesize[i] = i < planes_ ? linesize_[i] : 0;
        frame->buf[i] = nullptr;
    }
    frame->buf[0] = buffer;
    frame->extended_data = frame->data;
    ++framesServed_;
    return true;
}

bool FrameBufferPool::prepare(AVCodecContext* context, const AVFrame& frame) {
    const auto format = static_cast<AVPixelFormat>(frame.format);
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    if (!descriptor || frame.width <= 0 || frame.height <= 0 ||
        (descriptor->flags &
         (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM)))
        return false;
    const int planes = av_pix_fmt_count_planes(format);
    if (planes <= 0 || planes > 4) return false;

    // The size libavcodec writes (its blocks past the picture's edge), and the line alignment of
    // each plane.
    int width = frame.width;
    int height = frame.height;
    int lineAlignment[AV_NUM_DATA_POINTERS] = {};
    avcodec_align_dimensions2(context, &width, &height, lineAlignment);
    int linesize[4] = {};
    bool aligned = false;
    // Lines are widened together, never one alone: decoders rely on the planes' line sizes
    // keeping their ratios (a 4:2:2 chroma line half the luma line).
    for (int step = 0; step < kMaxWidenings && !aligned; ++step) {
        if (width <= 0 || av_image_fill_linesizes(linesize, format, width) < 0) return false;
        aligned = true;
        for (int i = 0; i < 4; ++i)
            aligned = aligned && linesize[i] % std::max(1, lineAlignment[i]) == 0;
        if (!aligned) width += width & ~(width - 1);
    }
    if (!aligned) return false;
    ptrdiff_t lines[4];
    std::copy(std::begin(linesize), std::end(linesize), lines);
    std::size_t sizes[4] = {};
    if (av_image_fill_plane_sizes(sizes, format, height, lines) < 0) return false;

    // After each plane, room for the vector code that reads a little past its last line.
    int strideAlignment = 1;
    for (int i = 0; i < 4; ++i) strideAlignment = std::max(strideAlignment, lineAlignment[i]);
    const std::size_t padding = 16 + static_cast<std::size_t>(strideAlignment) - 1;
    std::size_t bytes = 0;
    for (int i = 0; i < planes; ++i) {
        if (sizes[i] > std::numeric_limits<std::size_t>::max() / 4) return false;
        offset_[i] = bytes;
        linesize_[i] = linesize[i];
        bytes = alignUp(bytes + sizes[i] + padding,
                        std::max(kPlaneAlignment, static_cast<std::size_t>(strideAlignment)));
    }
    planes_ = planes;
    bytes_ = bytes;
    if (bytes_ < kMappedBytes) return false;
    pool_ = av_buffer_pool_init2(bytes_, this, map, nullptr);
    return pool_ != nullptr;
}

AVBufferRef* FrameBufferPool::map(void* opaque, std::size_t bytes) {
    auto* self = static_cast<FrameBufferPool*>(opaque);
    const auto page = static_cast<std::size_t>(std::max(4096L, sysconf(_SC_PAGESIZE)));
    const std::size_t length = alignUp(bytes, page);
    if (length > std::numeric_limits<std::size_t>::max() - kHugePage) return nullptr;
    // Mapped with a huge page's room to spare, then trimmed to start on a huge-page boundary.
    void* base = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    const auto first = reinterpret_cast<std::uintptr_t>(base);
    const std::uintptr_t start = (first + kHugePage - 1) / kHugePage * kHugePage;
    const std::uintptr_t end = first + length + kHugePage;
    if (start > first) munmap(base, start - first);
    if (end > start + length) munmap(reinterpret_cast<void*>(start + length), end - start - length);
    auto* data = reinterpret_cast<std::uint8_t*>(start);
    // Only advice: where the kernel has no huge page to give, it backs the frame with small ones.
    (void)madvise(data, length, MADV_HUGEPAGE);
    AVBufferRef* buffer = av_buffer_create(data, bytes, unmap, reinterpret_cast<void*>(length), 0);
    if (!buffer) {
        munmap(data, length);
        return nullptr;
    }
    ++self->buffersMapped_;
    return buffer;
}

}  // namespace reelkeep
