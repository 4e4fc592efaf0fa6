// The decoders' own frame buffers: every frame decodes to the same pixels as with libavcodec's
// buffers, in every layout the pool makes (8- and 10-bit 4:2:0, 4:2:2, 4:4:4, odd sizes, a
// phone's portrait frame, the frames HEVC invents for a key frame decoded alone), on one thread
// and on frame threads; buffers are reused; codecs without their own buffers keep libavcodec's.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ImporterAV/classes/Demuxer.h"
#include "ImporterAV/classes/FrameBufferPool.h"
#include "ImporterAV/classes/FrameDecoder.h"
#include "ImporterAV/classes/MediaFile.h"
#include "tests/ImporterAV/AVTestSupport.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

using namespace reelkeep;
using test::media;

namespace {

class FrameBufferPoolTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(test::makeTestMedia()); }
};

enum class Buffers { Libavcodec, Pool };

struct Decoded {
    bool opened = false;
    bool installed = false;
    std::vector<std::vector<std::uint8_t>> pictures;  // each frame's planes, packed
    std::size_t served = 0;
    std::size_t mapped = 0;
    bool inside = true;  // every plane of every pooled frame lies inside its buffer
};

// Whether each plane of frame, with its lines, lies inside the frame's first buffer.
bool planesInside(const AVFrame& frame) {
    if (!frame.buf[0] || frame.buf[1]) return false;
    ptrdiff_t lines[4] = {};
    for (int i = 0; i < 4; ++i) lines[i] = frame.linesize[i];
    std::size_t sizes[4] = {};
    if (av_image_fill_plane_sizes(sizes, static_cast<AVPixelFormat>(frame.format), frame.height,
                                  lines) < 0)
        return false;
    const std::uint8_t* begin = frame.buf[0]->data;
    const std::uint8_t* end = begin + frame.buf[0]->size;
    for (int i = 0; i < 4 && frame.data[i]; ++i)
        if (frame.data[i] < begin || frame.data[i] + sizes[i] > end ||
            reinterpret_cast<std::uintptr_t>(frame.data[i]) % 64 != 0)
            return false;
    return true;
}

// Every frame of the file's video track (or, with keyFrame, only the key frame of that number
// decoded alone, as after a seek), with threads frame threads.
Decoded decode(const std::string& path, Buffers buffers, int threads,
               std::optional<int> keyFrame = std::nullopt) {
    Decoded decoded;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return decoded;
    const AVCodec* codec = nullptr;
    const int stream = avformat_find_stream_info(format, nullptr) >= 0
                           ? av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0)
                           : -1;
    AVCodecContext* context = stream >= 0 ? avcodec_alloc_context3(codec) : nullptr;
    std::unique_ptr<FrameBufferPool> pool;
    if (context && avcodec_parameters_to_context(context, format->streams[stream]->codecpar) >= 0) {
        context->thread_count = threads;
        context->thread_type = FF_THREAD_FRAME;
        if (buffers == Buffers::Pool) pool = FrameBufferPool::install(context);
        decoded.installed = pool != nullptr;
        decoded.opened = avcodec_open2(context, codec, nullptr) >= 0;
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const auto receive = [&] {
        while (avcodec_receive_frame(context, frame) >= 0) {
            const auto pixels = static_cast<AVPixelFormat>(frame->format);
            std::vector<std::uint8_t> picture(static_cast<std::size_t>(
                av_image_get_buffer_size(pixels, frame->width, frame->height, 1)));
            av_image_copy_to_buffer(picture.data(), static_cast<int>(picture.size()), frame->data,
                                    frame->linesize, pixels, frame->width, frame->height, 1);
            decoded.pictures.push_back(std::move(picture));
            if (pool) decoded.inside = decoded.inside && planesInside(*frame);
            av_frame_unref(frame);
        }
    };
    int keys = 0;
    while (decoded.opened && av_read_frame(format, packet) >= 0) {
        const bool ours = packet->stream_index == stream;
        const bool key = ours && (packet->flags & AV_PKT_FLAG_KEY);
        const bool wanted = ours && (!keyFrame || (key && keys == *keyFrame));
        keys += key ? 1 : 0;
        if (wanted) {
            avcodec_send_packet(context, packet);
            receive();
        }
        av_packet_unref(packet);
        if (keyFrame && keys > *keyFrame) break;
    }
    if (decoded.opened) {
        avcodec_send_packet(context, nullptr);
        receive();
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    avformat_close_input(&format);
    if (pool) {
        decoded.served = pool->framesServed();
        decoded.mapped = pool->buffersMapped();
    }
    return decoded;
}

struct Case {
    const char* file;
    std::optional<int> keyFrame;  // decode only this key frame, alone
    bool sizeChanges = false;     // the pool starts afresh at each change
};

}  // namespace

