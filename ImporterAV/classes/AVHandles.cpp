/*
 * Hands each libav object to its matching release call; those taking a pointer's address null only
 * the deleter's own parameter.
 */
#include "ImporterAV/classes/AVHandles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace reelkeep {

void AVFormatContextDeleter::operator()(AVFormatContext* context) const {
    avformat_close_input(&context);
}

void AVIOContextDeleter::operator()(AVIOContext* context) const {
    if (!context) return;
    // The buffer goes first because avio_context_free leaves it allocated, and is read from the
    // context because libav may have replaced the original.
    av_freep(&context->buffer);
    avio_context_free(&context);
}

void AVCodecContextDeleter::operator()(AVCodecContext* context) const {
    avcodec_free_context(&context);
}

void AVFrameDeleter::operator()(AVFrame* frame) const { av_frame_free(&frame); }

void AVPacketDeleter::operator()(AVPacket* packet) const { av_packet_free(&packet); }

void AVCodecParserContextDeleter::operator()(AVCodecParserContext* parser) const {
    av_parser_close(parser);
}

}  // namespace reelkeep
