// CatalogueExport: the catalogue's pictures and index.json written into a folder, as
// `reelkeep export --out DIR` and `reelkeep import --out DIR` leave them: NAME.thumbnail.jpg and
// NAME.storyboard.jpg of every element that has them, and index.json with one entry per element
// (path, name, error flag, assets, facts, dates, tool, the names of its picture files or null).
//
// Every element of the catalogue but those in the trash, ordered by path; names as OutputNamer
// gives them in that order, so the same catalogue always gives the same files. Each file is
// replaced whole (OutputFolder). Files of earlier exports that this one does not write stay.
//
// Threads: the thread that uses the library.
#pragma once

#include <cstddef>
#include <string>

#include "Host/Status.h"

namespace reelkeep {

class MediaLibrary;

class CatalogueExport {
  public:
    struct Counts {
        std::size_t elements = 0;
        std::size_t pictures = 0;
    };
    // Writes the export of library into folder (made when missing); counts what it wrote.
    static Status write(MediaLibrary& library, const std::string& folder, Counts* counts = nullptr);
};

}  // namespace reelkeep
