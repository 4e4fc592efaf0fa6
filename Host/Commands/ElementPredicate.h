// ElementPredicate: the --where PREDICATE of the commands, over the elements of a library:
// fields named by their names (in backquotes when a name is no plain word: `Shot on`), turned
// into the fields' identifiers that the library's predicates hold, and back to names for showing;
// parse errors in the words of the person who typed it, and keys that are neither an element's
// (ElementView::keys) nor a field's refused. ElementView::filter then chooses the elements.
//
// Threads: stateless; the thread that uses the library.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Host/Status.h"

namespace reelkeep {

namespace platform {
class Predicate;
}
class MediaElement;
class MediaLibrary;

class ElementPredicate {
  public:
    using PredicatePtr = std::shared_ptr<const platform::Predicate>;

    // Reads a predicate as a user types it into *predicate. Invalid (with the place, what could
    // stand there and what did) when it does not parse or names an unknown key; not found for a
    // backquoted name that is no field.
    static Status parse(const MediaLibrary& library, const std::string& format,
                        PredicatePtr* predicate);
    // The predicate's text with the fields by their names, as parse reads it back.
    static std::string shown(const MediaLibrary& library, const PredicatePtr& predicate);
};

}  // namespace reelkeep
