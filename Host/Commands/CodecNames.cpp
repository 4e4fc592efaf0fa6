#include "Host/Commands/CodecNames.h"

#include <algorithm>
#include <array>

namespace reelkeep {

namespace {

struct Known {
    std::string_view shortName;
    // ffprobe's and libavcodec's identifier of the codec, matched whole.
    std::array<std::string_view, 3> identifiers;
    // Parts of the long names, matched anywhere; earlier entries win, so the more particular
    // come first ("E-AC-3" before "AC-3").
    std::array<std::string_view, 3> parts;
};

constexpr Known kKnown[] = {
    {"H.264", {"h264", "avc1"}, {"h.264", "mpeg-4 avc"}},
    {"HEVC", {"hevc", "h265", "hvc1"}, {"h.265", "hevc"}},
    {"AV1", {"av1"}, {" av1", "av1 "}},
    {"VP9", {"vp9"}, {"vp9"}},
    {"VP8", {"vp8"}, {"vp8"}},
    {"ProRes", {"prores"}, {"prores"}},
    {"MPEG-4", {"mpeg4"}, {"mpeg-4 part 2", "mpeg-4 video"}},
    {"MPEG-2", {"mpeg2video"}, {"mpeg-2 video"}},
    {"MPEG-1", {"mpeg1video"}, {"mpeg-1 video"}},
    {"MJPEG", {"mjpeg"}, {"motion jpeg"}},
    {"DV", {"dvvideo"}, {"dv (digital video)"}},
    {"Theora", {"theora"}, {"theora"}},
    {"H.263", {"h263"}, {"h.263"}},
    {"WMV", {"wmv1", "wmv2", "wmv3"}, {"windows media video"}},
    {"VC-1", {"vc1"}, {"vc-1", "smpte vc-1"}},
    {"FFV1", {"ffv1"}, {"ffmpeg video codec #1"}},
    {"DNxHD", {"dnxhd"}, {"dnxhd", "dnxhr"}},
    {"E-AC-3", {"eac3"}, {"e-ac-3"}},
    {"AC-3", {"ac3"}, {"ac-3"}},
    {"AAC", {"aac"}, {"aac"}},
    {"MP3", {"mp3"}, {"layer 3", "layer iii"}},
    {"MP2", {"mp2"}, {"layer 2", "layer ii"}},
    {"Opus", {"opus"}, {"opus"}},
    {"Vorbis", {"vorbis"}, {"vorbis"}},
    {"FLAC", {"flac"}, {"free lossless audio"}},
    {"ALAC", {"alac"}, {"apple lossless"}},
    {"TrueHD", {"truehd"}, {"truehd"}},
    {"DTS", {"dts", "dca"}, {"dts coherent", "(dts"}},
    {"AMR", {"amr_nb", "amr_wb"}, {"amr narrow", "amr wide", "adaptive multi-rate"}},
    {"ADPCM", {}, {"adpcm"}},
    {"PCM", {"lpcm"}, {"pcm"}},
    {"WMA", {"wmav1", "wmav2", "wmapro"}, {"windows media audio"}},
};

std::string lower(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return result;
}

}  // namespace

std::string CodecNames::shortName(std::string_view codec) {
    if (codec.empty() || codec == "None") return "";
    const std::string folded = lower(codec);
    // ffprobe's short names of PCM ("pcm_s16le") are PCM too.
    if (folded.rfind("pcm_", 0) == 0) return "PCM";
    for (const Known& known : kKnown)
        if (std::find(known.identifiers.begin(), known.identifiers.end(), folded) !=
            known.identifiers.end())
            return std::string(known.shortName);
    // Padded with blanks, so that a part at either end of a name matches as in the middle.
    const std::string padded = " " + folded + " ";
    for (const Known& known : kKnown)
        for (const std::string_view part : known.parts)
            if (!part.empty() && padded.find(part) != std::string::npos)
                return std::string(known.shortName);
    std::size_t end = codec.size();
    for (const std::string_view separator : {" (", " / ", ", "})
        end = std::min(end, codec.find(separator));
    return std::string(codec.substr(0, end));
}

}  // namespace reelkeep
