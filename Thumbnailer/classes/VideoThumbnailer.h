// VideoThumbnailer: the thumbnail of one video file: the frame FrameChooser picks, as a player
// shows it (turned by the display matrix, at the sample aspect ratio, in the colours of an SDR
// display), its longer side scaled down to the size asked for and never up.
//
// Which frame answers a fraction of the running time: the key frame nearest it within
// kKeyFrameShare of the running time (decoded alone, without decoding on), else the frame
// decoded on to the time. Frames are decoded on one thread.
//
// Bounds, for files from anywhere: a track whose stored frame has more than kMaxFramePixels
// pixels is refused before anything is decoded or allocated for it (the decoder also refuses
// such a frame if the stream changes size later), and the work ends at the deadline given.
// Within the bound the peak resident memory of a run stays near 300 MB (release build,
// measured: an 8192 x 4320 H.264 key frame, and a 7680 x 4320 HEVC 10-bit one of an open group
// of pictures, for which libavcodec makes up the four frames it refers to).
//
// Ownership: owns nothing between calls. Threads: one call at a time per object.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "ImporterFF/classes/Image.h"

namespace reelkeep {

class VideoThumbnailer {
  public:
    using Clock = std::chrono::steady_clock;

    // 8192 x 4320, DCI 8K: every camera's frame (8K UHD, 8192 x 4096 VR) fits; a stated size
    // beyond it is refused, which keeps a run far below 512 MB whatever the pixel format.
    static constexpr std::int64_t kMaxFramePixels = std::int64_t{8192} * 4320;
    // How far from the time asked for a key frame may lie and still answer.
    static constexpr double kKeyFrameShare = 0.10;

    struct Thumbnail {
        Image picture;
        double seconds = 0.0;  // the running time of the file (0 when unknown)
        int frameWidth = 0;    // the frame's size as shown, before scaling
        int frameHeight = 0;
        double fraction = 0.0;  // where in the running time the picture was taken
    };

    // size: the longest side of the picture (0: the frame's own size); position: where to take
    // it, in place of the chooser's candidates.
    VideoThumbnailer(int size, std::optional<double> position) : size_(size), position_(position) {}

    // The thumbnail of the file at path; none, with why, when the file cannot be read, has no
    // video track, its frame is too large, or no frame could be decoded by the deadline.
    std::optional<Thumbnail> thumbnail(const std::string& path, Clock::time_point deadline,
                                       std::string* why = nullptr) const;

  private:
    int size_;
    std::optional<double> position_;
};

}  // namespace reelkeep
