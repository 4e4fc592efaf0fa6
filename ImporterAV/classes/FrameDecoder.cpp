#include "ImporterAV/classes/FrameDecoder.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace reelkeep {

namespace {

// libav's microseconds, AV_TIME_BASE_Q, whose compound literal is C, not C++.
constexpr AVRational kMicroseconds{1, AV_TIME_BASE};

// Times are clamped to this many seconds either way before they become stream timestamps, so
// that no conversion overflows; it lies far beyond any real running time.
constexpr double kTimeLimitSeconds = 1e9;

AVStream* videoStream(const Demuxer& demuxer, int trackID) {
    AVFormatContext* context = demuxer.context();
    if (trackID < 0 || static_cast<unsigned>(trackID) >= context->nb_streams) return nullptr;
    AVStream* stream = context->streams[trackID];
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) return nullptr;
    return stream;
}

std::int64_t originOf(const AVFormatContext& context, const AVStream& stream) {
    if (context.start_time != AV_NOPTS_VALUE)
        return av_rescale_q(context.start_time, kMicroseconds, stream.time_base);
    return stream.start_time != AV_NOPTS_VALUE ? stream.start_time : 0;
}

std::int64_t toStreamTime(double seconds, AVRational timeBase, std::int64_t origin) {
    if (!std::isfinite(seconds)) seconds = 0.0;
    seconds = std::clamp(seconds, -kTimeLimitSeconds, kTimeLimitSeconds);
    const double units = seconds * timeBase.den / timeBase.num;
    // A time base finer than nanoseconds could still overflow: saturate.
    constexpr double kMax = 4.0e18;
    return origin + static_cast<std::int64_t>(std::clamp(std::nearbyint(units), -kMax, kMax));
}

// One frame's time at the track's rate (25 a second where it names none).
AVRational frameDurationOf(AVFormatContext& context, AVStream& stream) {
    const AVRational rate = av_guess_frame_rate(&context, &stream, nullptr);
    return rate.num > 0 && rate.den > 0 ? av_inv_q(rate) : AVRational{1, 25};
}

std::int64_t presentationTime(const AVFrame& frame) {
    return frame.best_effort_timestamp != AV_NOPTS_VALUE ? frame.best_effort_timestamp : frame.pts;
}

}  // namespace

std::unique_ptr<FrameDecoder> FrameDecoder::open(std::unique_ptr<Demuxer> demuxer, int trackID,
                                                 int threads, PictureScale scale) {
    if (!demuxer) return nullptr;
    AVStream* stream = videoStream(*demuxer, trackID);
    if (!stream) return nullptr;
    const AVCodecParameters& parameters = *stream->codecpar;
    if (static_cast<std::int64_t>(parameters.width) * parameters.height > kMaxPixels)
        return nullptr;
    const AVCodec* codec = avcodec_find_decoder(parameters.codec_id);
    if (!codec) return nullptr;
    std::unique_ptr<FrameBufferPool> buffers;  // freed after the context that points at it
    AVCodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context || avcodec_parameters_to_context(context.get(), &parameters) < 0) return nullptr;
    buffers = FrameBufferPool::install(context.get());
    context->pkt_timebase = stream->time_base;
    context->max_pixels = kMaxPixels;
    context->thread_count = std::max(1, threads);
    context->thread_type = FF_THREAD_FRAME;
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return nullptr;
    // Only this track's packets are wanted: the demuxer skips the others.
    AVFormatContext* format = demuxer->context();
    for (unsigned i = 0; i < format->nb_streams; ++i)
        format->streams[i]->discard =
            static_cast<int>(i) == trackID ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    std::unique_ptr<FrameDecoder> decoder(
        new FrameDecoder(std::move(demuxer), stream, std::move(buffers), std::move(context),
                         scale != PictureScale::Full && threads <= 1, scale == PictureScale::Cell));
    if (!decoder->packet_ || !decoder->frame_ || !decoder->last_ || !decoder->final_)
        return nullptr;
    return decoder;
}

