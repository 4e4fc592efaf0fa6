#include "ImporterAV/classes/AVURLAsset.h"

#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <tuple>
#include <utility>

#include "ImporterAV/classes/Demuxer.h"
#include "ImporterAV/classes/MediaFile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

namespace reelkeep {

namespace {

// libav's microseconds, AV_TIME_BASE_Q, whose compound literal is C, not C++.
constexpr AVRational kMicroseconds{1, AV_TIME_BASE};

// How far from the end a precise duration is looked for, and how many packets are read there.
constexpr std::int64_t kTailBytes = 4 << 20;
constexpr int kMaxTailPackets = 100000;
// How many packets are read, at most, to find a video track's first one.
constexpr int kMaxHeadPackets = 1000;

// The AAC profile that an AudioSpecificConfig names (its audio object type less one, as
// libavcodec numbers profiles), or FF_PROFILE_UNKNOWN.
int aacProfileFromConfig(const std::uint8_t* data, int size) {
    if (!data || size < 2) return FF_PROFILE_UNKNOWN;
    int objectType = data[0] >> 3;
    // Type 31 is an escape: the real type is 32 plus the next six bits, three from each byte.
    // Bytes F8 E0 give 32 + 7 = 39, so profile 38; a first byte of 12 hex gives type 2, so profile
    // 1.
    if (objectType == 31) objectType = 32 + (((data[0] & 7) << 3) | (data[1] >> 5));
    // Explicit SBR and PS signalling come first and name the extension object type.
    return objectType > 0 ? objectType - 1 : FF_PROFILE_UNKNOWN;
}

AVAssetTrack::Transform transformOf(const AVStream& stream) {
    size_t size = 0;
    const auto* matrix = reinterpret_cast<const std::int32_t*>(
        av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, &size));
    if (!matrix || size < 9 * sizeof(std::int32_t)) return {};
    // The 2 x 2 part in 16.16 fixed point, each rounded to -1, 0 or 1.
    const auto unit = [](std::int32_t fixed) {
        const long rounded = std::lround(static_cast<double>(fixed) / 65536.0);
        return rounded > 0 ? 1 : rounded < 0 ? -1 : 0;
    };
    const AVAssetTrack::Transform t{unit(matrix[0]), unit(matrix[1]), unit(matrix[3]),
                                    unit(matrix[4])};
    // Exactly one diagonal may be filled. A quarter turn 0, 1, -1, 0 passes as turned; a 45-degree
    // turn has entries of about 0.707 in size that all round to 1 or -1, fails both tests and
    // becomes the identity.
    const bool straight = t.a != 0 && t.d != 0 && t.b == 0 && t.c == 0;
    const bool turned = t.a == 0 && t.d == 0 && t.b != 0 && t.c != 0;
    return straight || turned ? t : AVAssetTrack::Transform{};
}

float frameRateOf(const AVStream& stream) {
    // The first rate with both parts positive decides, so an average of 0/0 falls through to the
    // base rate; 30000/1001 gives about 29.97.
    for (const AVRational rate : {stream.avg_frame_rate, stream.r_frame_rate}) {
        if (rate.num > 0 && rate.den > 0) {
            const auto value = static_cast<float>(av_q2d(rate));
            return std::isfinite(value) ? value : 0.0f;
        }
    }
    return 0.0f;
}

// The long name libavcodec gives the codec, when it knows the codec.
std::optional<CMFormatDescription::Extensions> extensionsOf(const AVCodecParameters& codec) {
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec.codec_id);
    if (!descriptor) return std::nullopt;
    CMFormatDescription::Extensions extensions;
    if (descriptor->long_name)
        extensions.emplace(CMFormatDescription::kFormatName, descriptor->long_name);
    return extensions;
}

AudioStreamBasicDescription audioDescriptionOf(const AVCodecParameters& codec) {
    AudioStreamBasicDescription audio;
    audio.mSampleRate = codec.sample_rate > 0 ? codec.sample_rate : 0.0;
    audio.mChannelsPerFrame = codec.ch_layout.nb_channels > 0
                                  ? static_cast<std::uint32_t>(codec.ch_layout.nb_channels)
                                  : 0;
    audio.mBitsPerChannel =
        codec.bits_per_raw_sample > 0 ? static_cast<std::uint32_t>(codec.bits_per_raw_sample) : 0;
    int profile = codec.profile;
    // The codec parameters may leave the AAC profile unset, and the format id depends on it, so it
    // is then taken from the codec's setup bytes.
    if (profile == FF_PROFILE_UNKNOWN && codec.codec_id == AV_CODEC_ID_AAC)
        profile = aacProfileFromConfig(codec.extradata, codec.extradata_size);
    audio.mFormatID =
        CMFormatDescription::audioFormatIDForCodecName(avcodec_get_name(codec.codec_id), profile);
    return audio;
}

