// MediaType: the kinds of track the media layer tells apart. Attached pictures (cover art) are
// no video tracks; subtitle, data and other tracks are listed under no type.
#pragma once

namespace reelkeep {

enum class MediaType { Video, Audio };

}  // namespace reelkeep
