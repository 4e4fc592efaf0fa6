// ImporterRequest: one RequestAssets: the elements to work on, in order, and what every
// operation of the request needs: the picture settings and the bookmark data of ffmpeg and
// ffprobe. The host and a forwarding AV importer make the request dictionary from it; the
// importers take a received one apart with it.
//
// The three settings are kept as the values sent (absent when missing), so that an importer
// hands on exactly what it was given.
//
// Threads: a plain value; any thread.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "ImporterFF/classes/ImporterImageMetrics.h"
#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/Value.h"

namespace reelkeep {

class MediaElement;

class ImporterRequest {
  public:
    std::vector<std::shared_ptr<MediaElement>> elements;
    platform::Value imageMetrics;  // a dictionary: ImporterImageMetrics::dictionary()
    platform::Value ffmpegBookmark;
    platform::Value ffprobeBookmark;

    // A host's request.
    static ImporterRequest make(std::vector<std::shared_ptr<MediaElement>> elements,
                                const ImporterImageMetrics& metrics, platform::Value ffmpegBookmark,
                                platform::Value ffprobeBookmark);
    // The request that hands one element on with the options dictionary of its own request.
    static ImporterRequest forwarding(const std::shared_ptr<MediaElement>& element,
                                      const platform::Dictionary& options);

    // The request dictionary, immutable: exactly the four keys.
    std::shared_ptr<platform::Dictionary> dictionary() const;
    // Its payload bytes; empty when it cannot be archived.
    platform::Bytes payload() const;
    // The request in a received dictionary; nothing when MediaElementObjects is not an array.
    // Entries of the array that are not elements are left out.
    static std::optional<ImporterRequest> fromDictionary(const platform::Dictionary& request);

    // The options dictionary handed to every operation of the request: its
    // MediaElementImageMetrics, MediaElementFFmpegBookmark and MediaElementFFprobeBookmark.
    std::shared_ptr<platform::Dictionary> options() const;
};

}  // namespace reelkeep
