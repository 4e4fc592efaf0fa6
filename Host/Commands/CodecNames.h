// CodecNames: the short name a table shows for a codec that the catalogue holds by its long
// name ("H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10" is "H.264", "AAC (Advanced Audio Coding)"
// and "MPEG-4 AAC" are "AAC"), whichever importer wrote it: libavcodec's long names, ffprobe's
// short ones ("h264") and the sound formats' names alike. A name it does not know is cut before
// its first explanation (" (", " / ", ", "). The catalogue keeps the long names.
//
// Threads: stateless; any thread.
#pragma once

#include <string>
#include <string_view>

namespace reelkeep {

class CodecNames {
  public:
    // The short name of a codec; "" for none ("", "None").
    static std::string shortName(std::string_view codec);
};

}  // namespace reelkeep
