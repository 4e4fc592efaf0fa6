// ElementFinder: the element a user names on the command line, by its identifier or else by
// the file name (with or without its extension) of exactly one element of the catalogue.
//
// Threads: stateless; called on the thread that uses the library.
#pragma once

#include <memory>
#include <string>

#include "Host/Status.h"

namespace reelkeep {

class MediaElement;
class MediaLibrary;

class ElementFinder {
  public:
    // Sets *found to the element named. Not found when nothing has that identifier or name;
    // invalid, listing their identifiers, when the name fits several elements.
    static Status find(const MediaLibrary& library, const std::string& name,
                       std::shared_ptr<MediaElement>* found);
};

}  // namespace reelkeep
