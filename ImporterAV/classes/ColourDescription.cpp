/*
 * Turns libav's colour codes and side data into one description, then answers what a converter or
 * tone mapper asks of it. ofStream builds the description from the container's parameters, and
 * withFrame returns a copy in which a frame's stated values replace the stream's. Both pass codes
 * through the same filter, so 2 means "not stated" wherever the later questions test for it.
 * dynamic settles the transfer first; wideGamut and effectiveMatrix build on its answer when
 * primaries or matrix are missing.
 */
#include "ImporterAV/classes/ColourDescription.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dovi_meta.h>
#include <libavutil/frame.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/pixdesc.h>
}

#include "ImporterAV/classes/RawEnumValue.h"

namespace reelkeep {

namespace {

// A code within 1 ... limit - 1 other than "unspecified" (2) and the reserved 3; else none.
int stated(int code, int limit) {
    // The limit is libavutil's exclusive _NB count. Code 0 also becomes 2, although among matrices
    // 0 is RGB, so callers test for RGB separately.
    return code > 0 && code < limit && code != 2 && code != 3 ? code : 2;
}

double rationalValue(AVRational value) {
    // A zero denominator or a negative value gives 0, which peakLuminance reads as "not stated".
    return value.den > 0 && value.num >= 0 ? av_q2d(value) : 0.0;
}

void readMastering(const AVMasteringDisplayMetadata& mastering, ColourDescription& into) {
    // Without has_luminance an earlier peak stays; with it, even an unusable value replaces that
    // peak, by 0.
    if (mastering.has_luminance) into.masteringPeak = rationalValue(mastering.max_luminance);
}

void readLightLevel(const AVContentLightMetadata& light, ColourDescription& into) {
    into.maxContentLight = light.MaxCLL;
}

// libavutil's transfer codes: PQ (SMPTE ST 2084) and HLG (ARIB STD-B67).
constexpr int kTransferPQ = AVCOL_TRC_SMPTE2084;
constexpr int kTransferHLG = AVCOL_TRC_ARIB_STD_B67;

}  // namespace

ColourDescription ColourDescription::ofStream(const AVStream& stream) {
    ColourDescription colour;
    const AVCodecParameters& parameters = *stream.codecpar;
    colour.primaries = stated(rawValue(parameters.color_primaries), AVCOL_PRI_NB);
    colour.transfer = stated(rawValue(parameters.color_trc), AVCOL_TRC_NB);
    colour.matrix = stated(rawValue(parameters.color_space), AVCOL_SPC_NB);
    // Restores the RGB code that stated() has just turned into 2, so it must follow that
    // assignment.
    if (rawValue(parameters.color_space) == AVCOL_SPC_RGB) colour.matrix = AVCOL_SPC_RGB;
    const int range = rawValue(parameters.color_range);
    colour.range = range == AVCOL_RANGE_MPEG || range == AVCOL_RANGE_JPEG ? range : 0;
    // The raw sample depth wins over the pixel format's first component; with neither known, the
    // default of 8 stays.
    if (parameters.bits_per_raw_sample > 0)
        colour.bitDepth = parameters.bits_per_raw_sample;
    else if (const AVPixFmtDescriptor* format =
                 av_pix_fmt_desc_get(static_cast<AVPixelFormat>(parameters.format)))
        colour.bitDepth = format->comp[0].depth;
    // The size checks come before each cast, so an entry too short for its struct is skipped. Of
    // several entries of one type, the last wins.
    for (int i = 0; i < stream.nb_side_data; ++i) {
        const AVPacketSideData& side = stream.side_data[i];
        if (side.type == AV_PKT_DATA_MASTERING_DISPLAY_METADATA &&
            side.size >= sizeof(AVMasteringDisplayMetadata))
            readMastering(*reinterpret_cast<const AVMasteringDisplayMetadata*>(side.data), colour);
        else if (side.type == AV_PKT_DATA_CONTENT_LIGHT_LEVEL &&
                 side.size >= sizeof(AVContentLightMetadata))
            readLightLevel(*reinterpret_cast<const AVContentLightMetadata*>(side.data), colour);
        else if (side.type == AV_PKT_DATA_DOVI_CONF &&
                 side.size >= sizeof(AVDOVIDecoderConfigurationRecord)) {
            const auto& record =
                *reinterpret_cast<const AVDOVIDecoderConfigurationRecord*>(side.data);
            colour.doviProfile = record.dv_profile;
            colour.doviCompatibility = record.dv_bl_signal_compatibility_id;
        }
    }
    return colour;
}

ColourDescription ColourDescription::withFrame(const AVFrame& frame) const {
    // Starts from the stream's values, so whatever the frame leaves unspecified survives. Bit
    // depth and the Dolby Vision fields are never changed here.
    ColourDescription colour = *this;
    if (const int primaries = stated(rawValue(frame.color_primaries), AVCOL_PRI_NB); primaries != 2)
        colour.primaries = primaries;
    if (const int transfer = stated(rawValue(frame.color_trc), AVCOL_TRC_NB); transfer != 2)
        colour.transfer = transfer;
    if (const int matrix = stated(rawValue(frame.colorspace), AVCOL_SPC_NB); matrix != 2)
        colour.matrix = matrix;
    if (rawValue(frame.colorspace) == AVCOL_SPC_RGB) colour.matrix = AVCOL_SPC_RGB;
    if (const int range = rawValue(frame.color_range);
        range == AVCOL_RANGE_MPEG || range == AVCOL_RANGE_JPEG)
        colour.range = range;
    if (const AVFrameSideData* side =
            av_frame_get_side_data(&frame, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA);
        side && side->size >= sizeof(AVMasteringDisplayMetadata))
        readMastering(*reinterpret_cast<const AVMasteringDisplayMetadata*>(side->data), colour);
    if (const AVFrameSideData* side =
            av_frame_get_side_data(&frame, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL);
        side && side->size >= sizeof(AVContentLightMetadata))
        readLightLevel(*reinterpret_cast<const AVContentLightMetadata*>(side->data), colour);
    return colour;
}

ColourDescription::Dynamic ColourDescription::dynamic() const {
    if (transfer == kTransferPQ) return Dynamic::PQ;
    if (transfer == kTransferHLG) return Dynamic::HLG;
    // A stated transfer outranks the configuration record. With none stated, profile 8 with
    // compatibility 4 gives HLG, and with 2 falls through to SDR.
    if (transfer == 2 && doviProfile > 0) {
        // Profile 8's base layer is HDR10 (1), SDR (2) or HLG (4); profile 5 has none that
        // another decoder can show, and its picture is nearest to PQ.
        if (doviProfile == 5 || doviCompatibility == 1) return Dynamic::PQ;
        if (doviCompatibility == 4) return Dynamic::HLG;
    }
    return Dynamic::SDR;
}

bool ColourDescription::wideGamut() const {
    if (primaries == AVCOL_PRI_BT2020) return true;
    // Stated primaries are believed even beside an HDR transfer: BT.709 primaries with PQ are not
    // wide.
    return primaries == 2 && dynamic() != Dynamic::SDR;
}

int ColourDescription::effectiveMatrix(int height) const {
    // RGB is treated here like an unspecified matrix, so the result is never RGB.
    if (matrix != 2 && matrix != AVCOL_SPC_RGB) return matrix;
    if (dynamic() != Dynamic::SDR || primaries == AVCOL_PRI_BT2020) return AVCOL_SPC_BT2020_NCL;
    return height >= 720 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
}

double ColourDescription::peakLuminance() const {
    constexpr double kAssumedPeak = 1000.0;
    // The mastering peak wins even when the content's is higher: 1000 with a MaxCLL of 4000 gives
    // 1000. A lone MaxCLL of 50 is raised to 100.
    double peak = masteringPeak > 0 ? masteringPeak : maxContentLight;
    if (!(peak > 0)) peak = kAssumedPeak;
    return std::clamp(peak, 100.0, 10000.0);
}

}  // namespace reelkeep
