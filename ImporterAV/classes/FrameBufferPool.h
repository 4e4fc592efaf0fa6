// FrameBufferPool: where one decoder's large frames live. libavcodec's own allocator takes each
// plane from the C heap and zeroes it before the decoder writes it; a 4K 10-bit frame is 25 MB,
// so that costs a memset and six thousand page faults a frame. Here a frame of at least
// kMappedBytes is one anonymous mapping, its start on a huge-page boundary and marked
// MADV_HUGEPAGE, so the kernel backs it with 2 MiB pages where it can (a few faults a frame),
// and it is not zeroed: fresh mappings are zero already, and a reused buffer holds an earlier
// frame of the same stream, as with libavcodec's own pools. Returned buffers are kept for
// the decoder's next frames; the pool starts afresh when the frames' format or size changes.
//
// Geometry is libavcodec's: the dimensions avcodec_align_dimensions2 asks for, line sizes
// widened until each plane meets its line alignment, each plane followed by the padding that
// the decoders' vector code may read. The pool keeps as many buffers as libavcodec's own would,
// each the planes' bytes, so a memory budget that counts pictures counts these as before.
//
// Everything else goes to avcodec_default_get_buffer2: smaller frames, hardware and palette
// formats, and codecs without AV_CODEC_CAP_DR1 (for those the pool is not installed at all).
//
// Ownership: install() returns the pool, which the caller keeps until the decoder context is
// freed (the context only points at it). Frames keep the buffers they use, and the buffers
// what they need, past both. Threads: libavcodec calls the pool from its decoding threads, one
// at a time; buffers come back from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>

struct AVBufferPool;
struct AVBufferRef;
struct AVCodecContext;
struct AVFrame;

namespace reelkeep {

class FrameBufferPool {
  public:
    // Frames smaller than this take libavcodec's default buffers: below one huge page a mapping
    // of their own gains little.
    static constexpr std::size_t kMappedBytes = std::size_t{2} << 20;

    // Makes context's frames come from a new pool: before avcodec_open2. None, and context
    // unchanged, when its codec does not take buffers of the caller's (AV_CODEC_CAP_DR1).
    static std::unique_ptr<FrameBufferPool> install(AVCodecContext* context);

    FrameBufferPool(const FrameBufferPool&) = delete;
    FrameBufferPool& operator=(const FrameBufferPool&) = delete;
    ~FrameBufferPool();

    // Frames served from mapped buffers, and buffers mapped for them, so far.
    std::size_t framesServed() const { return framesServed_.load(); }
    std::size_t buffersMapped() const { return buffersMapped_.load(); }

  private:
    FrameBufferPool() = default;

    static int getBuffer(AVCodecContext* context, AVFrame* frame, int flags);
    // Fills frame from the pool; false when the frame is not one the pool serves.
    bool serve(AVCodecContext* context, AVFrame* frame);
    // Lays out frames of the frame's format and size and starts a pool for them; false when
    // they are not for the pool.
    bool prepare(AVCodecContext* context, const AVFrame& frame);
    static AVBufferRef* map(void* opaque, std::size_t bytes);

    // Guarded by mutex_ (libavcodec serializes its calls; the lock keeps that its own business).
    std::mutex mutex_;
    AVBufferPool* pool_ = nullptr;  // buffers of bytes_, for the layout below
    int format_ = -1;
    int width_ = 0;
    int height_ = 0;
    bool mapped_ = false;  // whether frames of this format and size come from pool_
    int linesize_[4] = {};
    std::size_t offset_[4] = {};
    int planes_ = 0;
    std::size_t bytes_ = 0;
    // Counts, any thread.
    std::atomic<std::size_t> framesServed_{0};
    std::atomic<std::size_t> buffersMapped_{0};
};

}  // namespace reelkeep
