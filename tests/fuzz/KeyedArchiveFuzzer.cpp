// Fuzz target: the keyed unarchiver on arbitrary bytes, with the model classes allowed
// (MediaElement, MediaUserField, MediaUserKeyword), then the model objects it built: their
// derived values and dictionary forms, and the archive of the whole value. What was unarchived
// can be archived again, and unarchiving that archive gives a value that archives to the very
// same bytes.
#include <memory>
#include <unordered_set>

#include "Platform/Foundation/Array.h"
#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/KeyedUnarchiver.h"
#include "Platform/Foundation/Set.h"
#include "Shared/classes/MediaElement.h"
#include "Shared/classes/MediaUserField.h"
#include "Shared/classes/MediaUserKeyword.h"
#include "tests/fuzz/FuzzTarget.h"

using namespace reelkeep;
using platform::Bytes;
using platform::KeyedArchiver;
using platform::KeyedUnarchiver;
using platform::Value;

namespace {

const KeyedUnarchiver::Classes& modelClasses() {
    static const KeyedUnarchiver::Classes classes = [] {
        KeyedUnarchiver::Classes list;
        MediaElement::allowInArchive(list);
        MediaUserField::allowInArchive(list);
        MediaUserKeyword::allowInArchive(list);
        return list;
    }();
    return classes;
}

// What a host does with a received element that touches no file: the values it shows.
void useElement(const MediaElement& element) {
    (void)element.name();
    (void)element.extension();
    (void)element.parentFolder();
    (void)element.resolution();
    (void)element.aspectRatio();
    for (const std::int64_t bit : {MediaAssetProperties, MediaAssetThumbnail, MediaAssetStoryboard})
        (void)element.requiresAssets(bit);
    (void)element.userKeywordObjects();
    (void)element.valueForUndefinedKey("Director");
    FUZZ_CHECK(element.dictionaryRepresentation()->contains("error"));
}

// Visits every model object in value once (shared collections are walked once, as they may be
// referenced many times).
void useObjects(const Value& value, std::unordered_set<const void*>& seen) {
    if (const auto object = value.objectValue()) {
        if (!seen.insert(object.get()).second) return;
        if (const auto element = value.objectAs<MediaElement>()) {
            useElement(*element);
        } else if (const auto field = value.objectAs<MediaUserField>()) {
            FUZZ_CHECK(field->dictionaryRepresentation()->contains("removed"));
        } else if (const auto keyword = value.objectAs<MediaUserKeyword>()) {
            (void)keyword->dictionaryRepresentation();
        }
        return;
    }
    if (const auto array = value.arrayValue()) {
        if (!seen.insert(array.get()).second) return;
        for (const Value& item : *array) useObjects(item, seen);
    } else if (const auto dictionary = value.dictionaryValue()) {
        if (!seen.insert(dictionary.get()).second) return;
        for (const auto& [key, item] : *dictionary) useObjects(item, seen);
    } else if (const auto set = value.setValue()) {
        if (!seen.insert(set.get()).second) return;
        for (const Value& member : *set) useObjects(member, seen);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes archive(data, data + size);
    const Value root = KeyedUnarchiver::unarchivedObject(archive, modelClasses());
    if (root.isAbsent()) return 0;
    std::unordered_set<const void*> seen;
    useObjects(root, seen);

    const Bytes rearchived = KeyedArchiver::archivedDataWithRootObject(root);
    FUZZ_CHECK(!rearchived.empty());
    const Value reread = KeyedUnarchiver::unarchivedObject(rearchived, modelClasses());
    FUZZ_CHECK(reread.kind() == root.kind());
    FUZZ_CHECK(KeyedArchiver::archivedDataWithRootObject(reread) == rearchived);
    return 0;
}