TEST_F(FrameBufferPoolTest, FramesDecodeToTheSamePixelsAsWithLibavcodecsBuffers) {
    const Case cases[] = {
        {"av-pool-h264-420.mp4", {}},     {"av-pool-hevc-420p10.mp4", {}},
        {"av-pool-hevc-420p10.mp4", 1},   {"av-pool-h264-422.mkv", {}},
        {"av-pool-h264-444-odd.mkv", {}}, {"av-pool-vp9-odd.webm", {}},
        {"av-pool-mjpeg.avi", {}},        {"av-pool-phone.mp4", {}},
        {"av-pool-sizes.ts", {}, true},
    };
    for (const Case& c : cases) {
        const std::string label = std::string(c.file) + (c.keyFrame ? " (a key frame alone)" : "");
        const Decoded expected = decode(media(c.file), Buffers::Libavcodec, 1, c.keyFrame);
        ASSERT_TRUE(expected.opened) << label;
        ASSERT_FALSE(expected.pictures.empty()) << label;
        for (const int threads : {1, 4}) {
            SCOPED_TRACE(label + ", " + std::to_string(threads) + " threads");
            const Decoded pooled = decode(media(c.file), Buffers::Pool, threads, c.keyFrame);
            EXPECT_TRUE(pooled.installed);
            ASSERT_EQ(pooled.pictures.size(), expected.pictures.size());
            for (std::size_t i = 0; i < expected.pictures.size(); ++i)
                EXPECT_TRUE(pooled.pictures[i] == expected.pictures[i]) << "frame " << i;
            // Every frame from the pool, laid out inside its buffer.
            EXPECT_GE(pooled.served, pooled.pictures.size());
            EXPECT_TRUE(pooled.inside);
            // Buffers are reused: a whole stream's frames take a few of them.
            if (!c.keyFrame && !c.sizeChanges && pooled.pictures.size() >= 24) {
                EXPECT_LT(pooled.mapped, pooled.pictures.size() / 2);
            }
        }
    }
}

TEST_F(FrameBufferPoolTest, SmallFramesAndCodecsWithoutOwnBuffersKeepLibavcodecs) {
    // Raw video hands out the packets' own bytes: no pool is installed.
    const Decoded raw = decode(media("av-pool-raw.nut"), Buffers::Pool, 1);
    EXPECT_TRUE(raw.opened);
    EXPECT_FALSE(raw.installed);
    EXPECT_FALSE(raw.pictures.empty());
    // A 320 x 180 frame is far below a huge page: libavcodec's buffers serve it.
    const Decoded small = decode(media("av-marked.mp4"), Buffers::Pool, 1);
    EXPECT_TRUE(small.installed);
    EXPECT_FALSE(small.pictures.empty());
    EXPECT_EQ(small.served, 0u);
    EXPECT_EQ(small.mapped, 0u);
    EXPECT_TRUE(small.pictures == decode(media("av-marked.mp4"), Buffers::Libavcodec, 1).pictures);
}

TEST_F(FrameBufferPoolTest, TheMediaLayersDecodersTakeTheirFramesFromThePool) {
    auto decoder = FrameDecoder::open(Demuxer::open(MediaFile::open(media("av-pool-h264-420.mp4"))),
                                      0, 2, FrameDecoder::PictureScale::Full);
    ASSERT_TRUE(decoder);
    for (const double seconds : {0.0, 0.5, 1.5}) {
        const auto result = decoder->frameAt(seconds, 0.0, std::chrono::seconds(20));
        ASSERT_EQ(result.status, FrameDecoder::Status::Frame) << seconds;
        // One mapping a frame, starting on a huge-page boundary.
        ASSERT_TRUE(result.frame->buf[0]);
        EXPECT_FALSE(result.frame->buf[1]);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(result.frame->buf[0]->data) % (2 << 20), 0u);
    }
}