// The stream's start on the file's timeline, in microseconds.
std::int64_t startOf(const AVFormatContext& context) {
    return context.start_time != AV_NOPTS_VALUE ? context.start_time : 0;
}

// The end of the last packet in the file's last kTailBytes, in microseconds from the start; 0
// when no packet there has a timestamp.
std::int64_t measuredEnd(Demuxer& demuxer) {
    AVFormatContext* context = demuxer.context();
    const std::int64_t size = avio_size(context->pb);
    if (size <= 0) return 0;
    // Seeks by byte position, aiming 4 MiB before the end: at 6 MiB in a 10 MiB file, at 0 in one
    // shorter than 4 MiB.
    if (avformat_seek_file(context, -1, 0, std::max<std::int64_t>(0, size - kTailBytes), size,
                           AVSEEK_FLAG_BYTE) < 0)
        return 0;
    AVPacketPtr packet(av_packet_alloc());
    if (!packet) return 0;
    std::int64_t end = 0;
    for (int i = 0; i < kMaxTailPackets && av_read_frame(context, packet.get()) >= 0; ++i) {
        const AVStream& stream = *context->streams[packet->stream_index];
        const std::int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        // Damaged files carry stamps near the ends of the 64-bit range: a sum that overflows,
        // or a rescaling that does (AV_NOPTS_VALUE), says nothing of the end.
        std::int64_t stampEnd = 0;
        std::int64_t sinceStart = 0;
        if (stamp != AV_NOPTS_VALUE &&
            !__builtin_add_overflow(stamp, std::max<std::int64_t>(0, packet->duration),
                                    &stampEnd)) {
            // At a 90 kHz time base, stamp 900000 and duration 3000 end at 903000, or 10033333
            // microseconds; a start of 1400000 leaves 8633333. The maximum is kept because
            // interleaved streams and reordered frames need not end in reading order.
            const std::int64_t last = av_rescale_q(stampEnd, stream.time_base, kMicroseconds);
            if (last != AV_NOPTS_VALUE &&
                !__builtin_sub_overflow(last, startOf(*context), &sinceStart))
                end = std::max(end, sinceStart);
        }
        // av_read_frame puts a new reference into the packet each time, so the old one has to be
        // dropped first.
        av_packet_unref(packet.get());
    }
    return end;
}

// The picture size that the stream's own header (its sequence parameters) gives, as a player
// shows it, read by the codec's bitstream parser from the track's first packet; none where the
// codec has no parser that tells, or no packet comes.
std::optional<std::pair<int, int>> streamPictureSize(Demuxer& demuxer, const AVStream& stream) {
    AVCodecParserContextPtr parser(av_parser_init(stream.codecpar->codec_id));
    if (!parser) return std::nullopt;
    parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    // The parser reads the codec's extradata from a context; one made without the codec spares
    // the decoder's private state (700 KB, zeroed, for H.264) that the parser never touches.
    AVCodecContextPtr context(avcodec_alloc_context3(nullptr));
    AVPacketPtr packet(av_packet_alloc());
    if (!context || !packet || avcodec_parameters_to_context(context.get(), stream.codecpar) < 0)
        return std::nullopt;
    AVFormatContext* format = demuxer.context();
    for (int i = 0; i < kMaxHeadPackets && av_read_frame(format, packet.get()) >= 0; ++i) {
        const bool ours = packet->stream_index == stream.index;
        if (ours) {
            std::uint8_t* out = nullptr;
            int outSize = 0;
            (void)av_parser_parse2(parser.get(), context.get(), &out, &outSize, packet->data,
                                   packet->size, packet->pts, packet->dts, packet->pos);
        }
        av_packet_unref(packet.get());
        if (ours) break;
    }
    if (parser->width <= 0 || parser->height <= 0) return std::nullopt;
    return std::pair{parser->width, parser->height};
}

}  // namespace

