// ImporterFFPictureColours: what the FF importer's picture runs need to show a video's frames as
// an SDR display shows them: the colour description of its first video track (matrix, range,
// transfer, primaries, picture height, a Dolby Vision configuration record), read from one
// ffprobe run of the picture operation's own, and the ffmpeg filters that do the work:
//   - every picture: the frame's matrix and range (BT.709 from 720 lines up and BT.601 below
//     where the stream states none) told to the scaler, which makes the JPEG's full-range
//     BT.601 YCbCr (ffmpeg's own conversion ignores the source matrix);
//   - HDR (PQ, HLG): zscale to linear light (1.0 = 100 cd/m²), BT.2020 primaries to BT.709,
//     ffmpeg's tonemap with its Möbius operator (linear up to 30 % and a smooth roll-off to the
//     peak, which it takes from the frames' light-level side data, else 1000 cd/m²; no
//     desaturation), back to BT.709; wide-gamut SDR the same without the tone map;
//   - frames flagged interlaced: bwdif, one picture per frame; progressive ones pass untouched.
// The filters are used only where the ffmpeg in use has them (FilterSupport, which
// ImporterFFToolFilters remembers for each ffmpeg program); without zscale and tonemap the
// picture has its matrix and range right and its HDR colours plain.
//
// A value type; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace reelkeep {

class ImporterFFPictureColours {
  public:
    // The arguments of the ffprobe run whose output ofFFprobeOutput reads (the file follows).
    static const std::vector<std::string>& ffprobeArguments();
    // The description in ffprobe's "key=value" lines (the first video stream's; unknown values
    // count as unstated).
    static ImporterFFPictureColours ofFFprobeOutput(std::string_view text);

    // What the ffmpeg in use can do.
    struct FilterSupport {
        bool toneMapping = false;    // zscale and tonemap
        bool deinterlacing = false;  // bwdif
        // From the text of `ffmpeg -filters`.
        static FilterSupport ofFilterList(std::string_view text);
    };

    enum class Dynamic { SDR, PQ, HLG };
    Dynamic dynamic() const;
    bool wideGamut() const;

    // The -vf chain of one picture: bwdif for frames flagged interlaced, then scale (a scale
    // filter's own options, "w=...:h=...") with the source's matrix and range, then for HDR and
    // wide gamut the way to BT.709 SDR, then after (say "setsar=1"), then the JPEG's full-range
    // BT.601 format; each part only where the ffmpeg in use has its filters.
    std::string filterChain(const std::string& scale, const std::string& after,
                            const FilterSupport& filters) const;

    // ffprobe's names ("bt709", "smpte2084", "tv"); empty when the stream states none.
    std::string matrix;
    std::string transfer;
    std::string primaries;
    std::string range;
    std::string fieldOrder;
    int height = 0;
    int doviProfile = 0;
    int doviCompatibility = 0;
};

}  // namespace reelkeep
