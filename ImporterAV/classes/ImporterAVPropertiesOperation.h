// ImporterAVPropertiesOperation: the facts of one element's video file through the media
// layer: duration, picture size, frame rate and codec names, and size and dates from the file
// system. A file without a video track, or whose video codec has no name, sets the error flag,
// and the dispatcher then hands the element to the FF importer.
//
// Ownership: as every ImporterAVOperation; the asset lives for the length of main. Threads:
// runs on a queue worker; reports on it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ImporterAV/classes/ImporterAVOperation.h"

namespace reelkeep {

class ImporterAVPropertiesOperation : public ImporterAVOperation {
  public:
    static std::shared_ptr<ImporterAVPropertiesOperation> initWithDelegate(
        std::shared_ptr<ImporterAVOperationDelegate> delegate,
        std::shared_ptr<MediaElement> element, std::shared_ptr<platform::Dictionary> options);

    // The text the audio format name table gives a four-character format id: 32 ids, each with
    // its name ('ulaw' gives "μLaw 2:1", beginning with U+03BC); "Unknown" for every other id.
    static std::string audioFormatNameForID(std::uint32_t formatID);
    // The text without the characters outside U+0020 to U+007F.
    static std::string printableText(std::string_view text);
    // value / timescale, truncated toward zero to a 32-bit integer: 0 for a timescale of 0,
    // saturated at the type's bounds.
    static std::int32_t wholeSeconds(std::int64_t value, std::int32_t timescale);

  protected:
    void main() override;

  private:
    using ImporterAVOperation::ImporterAVOperation;
};

}  // namespace reelkeep