std::shared_ptr<AVURLAsset> AVURLAsset::initWithURL(const std::string& path, Options options) {
    std::shared_ptr<AVURLAsset> asset(new AVURLAsset(path, options));
    asset->read();
    return asset;
}

AVURLAsset::AVURLAsset(std::string path, Options options)
    : path_(std::move(path)), options_(options), duration_(CMTime::indefinite()) {}

// Defined here, where Demuxer is complete, because the unique_ptr member must be able to delete
// it.
AVURLAsset::~AVURLAsset() = default;

void AVURLAsset::read() {
    file_ = MediaFile::open(path_);
    demuxer_ = Demuxer::open(file_);
    if (!demuxer_) return;
    const AVFormatContext& context = *demuxer_->context();

    demuxer_->setDeadline(Demuxer::Clock::now() + Demuxer::kOpenTimeLimit);
    for (unsigned i = 0; i < context.nb_streams; ++i) {
        const AVStream& stream = *context.streams[i];
        const AVCodecParameters& codec = *stream.codecpar;
        if (codec.codec_type == AVMEDIA_TYPE_VIDEO &&
            !(stream.disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            AVAssetTrack track(static_cast<int>(i), MediaType::Video);
            int width = codec.width, height = codec.height;
            // Where the container's headers and the stream's own disagree on the size, the
            // stream's is what a decoder, and so a player, shows.
            if (tracksWithMediaType(MediaType::Video).empty())  // the first video track
                if (const auto own = streamPictureSize(*demuxer_, stream))
                    std::tie(width, height) = *own;
            track.naturalSize_ = {static_cast<double>(std::max(0, width)),
                                  static_cast<double>(std::max(0, height))};
            track.nominalFrameRate_ = frameRateOf(stream);
            track.descriptions_.emplace_back(MediaType::Video, extensionsOf(codec), std::nullopt);
            track.transform_ = transformOf(stream);
            const AVRational aspect = av_guess_sample_aspect_ratio(
                const_cast<AVFormatContext*>(&context), const_cast<AVStream*>(&stream), nullptr);
            if (aspect.num > 0 && aspect.den > 0) {
                const int divisor = std::gcd(aspect.num, aspect.den);
                track.pixelAspect_ = {aspect.num / divisor, aspect.den / divisor};
            }
            tracks_.push_back(std::move(track));
        } else if (codec.codec_type == AVMEDIA_TYPE_AUDIO) {
            AVAssetTrack track(static_cast<int>(i), MediaType::Audio);
            track.descriptions_.emplace_back(MediaType::Audio, extensionsOf(codec),
                                             audioDescriptionOf(codec));
            tracks_.push_back(std::move(track));
        }
    }

    std::int64_t microseconds = context.duration;
    if (microseconds == AV_NOPTS_VALUE || microseconds <= 0) {
        // The longest stream, where the container gives no running time of its own.
        microseconds = 0;
        for (unsigned i = 0; i < context.nb_streams; ++i) {
            const AVStream& stream = *context.streams[i];
            if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0)
                microseconds = std::max(
                    microseconds, av_rescale_q(stream.duration, stream.time_base, kMicroseconds));
        }
    }
    // No running time at all (a live-recorded WebM states none): the last timestamps give it,
    // with or without the precise option, so that the facts and the pictures cover the file.
    if (microseconds <= 0 || (options_.preferPreciseDurationAndTiming &&
                              context.duration_estimation_method == AVFMT_DURATION_FROM_BITRATE)) {
        demuxer_->setDeadline(Demuxer::Clock::now() + Demuxer::kOpenTimeLimit);
        if (const std::int64_t measured = measuredEnd(*demuxer_); measured > 0)
            microseconds = measured;
    }
    if (microseconds > 0) duration_ = CMTime::make(microseconds, AV_TIME_BASE);
}

std::vector<AVAssetTrack> AVURLAsset::tracksWithMediaType(MediaType mediaType) const {
    std::vector<AVAssetTrack> tracks;
    for (const auto& track : tracks_)
        if (track.mediaType() == mediaType) tracks.push_back(track);
    return tracks;
}

std::unique_ptr<Demuxer> AVURLAsset::makeDemuxer() {
    {
        // The lock covers just the handover; opening a file may be slow and runs outside it.
        // Moving out leaves demuxer_ null, so later calls fall through to a new one.
        std::lock_guard lock(mutex_);
        if (demuxer_) return std::move(demuxer_);
    }
    return Demuxer::open(file_);
}

}  // namespace reelkeep
