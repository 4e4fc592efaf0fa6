// CMFormatDescription: the description of a track's samples: its media type, its extensions
// (the key "FormatName" holds the codec's long name as libavcodec gives it, the name that
// ffprobe prints as codec_long_name) and, for audio, its stream basic description.
//
// The audio format id is the four-character code the platform gives the codec: AAC by its
// profile ('aac ', 'aach' for HE-AAC, 'aacp' for HE-AAC v2, 'aacl', 'aace'), AC-3 'ac-3', the
// MPEG layers '.mp1' to '.mp3', linear PCM 'lpcm', ALAC 'alac', mu-law 'ulaw', A-law 'alaw', AMR
// 'samr', IMA 4:1 'ima4', the Microsoft ACM codes of IMA ADPCM and GSM 6.10, QDesign 'QDMC' and
// 'QDM2', MACE 'MAC3' and 'MAC6', QCELP 'Qclp', iLBC 'ilbc', TwinVQ 'twvq', SMPTE 302M 'aes3',
// and the platform's codes of a few others (E-AC-3, AMR-WB, GSM, FLAC, Opus); any other codec
// has the id 0.
//
// A plain value; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "ImporterAV/classes/AudioStreamBasicDescription.h"
#include "ImporterAV/classes/MediaType.h"

namespace reelkeep {

class CMFormatDescription {
  public:
    // The key of the codec's name among the extensions.
    static constexpr std::string_view kFormatName = "FormatName";

    using Extensions = std::map<std::string, std::string, std::less<>>;

    CMFormatDescription(MediaType mediaType, std::optional<Extensions> extensions,
                        std::optional<AudioStreamBasicDescription> audio)
        : mediaType_(mediaType), extensions_(std::move(extensions)), audio_(audio) {}

    MediaType mediaType() const { return mediaType_; }
    // The extensions dictionary; none when the codec is unknown to libavcodec.
    const std::optional<Extensions>& extensions() const { return extensions_; }
    // The stream basic description of an audio track; none for video.
    const std::optional<AudioStreamBasicDescription>& streamBasicDescription() const {
        return audio_;
    }

    // The audio format id of a codec by its libavcodec name ("aac", "pcm_mulaw") and, for AAC,
    // its profile as libavcodec numbers it (-99 when unknown): the mapping above.
    static std::uint32_t audioFormatIDForCodecName(std::string_view codecName, int profile);

  private:
    MediaType mediaType_;
    std::optional<Extensions> extensions_;
    std::optional<AudioStreamBasicDescription> audio_;
};

}  // namespace reelkeep
