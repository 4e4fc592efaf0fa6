/*
 * Gathers the elements of three of the library's dictionaries into one list sorted by path, then
 * goes through it once, naming each element, writing its pictures and building its index entry.
 * The order matters twice: names are given in list order, and the index is written last, from the
 * entries collected on the way. The first file that cannot be written ends the export with that
 * failure, and counts is then left untouched.
 */
#include "Host/Catalogue/CatalogueExport.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "Host/Commands/ElementFacts.h"
#include "Host/ImportRun/ImportItem.h"
#include "Host/Pages/IndexWriter.h"
#include "Host/Pages/OutputFolder.h"
#include "Host/Pages/OutputNamer.h"
#include "Platform/Foundation/Dictionary.h"
#include "Shared/classes/MediaElement.h"
#include "Shared/classes/MediaLibrary.h"

namespace reelkeep {

using platform::Value;

Status CatalogueExport::write(MediaLibrary& library, const std::string& folder, Counts* counts) {
    std::string error;
    const std::unique_ptr<OutputFolder> output = OutputFolder::open(folder, error);
    if (!output) return Status::failed(error);

    std::vector<std::shared_ptr<MediaElement>> elements;
    for (const auto* dictionary : {&library.elements(), &library.error(), &library.queue()}) {
        if (!*dictionary) continue;
        for (const auto& [identifier, value] : **dictionary) {
            auto element = value.objectAs<MediaElement>();
            // The trash is asked by identifier; a library without one leaves nothing out. Values
            // that are not a MediaElement are passed over.
            if (element && !(library.trash() && library.trash()->contains(identifier)))
                elements.push_back(std::move(element));
        }
    }
    auto path = [](const MediaElement& e) {
        return e.path().isString() ? e.path().stringValue() : std::string();
    };
    std::sort(elements.begin(), elements.end(),
              [&](const auto& a, const auto& b) { return path(*a) < path(*b); });
    // Compares pointers, not paths: this is for one element listed in two dictionaries, while two
    // different elements with the same path both stay.
    elements.erase(std::unique(elements.begin(), elements.end()), elements.end());

    OutputNamer namer;
    std::vector<ImportItem> items;
    Counts written;
    for (const auto& element : elements) {
        ImportItem item;
        item.path = path(*element);
        item.name = namer.nameForPath(item.path);
        item.identifier = element->identifier().stringValue();
        item.element = element;
        const std::pair<const char*, Value> pictures[] = {
            {".thumbnail.jpg", element->thumbnailData()},
            // An element without a picture size (no video) keeps no storyboard.
            {".storyboard.jpg",
             ElementFacts::hasPictureSize(*element) ? element->storyboardData() : Value()}};
        for (const auto& [suffix, data] : pictures) {
            // A skipped picture leaves the item's thumbnail or storyboard name unset, so the index
            // does not name a file that this export did not write.
            if (data.kind() != Value::Kind::Data || data.dataValue().empty()) continue;
            const std::string name = item.name + suffix;
            if (const std::string failure = output->writeFile(name, data.dataValue());
                !failure.empty())
                return Status::failed(failure);
            (std::string(suffix) == ".thumbnail.jpg" ? item.thumbnail : item.storyboard) = name;
            ++written.pictures;
        }
        items.push_back(std::move(item));
    }
    // Every picture that items names has been written by now. A failure before this point has
    // returned already, without replacing index.json.
    const std::string index = IndexWriter::json(items);
    if (const std::string failure =
            output->writeFile("index.json", std::vector<std::uint8_t>(index.begin(), index.end()));
        !failure.empty())
        return Status::failed(failure);
    written.elements = items.size();
    if (counts) *counts = written;
    return Status::ok();
}

}  // namespace reelkeep
