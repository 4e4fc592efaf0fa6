// CatalogueFingerprinter: makes what finding duplicates needs and the catalogue lacks: the
// fingerprint of every element whose storyboard is stored but not yet fingerprinted, and the
// content hash (the element's checksum) of every present file that has none. Also the one
// fingerprint of a storyboard that has just arrived.
//
// The work goes in batches, each saved when done, so that a run that is stopped keeps what it
// made and the next goes on from there. Storyboards are read on the calling thread (the
// catalogue's) and fingerprinted, like files hashed, on helper threads that have ended when a
// batch returns.
//
// Threads: the catalogue's thread.
#pragma once

#include <cstddef>
#include <functional>
#include <span>

#include "Host/Status.h"

namespace reelkeep {

class Catalogue;
class MediaElement;

class CatalogueFingerprinter {
  public:
    // Elements made in one batch, between two saves.
    static constexpr std::size_t kBatch = 256;

    struct Counts {
        std::size_t fingerprints = 0;   // made
        std::size_t contentHashes = 0;  // made
    };

    // Makes what is missing for the elements of the main collection and saves after each batch.
    // A failed save ends it with that status; what was saved before stays. progress, when
    // given, hears the counts after each batch.
    static Status makeMissing(Catalogue& catalogue, Counts* counts,
                              const std::function<void(const Counts&)>& progress = {});

    // Sets the fingerprint of element from its storyboard as it arrived (empty: forgets it).
    // Not saved: the caller's next save writes it.
    static void storyboardArrived(Catalogue& catalogue, const MediaElement& element,
                                  std::span<const std::uint8_t> storyboard);
};

}  // namespace reelkeep
