/*
 * Pairs each chosen element with its fingerprint and content hash, lets DuplicateFinder group them
 * by position, and turns the positions back into elements. The Report filled by find carries
 * everything onward: print and collect only read its groups, so find has to succeed before either
 * is of use. Within a group the element to keep is settled first, because the notes on exact
 * copies are worked out relative to it. Copies are recorded by identifier, which print later turns
 * back into names.
 */
#include "Host/Commands/DuplicatesCommand.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "Host/Catalogue/Catalogue.h"
#include "Host/Catalogue/CatalogueFingerprinter.h"
#include "Host/Commands/ElementFacts.h"
#include "Host/Duplicates/ContentHash.h"
#include "Host/Duplicates/DuplicateFinder.h"
#include "Host/Pages/JSONText.h"
#include "Platform/Foundation/Dictionary.h"
#include "Shared/classes/MediaElement.h"
#include "Shared/classes/MediaLibrary.h"
#include "Shared/classes/MediaPlaylist.h"

namespace reelkeep {

using platform::Value;

namespace {

// A value that is not a string becomes "", so the callers below can treat a missing name, path or
// checksum as empty text.
std::string text(const Value& value) { return value.isString() ? value.stringValue() : ""; }

// Each side is raised to at least 0 before multiplying; otherwise two negative sides would give a
// positive area, -2 x -3 counting as 6 instead of 0.
std::int64_t pictureArea(const MediaElement& element) {
    return std::max<std::int64_t>(0, element.pixelsWide().longLongValue()) *
           std::max<std::int64_t>(0, element.pixelsHigh().longLongValue());
}

// Units are decimal, and the unit is picked before rounding: 1,500,000 bytes gives "1.5 MB",
// 2,340,000,000 gives "2.3 GB" and 45,000 gives "45 kB".
std::string sizeText(const Value& size) {
    const double bytes = size.doubleValue();
    char shown[32];
    if (bytes >= 1e9) {
        std::snprintf(shown, sizeof shown, "%.1f GB", bytes / 1e9);
    } else if (bytes >= 1e6) {
        std::snprintf(shown, sizeof shown, "%.1f MB", bytes / 1e6);
    } else {
        std::snprintf(shown, sizeof shown, "%.0f kB", bytes / 1e3);
    }
    return shown;
}

// ordered_json writes keys in the order they are first assigned, so the order of these lines is
// the order in the output. print appends its own two keys after them.
nlohmann::ordered_json elementJSON(MediaElement& element) {
    nlohmann::ordered_json json;
    json["identifier"] = text(element.identifier());
    json["name"] = text(element.name());
    json["path"] = text(element.path());
    json["duration"] = element.duration().doubleValue();
    json["pixelsWide"] = element.pixelsWide().longLongValue();
    json["pixelsHigh"] = element.pixelsHigh().longLongValue();
    json["size"] = element.size().longLongValue();
    return json;
}

}  // namespace

Status DuplicatesCommand::find(Catalogue& catalogue,
                               const std::function<bool(const ElementPtr&)>& chosen,
                               Report* report) {
    *report = {};
    CatalogueFingerprinter::Counts made;
    // This must come before fingerprints() is read below, so that the ones made here are found. On
    // failure the report has already been emptied, so no groups of an earlier run remain in it.
    if (Status status = CatalogueFingerprinter::makeMissing(catalogue, &made); !status)
        return status;
    const auto library = catalogue.library();
    std::vector<ElementPtr> elements;
    // A value that is not a MediaElement is skipped before chosen is called, so chosen never
    // receives null.
    for (const auto& [identifier, value] : *library->elements())
        if (auto element = value.objectAs<MediaElement>(); element && chosen(element))
            elements.push_back(element);
    // A stable order: by name, then path.
    std::sort(elements.begin(), elements.end(), [](const ElementPtr& a, const ElementPtr& b) {
        // The path decides only between equal names. Positions in this sorted list are what
        // DuplicateFinder's results refer to, so elements must not be reordered or filtered after
        // this point.
        return std::pair(text(a->name()), text(a->path())) <
               std::pair(text(b->name()), text(b->path()));
    });

    const auto fingerprints = catalogue.fingerprints();
    std::vector<DuplicateFinder::Entry> entries;
    entries.reserve(elements.size());
    // Every element gets an entry, even one with neither fingerprint nor hash, because entries[i]
    // has to describe elements[i].
    for (const auto& element : elements) {
        DuplicateFinder::Entry entry;
        if (const auto data = fingerprints.find(text(element->identifier()));
            data != fingerprints.end())
            entry.fingerprint = VideoFingerprint::fromData(data->second);
        // Tested after the lookup, so it counts an element with no stored data as well as one for
        // which fromData gave nothing.
        if (!entry.fingerprint) ++report->withoutFingerprint;
        const std::string hash = text(element->checksum());
        // A checksum of another form is left out. The empty contentHash then means "no hash" and
        // is never matched in the copy search below.
        if (ContentHash::isContentHash(hash)) entry.contentHash = hash;
        entries.push_back(std::move(entry));
    }
    report->compared = elements.size();
    const DuplicateFinder::Result found = DuplicateFinder::find(entries);
    for (const std::size_t i : found.notCompared) report->notCompared.push_back(elements[i]);
    for (const auto& members : found.groups) {
        std::vector<ElementPtr> group;
        for (const std::size_t i : members) group.push_back(elements[i]);
        Group out;
        out.keep = keeper(group);
        // The first member with each content hash, the one kept first.
        std::unordered_map<std::string, std::string> firstWithHash;
        // group and members run in parallel, so the place of the kept element in group leads to
        // its entry. With members {4, 7, 9} and elements[7] kept, keptAt is 1 and the hash comes
        // from entries[7].
        const auto keptAt = std::find(group.begin(), group.end(), out.keep) - group.begin();
        const std::string& keptHash = entries[members[keptAt]].contentHash;
        // Entering the kept element first makes every member with its hash a copy of it, even a
        // member that stands before it in the group.
        if (!keptHash.empty()) firstWithHash[keptHash] = text(out.keep->identifier());
        for (std::size_t k = 0; k < members.size(); ++k) {
            if (group[k] == out.keep) continue;
            const std::string& hash = entries[members[k]].contentHash;
            std::string copyOf;
            // Without this test all members lacking a hash would share the key "" and be told as
            // copies of one another.
            if (!hash.empty()) {
                // emplace leaves an existing entry alone and returns it. If K is kept with hash A
                // and P, Q, R follow with B, B, A, then P gets "", Q is a copy of P and R is a
                // copy of K.
                const auto [at, isNew] = firstWithHash.emplace(hash, text(group[k]->identifier()));
                if (!isNew) copyOf = at->second;
            }
            out.duplicates.emplace_back(group[k], copyOf);
        }
        report->groups.push_back(std::move(out));
    }
    return Status::ok();
}

// Goes through the members once, holding the best so far; an empty list gives null.
DuplicatesCommand::ElementPtr DuplicatesCommand::keeper(const std::vector<ElementPtr>& members) {
    ElementPtr best;
    for (const auto& element : members) {
        if (!best) {
            best = element;
            continue;
        }
        const auto key = [](const MediaElement& e) {
            // Larger picture, larger file, imported earlier (a smaller date wins).
            return std::tuple(pictureArea(e), e.size().longLongValue(),
                              -e.importedDate().dateValue());
        };
        // Tuples compare from left to right, so file size counts only at equal area: 1920 x 1080
        // (2,073,600) beats 1280 x 720 (921,600) even when its file is smaller. The strict
        // comparison leaves the earlier member in place on a full tie.
        if (key(*element) > key(*best)) best = element;
    }
    return best;
}

void DuplicatesCommand::print(const Report& report, bool json, std::ostream& out) {
    if (json) {
        nlohmann::ordered_json all;
        all["groups"] = nlohmann::ordered_json::array();
        for (const Group& group : report.groups) {
            nlohmann::ordered_json members = nlohmann::ordered_json::array();
            // The kept element goes first in the group's list and carries the same two extra keys
            // as the others, so a reader can treat all members alike.
            auto kept = elementJSON(*group.keep);
            kept["keep"] = true;
            kept["exactCopyOf"] = nullptr;
            members.push_back(kept);
            for (const auto& [element, copyOf] : group.duplicates) {
                auto member = elementJSON(*element);
                member["keep"] = false;
                member["exactCopyOf"] = copyOf.empty() ? nlohmann::ordered_json(nullptr)
                                                       : nlohmann::ordered_json(copyOf);
                members.push_back(member);
            }
            // Each inner pair begins with a string, so nlohmann builds an object with these two
            // keys rather than nested arrays.
            all["groups"].push_back(
                {{"keep", text(group.keep->identifier())}, {"elements", members}});
        }
        all["notCompared"] = nlohmann::ordered_json::array();
        for (const auto& element : report.notCompared)
            all["notCompared"].push_back(elementJSON(*element));
        all["withoutStoryboard"] = report.withoutFingerprint;
        out << JSONText::dump(all) << "\n";
        return;
    }
    // Kept elements are not counted: groups of 2, 2 and 3 members give 4 duplicates.
    std::size_t duplicates = 0;
    for (const Group& group : report.groups) duplicates += group.duplicates.size();
    out << report.groups.size() << (report.groups.size() == 1 ? " video" : " videos")
        << " kept more than once (" << duplicates
        << (duplicates == 1 ? " duplicate" : " duplicates") << "), among " << report.compared
        << (report.compared == 1 ? " element" : " elements") << "\n";
    auto line = [&](const char* mark, MediaElement& element, const std::string& note) {
        out << "  " << mark << "  " << text(element.name()) << "  " << element.resolution() << "  "
            << ElementFacts::runningTime(element.duration()) << "  " << sizeText(element.size())
            << "  " << text(element.path()) << (note.empty() ? "" : "  (" + note + ")") << "\n";
    };
    std::size_t number = 0;
    for (const Group& group : report.groups) {
        out << "\n" << ++number << ".\n";
        line("keep", *group.keep, "");
        for (const auto& [element, copyOf] : group.duplicates) {
            std::string note;
            if (!copyOf.empty()) {
                // find stores the identifier of the kept element or of another duplicate in the
                // same group, so both are searched for a name to show. The identifier itself stays
                // as the fallback.
                std::string name = copyOf;
                if (copyOf == text(group.keep->identifier())) name = text(group.keep->name());
                for (const auto& [other, unused] : group.duplicates)
                    if (text(other->identifier()) == copyOf) name = text(other->name());
                note = "an exact copy of " + name;
            }
            // The blank mark is as wide as "keep", which lines up the names.
            line("    ", *element, note);
        }
    }
    if (!report.notCompared.empty()) {
        out << "\nnot compared (fewer than 8 pictures that are not black or flat; exact copies are "
               "still found):\n";
        for (const auto& element : report.notCompared)
            out << "  " << text(element->name()) << "  " << text(element->path()) << "\n";
    }
    if (report.withoutFingerprint > 0)
        out << "\n"
            << report.withoutFingerprint
            << (report.withoutFingerprint == 1 ? " element has" : " elements have")
            << " no storyboard yet: compared by content only\n";
}

std::shared_ptr<MediaPlaylist> DuplicatesCommand::collect(Catalogue& catalogue,
                                                          const Report& report,
                                                          std::shared_ptr<MediaPlaylist> into,
                                                          const std::string& intoName) {
    const auto library = catalogue.library();
    // The playlist is created even when the report holds no groups, so the caller gets one back in
    // that case too.
    if (!into) into = library->createPlaylistWithName(Value(intoName), nullptr, {});
    // Kept elements are not added. The containsElement test means that collecting into the same
    // playlist again adds no element twice.
    for (const Group& group : report.groups)
        for (const auto& [element, copyOf] : group.duplicates)
            if (!into->containsElement(*element)) into->addElement(*element);
    // The mark is set whether or not anything was added; nothing in this method saves the
    // catalogue.
    catalogue.updateChangeCount(Document::ChangeType::NSChangeDone);
    return into;
}

}  // namespace reelkeep
