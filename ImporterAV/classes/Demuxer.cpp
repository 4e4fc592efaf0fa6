/*
 * Lets libavformat parse a container while every byte comes from a MediaFile through callbacks.
 * Opening sets the deadline, builds the I/O context, attaches it to a format context and only then
 * reads the headers. From there libavformat drives readPacket and seek, which share one read
 * position, and polls interrupted. The opening deadline stays in force afterwards, so a caller
 * must set a new one before reading packets later.
 */
#include "ImporterAV/classes/Demuxer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "ImporterAV/classes/MediaFile.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace reelkeep {

namespace {

// The I/O buffer: large enough that reading an MP4 index takes few reads.
constexpr int kIOBufferSize = 64 * 1024;

// Containers whose headers name every stream's codec and picture size, so that probing the
// streams (about 30 ms more on a 1080p MP4) gains nothing.
bool headersDescribeStreams(const AVFormatContext& context) {
    const char* name = context.iformat ? context.iformat->name : "";
    // The name is a comma-separated list of formats, such as "mov,mp4,m4a" and so on, so a prefix
    // is compared.
    const bool trusted =
        std::strncmp(name, "mov,", 4) == 0 || std::strncmp(name, "matroska", 8) == 0;
    if (!trusted) return false;
    for (unsigned i = 0; i < context.nb_streams; ++i) {
        const AVCodecParameters& codec = *context.streams[i]->codecpar;
        // One undescribed video or audio stream is enough to have the whole file probed; streams
        // of other types do not count.
        if (codec.codec_type == AVMEDIA_TYPE_VIDEO &&
            (codec.codec_id == AV_CODEC_ID_NONE || codec.width <= 0 || codec.height <= 0))
            return false;
        if (codec.codec_type == AVMEDIA_TYPE_AUDIO && codec.codec_id == AV_CODEC_ID_NONE)
            return false;
    }
    return true;
}

// Nested opens (external data references, playlists, image sequences) are refused: the file
// the host named is the only one read.
int refuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

std::int64_t nanoseconds(Demuxer::Clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

}  // namespace

Demuxer::Demuxer(std::shared_ptr<MediaFile> file) : file_(std::move(file)) {}

Demuxer::~Demuxer() = default;

std::unique_ptr<Demuxer> Demuxer::open(std::shared_ptr<MediaFile> file) {
    static std::once_flag bounded;
    std::call_once(bounded, [] { av_max_alloc(kLargestAllocation); });
    if (!file) return nullptr;
    std::unique_ptr<Demuxer> demuxer(new Demuxer(std::move(file)));
    Demuxer& self = *demuxer;
    // Must come before libavformat reads anything: the stored deadline starts at 0, which would
    // already have passed.
    self.setDeadline(Clock::now() + kOpenTimeLimit);

    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIOBufferSize));
    if (!buffer) return nullptr;
    // The callbacks receive this raw pointer, so the object has to stay at its heap address; the 0
    // makes the context read-only.
    self.io_.reset(avio_alloc_context(buffer, kIOBufferSize, 0, &self, &Demuxer::readPacket,
                                      nullptr, &Demuxer::seek));
    if (!self.io_) {
        av_free(buffer);
        return nullptr;
    }

    AVFormatContext* context = avformat_alloc_context();
    if (!context) return nullptr;
    // With pb set beforehand, avformat_open_input reads through it instead of opening the path
    // itself.
    context->pb = self.io_.get();
    context->io_open = &refuseOpen;
    context->interrupt_callback = {&Demuxer::interrupted, &self};
    // The path is a hint for probing by extension only; every byte comes from io_.
    if (avformat_open_input(&context, self.file_->path().c_str(), nullptr, nullptr) < 0)
        return nullptr;  // libavformat has freed the context
    // Owned only from here on, so a failed open above does not free the context twice.
    self.context_.reset(context);
    if (!headersDescribeStreams(*context) && avformat_find_stream_info(context, nullptr) < 0)
        return nullptr;
    // Probing can return success although it was cut short, hence the second look at the deadline.
    if (self.deadlinePassed() || context->nb_streams == 0) return nullptr;
    return demuxer;
}

void Demuxer::setDeadline(Clock::time_point deadline) { deadline_.store(nanoseconds(deadline)); }

bool Demuxer::deadlinePassed() const { return nanoseconds(Clock::now()) > deadline_.load(); }

int Demuxer::readPacket(void* opaque, std::uint8_t* buffer, int size) {
    auto& self = *static_cast<Demuxer*>(opaque);
    if (self.deadlinePassed()) return AVERROR_EXIT;
    const std::int64_t n = self.file_->read(self.position_, buffer, static_cast<std::size_t>(size));
    // A failure arrives as a negated errno: -5 is turned into 5, which AVERROR negates again.
    if (n < 0) return AVERROR(static_cast<int>(-n));
    // End of file needs its own code, since libavformat does not accept a read of 0 bytes as the
    // end.
    if (n == 0) return AVERROR_EOF;
    self.position_ += n;
    return static_cast<int>(n);
}

std::int64_t Demuxer::seek(void* opaque, std::int64_t offset, int whence) {
    auto& self = *static_cast<Demuxer*>(opaque);
    const std::int64_t size = self.file_->size();
    std::int64_t target = 0;
    // AVSEEK_FORCE is a flag that may be combined with whence, so it is masked off first.
    // AVSEEK_SIZE only asks for the size and leaves the position alone.
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return size;
        case SEEK_SET:
            target = offset;
            break;
        case SEEK_CUR:
            if (__builtin_add_overflow(self.position_, offset, &target)) return AVERROR(EINVAL);
            break;
        case SEEK_END:
            if (__builtin_add_overflow(size, offset, &target)) return AVERROR(EINVAL);
            break;
        default:
            return AVERROR(EINVAL);
    }
    // A target past the end is accepted, and each refused seek leaves position_ as it was.
    if (target < 0) return AVERROR(EINVAL);
    self.position_ = target;
    return target;
}

int Demuxer::interrupted(void* opaque) {
    return static_cast<const Demuxer*>(opaque)->deadlinePassed() ? 1 : 0;
}

}  // namespace reelkeep
