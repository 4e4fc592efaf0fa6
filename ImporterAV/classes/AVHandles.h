// Owning pointers for the libav objects of the media layer: demuxer contexts, their I/O
// contexts, decoder contexts, frames, packets and bitstream parsers. One alias per handle, each
// with a stateless deleter; the libav headers stay in AVHandles.cpp (scaling contexts are the image
// services' SwsContextPtr). A handle belongs to one object and is used from one thread at a time.
#pragma once

#include <memory>

struct AVFormatContext;
struct AVIOContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct AVCodecParserContext;

namespace reelkeep {

// A demuxer context opened with avformat_open_input (or only allocated), closed with
// avformat_close_input.
struct AVFormatContextDeleter {
    void operator()(AVFormatContext* context) const;
};
using AVFormatContextPtr = std::unique_ptr<AVFormatContext, AVFormatContextDeleter>;

// A custom I/O context from avio_alloc_context: its buffer is released with av_freep, the
// context with avio_context_free.
struct AVIOContextDeleter {
    void operator()(AVIOContext* context) const;
};
using AVIOContextPtr = std::unique_ptr<AVIOContext, AVIOContextDeleter>;

// A decoder context, released with avcodec_free_context.
struct AVCodecContextDeleter {
    void operator()(AVCodecContext* context) const;
};
using AVCodecContextPtr = std::unique_ptr<AVCodecContext, AVCodecContextDeleter>;

// A frame, released with av_frame_free (which unreferences its buffers).
struct AVFrameDeleter {
    void operator()(AVFrame* frame) const;
};
using AVFramePtr = std::unique_ptr<AVFrame, AVFrameDeleter>;

// A packet, released with av_packet_free (which unreferences its buffer).
struct AVPacketDeleter {
    void operator()(AVPacket* packet) const;
};
using AVPacketPtr = std::unique_ptr<AVPacket, AVPacketDeleter>;

// A bitstream parser from av_parser_init, closed with av_parser_close.
struct AVCodecParserContextDeleter {
    void operator()(AVCodecParserContext* parser) const;
};
using AVCodecParserContextPtr = std::unique_ptr<AVCodecParserContext, AVCodecParserContextDeleter>;

}  // namespace reelkeep