FrameDecoder::FrameDecoder(std::unique_ptr<Demuxer> demuxer, AVStream* stream,
                           std::unique_ptr<FrameBufferPool> buffers, AVCodecContextPtr codec,
                           bool cheapKeyFrames, bool cheapForward)
    : demuxer_(std::move(demuxer)),
      stream_(stream),
      buffers_(std::move(buffers)),
      codec_(std::move(codec)),
      cheapKeyFrames_(cheapKeyFrames),
      cheapForward_(cheapForward),
      origin_(originOf(*demuxer_->context(), *stream)),
      frameDuration_(frameDurationOf(*demuxer_->context(), *stream)),
      packet_(av_packet_alloc()),
      frame_(av_frame_alloc()),
      last_(av_frame_alloc()),
      final_(av_frame_alloc()) {}

FrameDecoder::~FrameDecoder() = default;

namespace {

// The time of the key frame that the container's index finds for seconds: at or before it when
// before is true (else the first key frame), or at or after it; none without an index.
std::optional<double> indexedKeyFrame(const Demuxer& demuxer, int trackID, double seconds,
                                      bool before) {
    AVStream* stream = videoStream(demuxer, trackID);
    if (!stream || avformat_index_get_entries_count(stream) <= 0) return std::nullopt;
    const std::int64_t origin = originOf(*demuxer.context(), *stream);
    const std::int64_t target = toStreamTime(seconds, stream->time_base, origin);
    int index = before ? av_index_search_timestamp(stream, target, AVSEEK_FLAG_BACKWARD) : -1;
    if (index < 0) index = av_index_search_timestamp(stream, target, 0);
    const AVIndexEntry* entry = index >= 0 ? avformat_index_get_entry(stream, index) : nullptr;
    if (!entry) return std::nullopt;
    return static_cast<double>(entry->timestamp - origin) * av_q2d(stream->time_base);
}

}  // namespace

std::optional<double> FrameDecoder::keyFrameBefore(const Demuxer& demuxer, int trackID,
                                                   double seconds) {
    return indexedKeyFrame(demuxer, trackID, seconds, true);
}

std::optional<double> FrameDecoder::keyFrameAfter(const Demuxer& demuxer, int trackID,
                                                  double seconds) {
    return indexedKeyFrame(demuxer, trackID, seconds, false);
}

std::int64_t FrameDecoder::streamTime(double seconds) const {
    return toStreamTime(seconds, stream_->time_base, origin_);
}

double FrameDecoder::secondsOf(std::int64_t streamTime) const {
    return static_cast<double>(streamTime - origin_) * av_q2d(stream_->time_base);
}

void FrameDecoder::restart() {
    avcodec_flush_buffers(codec_.get());
    codec_->skip_frame = AVDISCARD_DEFAULT;
    codec_->skip_loop_filter = AVDISCARD_DEFAULT;
    forward_ = false;
    counting_ = false;
    passKey_.reset();
    framesForward_ = 0;
    framesCounted_ = 0;
}

FrameDecoder::Result FrameDecoder::answer(const AVFrame& frame, std::int64_t pts) {
    Result result;
    result.status = Status::Frame;
    result.frame = &frame;
    result.seconds = pts != AV_NOPTS_VALUE ? secondsOf(pts) : 0.0;
    return result;
}

FrameDecoder::Result FrameDecoder::failed(std::string why) {
    Result result;
    result.error = std::move(why);
    if (demuxer_->deadlinePassed()) {
        // Whatever was cut short left the demuxer in no known state.
        spent_ = true;
        result.status = Status::TimedOut;
        result.error = "the frame took longer than its time limit";
    }
    return result;
}

