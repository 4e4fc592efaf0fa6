/*
 * Resolves what the user typed to a single element: an identifier wins outright, and only without
 * one are all elements compared by file name and name. *found is set only on success; otherwise
 * the returned status carries the message to show.
 */
#include "Host/Commands/ElementFinder.h"

#include <set>
#include <vector>

#include "Platform/Foundation/PathUtilities.h"
#include "Shared/classes/MediaElement.h"
#include "Shared/classes/MediaLibrary.h"

namespace reelkeep {

namespace {

std::string text(const platform::Value& value) {
    return value.isString() ? value.stringValue() : "";
}

}  // namespace

Status ElementFinder::find(const MediaLibrary& library, const std::string& name,
                           std::shared_ptr<MediaElement>* found) {
    if (auto element = library.elementWithIdentifier(name)) {
        *found = element;
        return Status::ok();
    }
    std::vector<std::shared_ptr<MediaElement>> matches;
    // An identifier that turns up again in allElements is counted once, so a repeat does not make
    // the name ambiguous.
    std::set<std::string> seen;
    for (const auto& element : library.allElements()) {
        const std::string file = platform::PathUtilities::lastPathComponent(text(element->path()));
        // Either match is enough and both are exact: for /a/clip.mov named "clip", both "clip.mov"
        // and "clip" fit.
        if (file != name && text(element->name()) != name) continue;
        if (seen.insert(text(element->identifier())).second) matches.push_back(element);
    }
    if (matches.empty())
        return Status::notFound("no element is named '" + name +
                                "' (an identifier or a file name)");
    if (matches.size() > 1) {
        // Each line starts with an identifier, which the lookup at the top accepts on the next
        // try.
        std::string list;
        for (const auto& element : matches)
            list += "\n  " + text(element->identifier()) + "  " + text(element->path());
        return Status::invalid("'" + name + "' names " + std::to_string(matches.size()) +
                               " elements; name one by its identifier:" + list);
    }
    *found = matches.front();
    return Status::ok();
}

}  // namespace reelkeep
