// ElementPredicate: the --where PREDICATE of the commands, over the elements of a library:
// fields named by their names (in backquotes when a name is no plain word: `Shot on`), turned
// into the fields' identifiers that the library's predicates hold, and back to names for showing;
// parse errors in the words of the person who typed it; and the elements that match, read as the
// host tells them (status, fileExists and the displayed size, see ElementFacts).
//
// Threads: stateless; the thread that uses the library.
#pragma once

#include <memory>
#include <set>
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
    using Elements = std::vector<std::shared_ptr<MediaElement>>;

    // The keys an element answers itself; a field of such a name is reached by its identifier
    // only, so no field may take one.
    static const std::set<std::string, std::less<>>& elementKeys();

    // Reads a predicate as a user types it into *predicate. Invalid (with the place, what could
    // stand there and what did) when it does not parse; not found for a backquoted name that is
    // no field.
    static Status parse(const MediaLibrary& library, const std::string& format,
                        PredicatePtr* predicate);
    // The predicate's text with the fields by their names, as parse reads it back.
    static std::string shown(const MediaLibrary& library, const PredicatePtr& predicate);
    // The elements that match, in their order.
    static Elements matching(MediaLibrary& library, const Elements& elements,
                             const platform::Predicate& predicate);
};

}  // namespace reelkeep
