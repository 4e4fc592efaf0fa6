// AudioStreamBasicDescription: what an audio track's samples are, as the media layer describes
// them: the four-character format id (mFormatID, its four bytes most significant first) and
// the stream's rate, channels and sample size where the container or codec tells them (0
// where not).
//
// A plain value; any thread.
#pragma once

#include <cstdint>

namespace reelkeep {

struct AudioStreamBasicDescription {
    double mSampleRate = 0.0;
    std::uint32_t mFormatID = 0;
    std::uint32_t mFormatFlags = 0;
    std::uint32_t mBytesPerPacket = 0;
    std::uint32_t mFramesPerPacket = 0;
    std::uint32_t mBytesPerFrame = 0;
    std::uint32_t mChannelsPerFrame = 0;
    std::uint32_t mBitsPerChannel = 0;
};

}  // namespace reelkeep
