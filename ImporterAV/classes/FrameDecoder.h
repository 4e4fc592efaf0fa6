// FrameDecoder: finds and decodes the frame of one video track that a person expects to see at
// a time, cheaply.
//
// Which frame: the key frame at or before the time, when it lies within the tolerance that the
// caller gives (half a storyboard step, say); otherwise the decoder goes on from that key frame
// to the first frame at or after the time, skipping the frames that no other frame refers to
// (so the answer lies within a frame or two of the time). Times asked in order within one
// group of pictures continue the same forward pass instead of seeking again. A time at or past
// the last frame answers the last frame. Where no key frame lies at or before the time (a
// stream shorter than one group of pictures), the pass begins at the track's first key frame;
// where packets carry no times (raw streams), at the first frame, and frames are timed by their
// count at the track's rate.
//
// Bounds, for files from anywhere: at most kMaxPacketsPerFrame packets are read for one frame,
// at most kMaxFramesForward frames decoded forward (then the latest one answers), pictures of
// more than kMaxPixels are not decoded, and a frame that takes longer than its time limit is
// given up (the demuxer's deadline stops reads and demuxer loops; the decoder is then spent).
//
// Ownership: owns its demuxer, decoder and the decoder's frame buffers; the frame of a result is
// owned by the decoder and valid until the next call. Threads: one thread at a time.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "ImporterAV/classes/AVHandles.h"
#include "ImporterAV/classes/Demuxer.h"
#include "ImporterAV/classes/FrameBufferPool.h"

extern "C" {
#include <libavutil/rational.h>
}

struct AVStream;

namespace reelkeep {

class FrameDecoder {
  public:
    static constexpr int kMaxPacketsPerFrame = 50000;
    static constexpr int kMaxFramesForward = 10000;
    // 8192 x 8192: an 8K frame with room to spare; a larger one is taken for garbage.
    static constexpr std::int64_t kMaxPixels = std::int64_t{8192} * 8192;

    enum class Status { Frame, NoFrame, TimedOut };
    struct Result {
        Status status = Status::NoFrame;
        const AVFrame* frame = nullptr;  // with Status::Frame
        double seconds = 0.0;            // the frame's time from the asset's start
        std::string error;               // why there is no frame
    };

    // How much smaller than the frame the picture made of it is: what the deblocking filter's
    // work can be skipped for. Reduced (half the size or less in a direction): a key frame
    // decoded alone skips it (no other frame is decoded from it). Cell (a quarter or less in
    // both): forward passes skip it too; the drift of the frames decoded from unfiltered ones
    // stays invisible at that size (SSIM above 0.99 against an exact decode over a whole group
    // of pictures, for H.264 and HEVC), and HEVC decodes a fifth faster without it.
    enum class PictureScale { Full, Reduced, Cell };

    // A decoder for the video track trackID of demuxer, with threads decoding threads (frame
    // threads: worth it for long forward passes only), for pictures at that scale. Null when the
    // track is no video track, its picture is too large, or no decoder opens for its codec.
    static std::unique_ptr<FrameDecoder> open(std::unique_ptr<Demuxer> demuxer, int trackID,
                                              int threads, PictureScale scale);

    // The time of the key frame at or before seconds by the container's index (the first key
    // frame when seconds lie before it); none when the container has no index.
    static std::optional<double> keyFrameBefore(const Demuxer& demuxer, int trackID,
                                                double seconds);
    // The time of the first key frame at or after seconds by the container's index; none when
    // there is none or no index.
    static std::optional<double> keyFrameAfter(const Demuxer& demuxer, int trackID, double seconds);

    FrameDecoder(const FrameDecoder&) = delete;
    FrameDecoder& operator=(const FrameDecoder&) = delete;
    ~FrameDecoder();

    // The frame for seconds (from the asset's start) as described above, within timeLimit.
    // After Status::TimedOut the decoder answers no more frames.
    Result frameAt(double seconds, double tolerance, std::chrono::milliseconds timeLimit);

    const Demuxer& demuxer() const { return *demuxer_; }
    const AVStream& stream() const { return *stream_; }

  private:
    FrameDecoder(std::unique_ptr<Demuxer> demuxer, AVStream* stream,
                 std::unique_ptr<FrameBufferPool> buffers, AVCodecContextPtr codec,
                 bool cheapKeyFrames, bool cheapForward);

    std::int64_t streamTime(double seconds) const;
    double secondsOf(std::int64_t streamTime) const;
    // Flushes the decoder and forgets the forward pass.
    void restart();
    Result answer(const AVFrame& frame, std::int64_t pts);
    Result failed(std::string why);
    // Reads on to the next key frame of the track into packet_; false at the end or the bounds.
    bool readKeyFrame(int& packets);
    // Whether the index names a key frame at or before target whose bytes lie past the end of
    // the file (a cut file): that frame is missing, not to be looked for elsewhere.
    bool keyFrameCutOff(std::int64_t target) const;
    void seekToStart();
    Result decodeKeyFrame(AVPacket& packet);
    Result decodeForward(std::int64_t target, int& packets);

    // Constant after construction.
    std::unique_ptr<Demuxer> demuxer_;
    AVStream* stream_;                          // owned by the demuxer
    std::unique_ptr<FrameBufferPool> buffers_;  // the codec's frames; outlives codec_
    AVCodecContextPtr codec_;
    const bool cheapKeyFrames_;  // key frames decoded alone skip the loop filter
    const bool cheapForward_;    // so do forward passes
    std::int64_t origin_ = 0;    // the asset's start in the stream's time base
    AVRational frameDuration_;   // in seconds, for packets without times

    AVPacketPtr packet_;
    AVFramePtr frame_;  // the frame being received
    AVFramePtr last_;   // the latest frame decoded: the answer, or the fallback at the end
    // The forward pass in progress: the key frame it began at (by the index), and the time of
    // the latest frame it gave.
    bool forward_ = false;
    std::optional<std::int64_t> passKey_;
    std::int64_t passPosition_ = 0;
    int framesForward_ = 0;
    // With packets without times, the pass began at the track's first frame and counts frames.
    bool counting_ = false;
    std::int64_t framesCounted_ = 0;
    // The last frame of the track, once a pass has reached the end: later times past it are
    // answered with it at once.
    AVFramePtr final_;
    std::int64_t finalPts_ = 0;
    bool spent_ = false;
};

}  // namespace reelkeep
