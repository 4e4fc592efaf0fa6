// AVURLAsset: a media file opened by path, and the answers the importers ask of it: its tracks
// by media type and its duration.
//
// Opening always gives an asset. A missing file, one that is no regular file, or one that
// libavformat cannot read gives an asset whose answers are empty: no tracks, and an
// indefinite duration (timescale 0, so 0 seconds). Everything is read when the asset is made;
// its questions are then answered at once, on the calling thread.
//
// The duration is measured from the last packets of the file where the container states no
// running time (a WebM recorded live) and, with preferPreciseDurationAndTiming, where it can
// only estimate it from its bit rate (MPEG audio, elementary streams); otherwise the
// container's own figure stands. The first video track's natural size is the one its stream's
// own header gives (what a player shows) where that differs from the container's.
//
// Ownership: shares its file with the demuxers and frame generators made from it; hand it
// around as std::shared_ptr. Threads: the questions are safe from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ImporterAV/classes/AVAssetTrack.h"
#include "ImporterAV/classes/CMTime.h"
#include "ImporterAV/classes/MediaType.h"

namespace reelkeep {

class Demuxer;
class MediaFile;

class AVURLAsset {
  public:
    struct Options {
        bool preferPreciseDurationAndTiming = false;
    };

    // The asset of the file at path (a file-system path, not a URL text).
    static std::shared_ptr<AVURLAsset> initWithURL(const std::string& path, Options options);
    static std::shared_ptr<AVURLAsset> initWithURL(const std::string& path) {
        return initWithURL(path, Options());
    }

    AVURLAsset(const AVURLAsset&) = delete;
    AVURLAsset& operator=(const AVURLAsset&) = delete;
    ~AVURLAsset();

    const std::string& path() const { return path_; }
    // The tracks of that type in container order; empty when there are none.
    std::vector<AVAssetTrack> tracksWithMediaType(MediaType mediaType) const;
    // The running time, in microseconds (timescale 1,000,000); indefinite when unknown.
    CMTime duration() const { return duration_; }

  private:
    friend class AVAssetImageGenerator;

    AVURLAsset(std::string path, Options options);
    void read();

    // A demuxer on the asset's file: the one the asset was read with, the first time it is
    // asked for, a newly opened one afterwards; null when the file cannot be read. Any thread.
    std::unique_ptr<Demuxer> makeDemuxer();

    // Constant after construction.
    const std::string path_;
    const Options options_;
    std::shared_ptr<MediaFile> file_;
    std::vector<AVAssetTrack> tracks_;
    CMTime duration_;

    // Guarded by mutex_.
    std::mutex mutex_;
    std::unique_ptr<Demuxer> demuxer_;
};

}  // namespace reelkeep
