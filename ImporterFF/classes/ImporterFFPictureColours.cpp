/*
 * Turns ffprobe's description of a video stream into the ffmpeg -vf chain that renders one of its
 * frames as an SDR JPEG. The output of a run with ffprobeArguments goes through ofFFprobeOutput
 * into plain fields, where an unstated value is an empty string or 0. From those fields dynamic
 * and wideGamut classify the source, and filterChain then chooses between a plain scale and a
 * conversion through linear light. The caller passes in a FilterSupport, so optional filters enter
 * the chain only when it reports them.
 */
#include "ImporterFF/classes/ImporterFFPictureColours.h"

#include <charconv>
#include <functional>
#include <map>

namespace reelkeep {

namespace {

// Dropping a trailing carriage return lets output with CRLF line ends give the same values as
// output with LF.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    return text;
}

// Reads the leading digits and ignores what follows them. Empty, non-numeric or overflowing text
// gives 0, which the integer fields use for unstated.
int integerOf(std::string_view text) {
    int value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() ? value : 0;
}

// ofFFprobeOutput turns these placeholder words into empty strings, so later code needs to test
// only for empty.
bool stated(std::string_view value) {
    return !value.empty() && value != "unknown" && value != "unspecified" && value != "N/A" &&
           value != "reserved";
}

// The scale filter's name of a matrix that ffprobe names.
std::string scaleMatrix(const std::string& matrix, int height) {
    if (matrix == "bt709") return "bt709";
    if (matrix == "smpte170m") return "smpte170m";
    if (matrix == "bt470bg") return "bt470";
    if (matrix == "fcc") return "fcc";
    if (matrix == "smpte240m") return "smpte240m";
    if (matrix == "bt2020nc" || matrix == "bt2020c") return "bt2020";
    // Any other name, including gbr and an empty one, is decided by size: 1080 lines give bt709,
    // 576 give bt601, and so does an unknown height of 0.
    return height >= 720 ? "bt709" : "bt601";
}

// Filters whose names and options are ours, as ffmpeg's -filters lists them.
bool listed(std::string_view list, std::string_view filter) {
    // Lines like " TS. zscale            V->V       Apply resizing, ...".
    for (std::size_t at = list.find(filter); at != std::string_view::npos;
         at = list.find(filter, at + 1)) {
        // The name must stand alone between spaces: tonemap_opencl does not count as tonemap,
        // because an underscore follows the match.
        const bool before = at > 0 && list[at - 1] == ' ';
        const std::size_t end = at + filter.size();
        const bool after = end < list.size() && list[end] == ' ';
        if (before && after) return true;
    }
    return false;
}

}  // namespace

const std::vector<std::string>& ImporterFFPictureColours::ffprobeArguments() {
    // noprint_wrappers leaves out the section header lines, so that bare key=value lines remain. A
    // key that ofFFprobeOutput looks up has to be requested here, or its field stays unstated.
    static const std::vector<std::string> arguments = {
        "-v",
        "quiet",
        "-select_streams",
        "v:0",
        "-show_entries",
        "stream=height,color_range,color_space,color_transfer,color_primaries,field_order:"
        "stream_side_data=dv_profile,dv_bl_signal_compatibility_id",
        "-of",
        "default=noprint_wrappers=1"};
    return arguments;
}

ImporterFFPictureColours ImporterFFPictureColours::ofFFprobeOutput(std::string_view text) {
    ImporterFFPictureColours colours;
    std::map<std::string, std::string, std::less<>> seen;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        // A transport stream lists its streams twice (under its program, then alone): the
        // first value of each key counts.
        seen.emplace(std::string(line.substr(0, equals)), std::string(line.substr(equals + 1)));
    }
    // If the first value kept for a key is a placeholder such as unknown, the field reads as empty
    // even when a later line stated a real value.
    const auto value = [&](std::string_view key) {
        const auto found = seen.find(key);
        return found != seen.end() && stated(found->second) ? found->second : std::string();
    };
    colours.matrix = value("color_space");
    colours.transfer = value("color_transfer");
    colours.primaries = value("color_primaries");
    colours.range = value("color_range");
    colours.fieldOrder = value("field_order");
    colours.height = integerOf(value("height"));
    colours.doviProfile = integerOf(value("dv_profile"));
    colours.doviCompatibility = integerOf(value("dv_bl_signal_compatibility_id"));
    return colours;
}

