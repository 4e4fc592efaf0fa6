// Demuxer: libavformat's reading of one media file's container, hardened for files from
// anywhere: it reads only through the asset's MediaFile (never another file or protocol that
// the container names: nested opens are refused), and every read and every demuxer loop gives
// up once the current deadline has passed.
//
// Codec parameters come from the container's headers where those are known to carry them
// (MP4/QuickTime, Matroska/WebM) and every stream is described; otherwise the streams are
// probed (avformat_find_stream_info, bounded by libavformat's probe size and the deadline).
//
// No single block that libav allocates may exceed kLargestAllocation (libavutil's
// av_max_alloc, a setting of the whole process, made once when the first file is opened): a
// damaged container can state sample counts that libavformat builds its index from before any
// sample is read (a fragment of 1.7 KB claiming a hundred million samples cost 2.8 GB in
// libavformat 5.1, in ffprobe alike); with the bound it costs a few hundred MB and is refused.
//
// Ownership: owns its demuxer and I/O contexts and shares the MediaFile. Threads: one thread at
// a time; setDeadline may be called from that thread only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "ImporterAV/classes/AVHandles.h"

namespace reelkeep {

class MediaFile;

class Demuxer {
  public:
    using Clock = std::chrono::steady_clock;

    // How long opening (headers and probing) may take before the file is given up.
    static constexpr std::chrono::seconds kOpenTimeLimit{10};
    // The largest block libav may allocate: room for the index of 11 million samples of one
    // stream (two days at 60 frames a second) and for the frames of any picture size that
    // libavcodec supports up to 8K and beyond (a 7680 x 4320 frame is about 50 MB).
    static constexpr std::size_t kLargestAllocation = std::size_t{256} << 20;

    // The file's container, ready to read packets; null when libavformat cannot read it, when
    // no stream is left, or when opening ran out of time.
    static std::unique_ptr<Demuxer> open(std::shared_ptr<MediaFile> file);

    Demuxer(const Demuxer&) = delete;
    Demuxer& operator=(const Demuxer&) = delete;
    ~Demuxer();

    AVFormatContext* context() const { return context_.get(); }
    const std::shared_ptr<MediaFile>& file() const { return file_; }

    // Reads fail, and demuxer loops stop, from this moment on.
    void setDeadline(Clock::time_point deadline);
    bool deadlinePassed() const;

  private:
    explicit Demuxer(std::shared_ptr<MediaFile> file);

    static int readPacket(void* opaque, std::uint8_t* buffer, int size);
    static std::int64_t seek(void* opaque, std::int64_t offset, int whence);
    static int interrupted(void* opaque);

    // Constant after construction.
    const std::shared_ptr<MediaFile> file_;
    // The I/O context outlives the demuxer context that reads through it (declared first,
    // destroyed last).
    AVIOContextPtr io_;
    AVFormatContextPtr context_;
    // The read position of io_.
    std::int64_t position_ = 0;
    // Nanoseconds of Clock; read by libav's callbacks on this object's thread.
    std::atomic<std::int64_t> deadline_{0};
};

}  // namespace reelkeep