FrameDecoder::Result FrameDecoder::frameAt(double seconds, double tolerance,
                                           std::chrono::milliseconds timeLimit) {
    if (spent_) return failed("the decoder gave up on an earlier frame");
    demuxer_->setDeadline(Demuxer::Clock::now() + timeLimit);
    if (!std::isfinite(seconds)) seconds = 0.0;
    const std::int64_t target = streamTime(seconds);
    // Past the end that an earlier pass found: the last frame.
    if (final_->buf[0] && target >= finalPts_) return answer(*final_, finalPts_);

    // A time at or past the track's last frame answers the last frame, not the key frame before
    // it.
    if (const int entries = avformat_index_get_entries_count(stream_); entries > 0) {
        const AVIndexEntry* last = avformat_index_get_entry(stream_, entries - 1);
        if (last && target >= last->timestamp) tolerance = -1.0;
    }
    const auto key = keyFrameBefore(*demuxer_, stream_->index, seconds);
    const std::optional<std::int64_t> keyTime =
        key ? std::optional(streamTime(*key)) : std::nullopt;
    int packets = 0;
    if (forward_ && keyTime && passKey_ == keyTime && passPosition_ <= target)
        return decodeForward(target, packets);

    // Packets without times (raw streams): frames are counted from the first one on.
    if (forward_ && counting_ && passPosition_ <= target) return decodeForward(target, packets);

    restart();
    AVFormatContext* format = demuxer_->context();
    // Seeking takes presentation times (the index holds decoding times, a frame or two
    // earlier): the key frame at or before the time.
    if (av_seek_frame(format, stream_->index, target, AVSEEK_FLAG_BACKWARD) < 0)
        (void)avformat_seek_file(format, stream_->index, INT64_MIN, target, INT64_MAX, 0);

    // The first key frame from there on. Where the seek found none (a stream shorter than
    // one group of pictures, whose seek lands past its only key frame) or the packets carry
    // no times, the first key frame of the track, decoded on from there.
    bool fromStart = false;
    std::int64_t keyPts = AV_NOPTS_VALUE;
    for (;;) {
        const bool found = readKeyFrame(packets);
        keyPts = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
        if (found && (fromStart || keyPts != AV_NOPTS_VALUE)) break;
        if (fromStart || demuxer_->deadlinePassed() || keyFrameCutOff(target))
            return failed("no key frame near the time");
        restart();
        seekToStart();
        fromStart = true;
    }

    if (keyPts != AV_NOPTS_VALUE && seconds - secondsOf(keyPts) <= tolerance)
        return decodeKeyFrame(*packet_);

    forward_ = true;
    // The pass continues for later times only when its key frame is the one that the index
    // names for them.
    passKey_ = fromStart ? std::nullopt : keyTime;
    if (fromStart)
        if (const auto indexed = keyFrameBefore(*demuxer_, stream_->index, seconds))
            if (keyPts != AV_NOPTS_VALUE && std::abs(*indexed - secondsOf(keyPts)) < 1e-6)
                passKey_ = streamTime(*indexed);
    counting_ = keyPts == AV_NOPTS_VALUE;
    passPosition_ = counting_ ? origin_ : keyPts;
    // Frames that no other frame refers to are not needed to reach the time: skipping them
    // roughly halves the pass, and the answer still lies within a frame or two of the time.
    // Frames that are counted must all come out.
    if (!counting_) codec_->skip_frame = AVDISCARD_NONREF;
    if (cheapForward_) codec_->skip_loop_filter = AVDISCARD_ALL;
    (void)avcodec_send_packet(codec_.get(), packet_.get());
    return decodeForward(target, packets);
}

bool FrameDecoder::readKeyFrame(int& packets) {
    AVFormatContext* format = demuxer_->context();
    for (;;) {
        av_packet_unref(packet_.get());
        if (++packets > kMaxPacketsPerFrame) return false;
        if (av_read_frame(format, packet_.get()) < 0) return false;
        if (packet_->stream_index == stream_->index && (packet_->flags & AV_PKT_FLAG_KEY))
            return true;
    }
}