ImporterFFPictureColours::FilterSupport ImporterFFPictureColours::FilterSupport::ofFilterList(
    std::string_view text) {
    FilterSupport support;
    // The mapped branch of filterChain names both filters, so one without the other counts as no
    // support.
    support.toneMapping = listed(text, "zscale") && listed(text, "tonemap");
    support.deinterlacing = listed(text, "bwdif");
    return support;
}

// A stated transfer decides alone; the Dolby Vision fields matter only when it is empty.
// Compatibility 4 without a transfer gives HLG, but with a transfer of bt709 the result is SDR.
ImporterFFPictureColours::Dynamic ImporterFFPictureColours::dynamic() const {
    if (transfer == "smpte2084") return Dynamic::PQ;
    if (transfer == "arib-std-b67") return Dynamic::HLG;
    if (transfer.empty() && doviProfile > 0) {
        // Profile 8's base layer is HDR10 (1), SDR (2) or HLG (4); profile 5 has none that
        // another decoder can show, and its picture is nearest to PQ.
        if (doviProfile == 5 || doviCompatibility == 1) return Dynamic::PQ;
        if (doviCompatibility == 4) return Dynamic::HLG;
    }
    return Dynamic::SDR;
}

// HDR with unstated primaries is taken as BT.2020. An SDR transfer with stated bt2020 primaries is
// wide gamut too, which is what sends such a source through the mapped branch.
bool ImporterFFPictureColours::wideGamut() const {
    return primaries == "bt2020" || (primaries.empty() && dynamic() != Dynamic::SDR);
}

std::string ImporterFFPictureColours::filterChain(const std::string& scale,
                                                  const std::string& after,
                                                  const FilterSupport& filters) const {
    std::string chain;
    // Deinterlacing has to precede the scale, which would otherwise blend lines of the two fields.
    // Every part added to the chain ends in a comma, so after must name at least one filter.
    if (filters.deinterlacing) chain += "bwdif=mode=send_frame:parity=auto:deint=interlaced,";
    const bool mapped = filters.toneMapping && (dynamic() != Dynamic::SDR || wideGamut());
    const std::string toJPEG = ":out_color_matrix=bt601:out_range=pc";
    if (!mapped) {
        chain += "scale=" + scale + ":in_color_matrix=" + scaleMatrix(matrix, height) +
                 ":in_range=" + (range == "pc" ? "pc" : "tv") + toJPEG + ",";
    } else {
        // zscale's names are ffprobe's, but for the transfer of SDR sources.
        const std::string inputTransfer = dynamic() == Dynamic::PQ    ? "smpte2084"
                                          : dynamic() == Dynamic::HLG ? "arib-std-b67"
                                                                      : "bt709";
        // The input matrix is always spelled out for zscale; a missing one, or gbr, is replaced by
        // bt2020nc.
        const std::string inputMatrix =
            matrix.empty() || matrix == "gbr" ? std::string("bt2020nc") : matrix;
        const std::string inputPrimaries = primaries.empty() ? std::string("bt2020") : primaries;
        chain += "scale=" + scale + ",zscale=tin=" + inputTransfer + ":min=" + inputMatrix +
                 ":pin=" + inputPrimaries + ":rin=" + (range == "pc" ? "pc" : "tv") +
                 ":t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,";
        // Wide-gamut SDR needs only its primaries converted, so it skips the tone curve and keeps
        // its brightness.
        if (dynamic() != Dynamic::SDR) chain += "tonemap=mobius:desat=0,";
        chain +=
            "zscale=t=bt709:m=bt709:r=tv,format=yuv420p,scale=in_color_matrix=bt709:"
            "in_range=tv" +
            toJPEG + ",";
    }
    return chain + after + ",format=yuvj420p";
}

}  // namespace reelkeep
