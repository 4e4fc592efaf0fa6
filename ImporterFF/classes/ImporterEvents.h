// ImporterEvents: the suite's event protocol as both importers and the host speak it: the
// event codes, the keys of the request dictionary and of the picture settings, and the archived
// form of a request dictionary (a keyed archive whose root is the dictionary, MediaElement the
// one model class it may hold).
//
// Threads: stateless; any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "Platform/Events/FourCharCode.h"
#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/Value.h"

namespace reelkeep {

class ImporterEvents {
  public:
    // The one event class of the suite, and the five events.
    static constexpr platform::FourCharCode kEventClass = platform::fourCharCode("RLKP");
    static constexpr platform::FourCharCode kRequestAssets = platform::fourCharCode("aREQ");
    static constexpr platform::FourCharCode kRequestCancel = platform::fourCharCode("oCNL");
    static constexpr platform::FourCharCode kRequestMaxOps = platform::fourCharCode("oMAX");
    static constexpr platform::FourCharCode kImporterReady = platform::fourCharCode("iRDY");
    static constexpr platform::FourCharCode kDeliverAssets = platform::fourCharCode("aDEL");

    // Keys of the request dictionary.
    static constexpr std::string_view kImporterSignature = "ImporterSignature";
    static constexpr std::string_view kMediaElementObjects = "MediaElementObjects";
    static constexpr std::string_view kMediaElementObject = "MediaElementObject";
    static constexpr std::string_view kMediaElementThumbnailData = "MediaElementThumbnailData";
    static constexpr std::string_view kMediaElementStoryboardData = "MediaElementStoryboardData";
    static constexpr std::string_view kMediaElementImageMetrics = "MediaElementImageMetrics";
    static constexpr std::string_view kMediaElementFFmpegBookmark = "MediaElementFFmpegBookmark";
    static constexpr std::string_view kMediaElementFFprobeBookmark = "MediaElementFFprobeBookmark";
    static constexpr std::string_view kMediaLibraryIdentifier = "MediaLibraryIdentifier";
    static constexpr std::string_view kImporterMaximumOperations = "ImporterMaximumOperations";

    // Keys of MediaElementImageMetrics.
    static constexpr std::string_view kThumbnailPosition = "ThumbnailPosition";
    static constexpr std::string_view kStoryboardRows = "StoryboardRows";
    static constexpr std::string_view kStoryboardColumns = "StoryboardColumns";
    static constexpr std::string_view kStoryboardSize = "StoryboardSize";
    static constexpr std::string_view kPicturesAsDisplayed = "PicturesAsDisplayed";

    // The payload bytes of a request dictionary; empty when it cannot be archived.
    static platform::Bytes archiveRequest(const std::shared_ptr<platform::Dictionary>& request);
    // The request dictionary of a payload; null when the bytes are no keyed archive, hold a class
    // other than MediaElement, or their root is not a dictionary.
    static std::shared_ptr<platform::Dictionary> unarchiveRequest(const platform::Bytes& payload);

    // The payload of an ImporterReady of the importer signature.
    static platform::Bytes readyPayload(const std::string& signature);
    // The payload of a RequestMaxOps for count operations at once.
    static platform::Bytes maximumOperationsPayload(int count);

    // The options dictionary of a RequestAssets: its MediaElementImageMetrics,
    // MediaElementFFmpegBookmark and MediaElementFFprobeBookmark (those present).
    static std::shared_ptr<platform::Dictionary> optionsForRequest(
        const platform::Dictionary& request);
    // MediaElementImageMetrics of an options dictionary; null when absent or not a dictionary.
    static std::shared_ptr<platform::Dictionary> imageMetrics(const platform::Dictionary& options);
};

}  // namespace reelkeep