bool FrameDecoder::keyFrameCutOff(std::int64_t target) const {
    const int index = av_index_search_timestamp(stream_, target, AVSEEK_FLAG_BACKWARD);
    const AVIndexEntry* entry = index >= 0 ? avformat_index_get_entry(stream_, index) : nullptr;
    const std::int64_t size = avio_size(demuxer_->context()->pb);
    return entry && size > 0 && entry->pos >= size;
}

void FrameDecoder::seekToStart() {
    AVFormatContext* format = demuxer_->context();
    // The first byte where the container allows it (raw streams, transport streams); else the
    // earliest time.
    if (avformat_seek_file(format, -1, 0, 0, 0, AVSEEK_FLAG_BYTE) < 0)
        (void)avformat_seek_file(format, stream_->index, INT64_MIN, INT64_MIN, origin_,
                                 AVSEEK_FLAG_BACKWARD);
}

FrameDecoder::Result FrameDecoder::decodeKeyFrame(AVPacket& packet) {
    if (cheapKeyFrames_) codec_->skip_loop_filter = AVDISCARD_ALL;
    const bool sent = avcodec_send_packet(codec_.get(), &packet) >= 0;
    (void)avcodec_send_packet(codec_.get(), nullptr);  // drain: the frame comes out at once
    bool got = false;
    while (sent && avcodec_receive_frame(codec_.get(), frame_.get()) >= 0) {
        if (!got) {
            av_frame_unref(last_.get());
            av_frame_move_ref(last_.get(), frame_.get());
            got = true;
        }
        av_frame_unref(frame_.get());
    }
    codec_->skip_loop_filter = AVDISCARD_DEFAULT;
    restart();
    if (!got) return failed("the key frame does not decode");
    return answer(*last_, presentationTime(*last_));
}

FrameDecoder::Result FrameDecoder::decodeForward(std::int64_t target, int& packets) {
    AVFormatContext* format = demuxer_->context();
    bool draining = false;
    for (;;) {
        // Every frame the decoder has ready.
        for (;;) {
            const int received = avcodec_receive_frame(codec_.get(), frame_.get());
            if (received == AVERROR(EAGAIN) && !draining) break;
            if (received < 0) {
                // The end of the track: its last frame answers this time and every later one.
                restart();
                if (!last_->buf[0]) return failed("no frame decodes");
                av_frame_unref(final_.get());
                if (av_frame_ref(final_.get(), last_.get()) < 0) return failed("out of memory");
                finalPts_ = presentationTime(*final_);
                return answer(*last_, finalPts_);
            }
            av_frame_unref(last_.get());
            av_frame_move_ref(last_.get(), frame_.get());
            if (counting_) {
                // The frame's time by its place from the first frame at the track's rate.
                last_->pts = last_->best_effort_timestamp =
                    origin_ + av_rescale_q(framesCounted_++, frameDuration_, stream_->time_base);
            }
            const std::int64_t pts = presentationTime(*last_);
            if (pts != AV_NOPTS_VALUE) passPosition_ = pts;
            if (pts == AV_NOPTS_VALUE || pts >= target || ++framesForward_ > kMaxFramesForward)
                return answer(*last_, pts);
        }
        if (demuxer_->deadlinePassed()) {
            restart();
            return failed("time limit");
        }
        if (++packets > kMaxPacketsPerFrame) {
            restart();
            return last_->buf[0] ? answer(*last_, presentationTime(*last_))
                                 : failed("too many packets before the time");
        }
        av_packet_unref(packet_.get());
        if (av_read_frame(format, packet_.get()) < 0) {
            if (demuxer_->deadlinePassed()) {
                restart();
                return failed("time limit");
            }
            (void)avcodec_send_packet(codec_.get(), nullptr);
            draining = true;
            continue;
        }
        if (packet_->stream_index != stream_->index) continue;
        (void)avcodec_send_packet(codec_.get(), packet_.get());
    }
}

}  // namespace reelkeep
