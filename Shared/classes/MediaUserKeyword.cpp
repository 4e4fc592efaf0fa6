/*
 * Pairs the two archived keys of a keyword with their accessors and creates keywords, either blank
 * or filled in for a library with a freshly generated identifier.
 */
#include "Shared/classes/MediaUserKeyword.h"

#include "Shared/classes/MediaLibrary.h"

namespace reelkeep {

using platform::Value;

namespace {
using Coding = platform::ModelProperty<MediaUserKeyword>::Coding;
}  // namespace

// The archived keys in declared order; the archive, the dictionary form and keyed access walk it.
const std::array<MediaUserKeyword::Property, 2> MediaUserKeyword::kProperties = {{
    {"identifier", Coding::Object, &MediaUserKeyword::getField<Field::identifier>,
     &MediaUserKeyword::setField<Field::identifier>},
    {"name", Coding::Object, &MediaUserKeyword::getField<Field::name>,
     &MediaUserKeyword::setField<Field::name>},
}};

std::shared_ptr<MediaUserKeyword> MediaUserKeyword::make() {
    // Uses new because std::make_shared has no access to the private constructor.
    return std::shared_ptr<MediaUserKeyword>(new MediaUserKeyword());
}

std::shared_ptr<MediaUserKeyword> MediaUserKeyword::initWithLibrary(
    const std::shared_ptr<MediaLibrary>& library, const Value& name) {
    auto keyword = make();
    // Without a library the caller still gets an object, one whose identifier and name are absent.
    if (!library) return keyword;
    keyword->setLibrary(library);
    keyword->setIdentifier(Value(generateUUID()));
    // Taken as given, with no test here for an empty name or one already in use.
    keyword->setName(name);
    return keyword;
}

}  // namespace reelkeep
