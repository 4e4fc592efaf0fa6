/*
 * Turns a libavcodec codec name, and for AAC a profile, into the platform's four-character audio
 * format id. The name is looked up as a codec descriptor, a switch over its id picks the code, and
 * the AAC cases go on to aacFormatID. A result of 0 means there is no code to give: the name is
 * unknown, is not audio, or has no entry here.
 */
#include "ImporterAV/classes/CMFormatDescription.h"

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "Platform/Events/FourCharCode.h"

namespace reelkeep {

namespace {

using platform::fourCharCode;

// The Microsoft ACM codes in the platform's form: 'ms' and the 16-bit ACM number.
constexpr std::uint32_t kIMAADPCMACM = 0x6D730011;
constexpr std::uint32_t kGSM610ACM = 0x6D730031;

// An unknown profile ends in the default, as AAC-LC does, and gives the plain code. The trailing
// space there counts, since a code has four characters.
std::uint32_t aacFormatID(int profile) {
    switch (profile) {
        case FF_PROFILE_AAC_HE:
            return fourCharCode("aach");
        case FF_PROFILE_AAC_HE_V2:
            return fourCharCode("aacp");
        case FF_PROFILE_AAC_LD:
            return fourCharCode("aacl");
        case FF_PROFILE_AAC_ELD:
            return fourCharCode("aace");
        default:
            return fourCharCode("aac ");
    }
}

}  // namespace

std::uint32_t CMFormatDescription::audioFormatIDForCodecName(std::string_view codecName,
                                                             int profile) {
    // The C lookup needs a terminated string, which a string_view need not be, hence the copy. It
    // matches codec names, not decoder names: mp3 is found, mp3float is not.
    const AVCodecDescriptor* descriptor =
        avcodec_descriptor_get_by_name(std::string(codecName).c_str());
    if (!descriptor || descriptor->type != AVMEDIA_TYPE_AUDIO) return 0;
    const AVCodecID id = descriptor->id;
    switch (id) {
        // The ids of mu-law, A-law and, further down, S302M lie inside the PCM range tested by the
        // default, so their own cases keep them from becoming lpcm.
        case AV_CODEC_ID_PCM_MULAW:
            return fourCharCode("ulaw");
        case AV_CODEC_ID_PCM_ALAW:
            return fourCharCode("alaw");
        case AV_CODEC_ID_AAC:
        case AV_CODEC_ID_AAC_LATM:
            return aacFormatID(profile);
        case AV_CODEC_ID_AC3:
            return fourCharCode("ac-3");
        case AV_CODEC_ID_EAC3:
            return fourCharCode("ec-3");
        case AV_CODEC_ID_MP1:
            return fourCharCode(".mp1");
        case AV_CODEC_ID_MP2:
            return fourCharCode(".mp2");
        case AV_CODEC_ID_MP3:
            return fourCharCode(".mp3");
        case AV_CODEC_ID_ALAC:
            return fourCharCode("alac");
        case AV_CODEC_ID_AMR_NB:
            return fourCharCode("samr");
        case AV_CODEC_ID_AMR_WB:
            return fourCharCode("sawb");
        case AV_CODEC_ID_ADPCM_IMA_QT:
            return fourCharCode("ima4");
        // The WAV and QuickTime forms of IMA ADPCM lay out their blocks differently, so they carry
        // different codes.
        case AV_CODEC_ID_ADPCM_IMA_WAV:
            return kIMAADPCMACM;
        case AV_CODEC_ID_GSM_MS:
            return kGSM610ACM;
        case AV_CODEC_ID_GSM:
            return fourCharCode("agsm");
        case AV_CODEC_ID_QDMC:
            return fourCharCode("QDMC");
        case AV_CODEC_ID_QDM2:
            return fourCharCode("QDM2");
        case AV_CODEC_ID_MACE3:
            return fourCharCode("MAC3");
        case AV_CODEC_ID_MACE6:
            return fourCharCode("MAC6");
        case AV_CODEC_ID_QCELP:
            return fourCharCode("Qclp");
        case AV_CODEC_ID_ILBC:
            return fourCharCode("ilbc");
        case AV_CODEC_ID_TWINVQ:
            return fourCharCode("twvq");
        case AV_CODEC_ID_S302M:
            return fourCharCode("aes3");
        case AV_CODEC_ID_FLAC:
            return fourCharCode("flac");
        case AV_CODEC_ID_OPUS:
            return fourCharCode("opus");
        default:
            // libavcodec numbers its PCM codecs from the first audio id up to the first ADPCM
            // one; every other kind of uncompressed PCM is linear PCM.
            return id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_ADPCM_IMA_QT
                       ? fourCharCode("lpcm")
                       : 0;
    }
}

}  // namespace reelkeep
