// DuplicateFinder: groups the elements that show the same video: fingerprints that match
// (VideoFingerprint::compare), or the same content hash (exact copies). A group holds every
// element linked to another of it by either, so a copy and a re-encode of one original are one
// group.
//
// Not every pair is compared: an index on the cell hashes finds the candidates. Each comparable
// cell is filed under its time (one of 64 slots) and each of its four 16-bit quarters; two
// elements are candidates when they share a quarter in the same or a neighbouring slot. Two
// cells within 3 bits always share a quarter, and a match needs several agreeing cells, so a
// true pair is missed only when every agreeing cell differs in all four quarters. A quarter
// filed by more than kCrowdedBucket elements at one time (a logo, a title card that thousands
// of videos share) tells nothing and is left out; their other cells still meet.
//
// Stateless; any thread. It searches the four quarters on threads of its own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "Host/Duplicates/VideoFingerprint.h"

namespace reelkeep {

class DuplicateFinder {
  public:
    static constexpr std::size_t kCrowdedBucket = 4096;

    struct Entry {
        std::optional<VideoFingerprint> fingerprint;  // none: not made (no storyboard)
        std::string contentHash;                      // empty: none
    };
    struct Result {
        // Indexes into the entries, each group in ascending order, the groups by their first.
        std::vector<std::vector<std::size_t>> groups;
        // Entries with a fingerprint too sparse to compare (fewer comparable cells than
        // Thresholds::leastCells), in ascending order.
        std::vector<std::size_t> notCompared;
        // Candidate pairs the index gave (a pair met in several places counted each time), and
        // how many pairs matched.
        std::size_t candidates = 0;
        std::size_t matches = 0;
    };

    static Result find(const std::vector<Entry>& entries,
                       const VideoFingerprint::Thresholds& thresholds = {});
};

}  // namespace reelkeep
