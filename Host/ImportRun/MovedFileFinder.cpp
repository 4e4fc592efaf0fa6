/*
 * Pairs library elements whose file can no longer be found with new files of the same content
 * hash, and repoints an element when the pairing is one to one. moveFound first gathers the
 * missing elements by hash, with the sizes those hashes state, then narrows the candidates by held
 * identity, size and finally hash, so that few files are read. The last pass moves or reports each
 * hash, and candidates that were not taken stay in the result.
 */
#include "Host/ImportRun/MovedFileFinder.h"

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <set>
#include <unordered_set>

#include "Host/Duplicates/ContentHash.h"
#include "Platform/Foundation/BookmarkData.h"
#include "Platform/Foundation/Dictionary.h"
#include "Shared/classes/Document.h"
#include "Shared/classes/MediaElement.h"
#include "Shared/classes/MediaLibrary.h"

namespace reelkeep {

using platform::Value;

namespace {

std::string text(const Value& value) { return value.isString() ? value.stringValue() : ""; }

// The size a content hash states ("ends-sha256:SIZE:HEX").
std::uint64_t sizeOf(const std::string& hash) {
    // The hash must have passed isContentHash. In "ends-sha256:1048576:ab12" the number starts
    // after the first colon and strtoull stops at the second, giving 1048576.
    const auto colon = hash.find(':');
    return std::strtoull(hash.c_str() + colon + 1, nullptr, 10);
}

struct IdentityHash {
    std::size_t operator()(const platform::BookmarkData::Identity& identity) const {
        return std::hash<std::uint64_t>()(identity.device) * 31 +
               std::hash<std::uint64_t>()(identity.inode);
    }
};

}  // namespace

MovedFileFinder::Result MovedFileFinder::moveFound(
    MediaLibrary& library, const std::vector<std::shared_ptr<MediaElement>>& candidates) {
    Result result;
    result.remaining = candidates;
    // The missing elements of the catalogue (not those in the trash) that have a content hash.
    std::map<std::string, std::vector<std::shared_ptr<MediaElement>>> missing;
    std::set<std::uint64_t> sizes;
    std::set<std::string> seen;
    for (const auto* dictionary : {&library.elements(), &library.error()}) {
        if (!*dictionary) continue;
        for (const auto& [identifier, value] : **dictionary) {
            const auto element = value.objectAs<MediaElement>();
            // An identifier found in both dictionaries counts once; listed twice under one hash,
            // it would look like two elements and block the move.
            if (!element || !seen.insert(identifier).second) continue;
            const std::string hash = text(element->checksum());
            struct stat info {};
            if (!ContentHash::isContentHash(hash) ||
                ::stat(text(element->path()).c_str(), &info) == 0)
                continue;
            missing[hash].push_back(element);
            sizes.insert(sizeOf(hash));
        }
    }
    if (missing.empty()) return result;

    std::unordered_set<platform::BookmarkData::Identity, IdentityHash> held;
    for (const auto& resource : library.allResources())
        if (resource) held.insert(*resource);
    // The new files that may be one of them: of a missing element's size, then of its content.
    std::map<std::string, std::vector<std::size_t>> byHash;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const auto resource = candidates[i]->resource();
        if (resource && held.contains(*resource)) continue;
        const std::string path = text(candidates[i]->path());
        struct stat info {};
        // stat and the size test are cheap, so they come before the hash, which has to read from
        // the file.
        if (::stat(path.c_str(), &info) != 0 ||
            !sizes.count(static_cast<std::uint64_t>(info.st_size)))
            continue;
        const std::string hash = ContentHash::ofFile(path);
        if (missing.count(hash)) byHash[hash].push_back(i);
    }

    std::set<std::size_t> taken;
    for (const auto& [hash, files] : byHash) {
        // Each hash here was found in missing above, so this lookup adds no entry.
        const auto& elements = missing[hash];
        if (elements.size() == 1 && files.size() == 1) {
            const auto& element = elements.front();
            const std::string to = text(candidates[files.front()]->path());
            // The old path is recorded before setPath replaces it.
            result.moves.push_back({element, text(element->path()), to});
            element->setPath(Value(to));
            element->setBookmark(MediaElement::bookmarkDataWithPath(to));
            taken.insert(files.front());
            continue;
        }
        // With two missing elements and one new file, say, the content cannot tell which element
        // the file belongs to, so the file stays in remaining.
        Ambiguity ambiguity;
        ambiguity.elements = elements;
        for (const std::size_t i : files) ambiguity.files.push_back(text(candidates[i]->path()));
        result.ambiguities.push_back(std::move(ambiguity));
    }
    // Without a move, remaining is still the full copy of candidates and the document is not
    // marked changed.
    if (!taken.empty()) {
        result.remaining.clear();
        for (std::size_t i = 0; i < candidates.size(); ++i)
            if (!taken.count(i)) result.remaining.push_back(candidates[i]);
        if (const auto document = library.document())
            document->updateChangeCount(Document::ChangeType::NSChangeDone);
    }
    return result;
}

}  // namespace reelkeep
