/*
 * Creators start from the blank record of make() and fill it through the setters, while the
 * property table pairs each archived key with a getter and a setter. Three keys use the shared
 * getField and setField templates; the removed flag has its own pair because it is an atomic bool,
 * not a Value. A property added to the class needs both a table entry and a line in copy().
 */
#include "Shared/classes/MediaUserField.h"

#include "Platform/Foundation/UUID.h"
#include "Shared/classes/MediaLibrary.h"

namespace reelkeep {

using platform::Dictionary;
using platform::Value;

namespace {
using Coding = platform::ModelProperty<MediaUserField>::Coding;
using Properties = platform::ModelProperties<MediaUserField>;
}  // namespace

// The archived keys in declared order; the archive, the dictionary form and keyed access walk it.
const std::array<MediaUserField::Property, 4> MediaUserField::kProperties = {{
    {"owner", Coding::Object, &MediaUserField::getField<Field::owner>,
     &MediaUserField::setField<Field::owner>},
    {"identifier", Coding::Object, &MediaUserField::getField<Field::identifier>,
     &MediaUserField::setField<Field::identifier>},
    {"name", Coding::Object, &MediaUserField::getField<Field::name>,
     &MediaUserField::setField<Field::name>},
    {"removed", Coding::Bool, &MediaUserField::removedValue, &MediaUserField::setRemovedValue},
}};

std::shared_ptr<MediaUserField> MediaUserField::make() {
    // The constructor is private, so std::make_shared could not call it; a member can use new.
    return std::shared_ptr<MediaUserField>(new MediaUserField());
}

std::shared_ptr<MediaUserField> MediaUserField::initWithLibrary(
    const std::shared_ptr<MediaLibrary>& library) {
    auto field = make();
    // The result is not null even here, so a caller has to look for the absent identifier, not for
    // a null pointer.
    if (!library) return field;
    field->setLibrary(library);
    field->setOwner(library->identifier());
    field->setIdentifier(Value(generateUUID()));
    field->setName(Value("Untitled"));
    field->setRemoved(false);
    return field;
}

std::shared_ptr<MediaUserField> MediaUserField::initWithLibrary(
    const std::shared_ptr<MediaLibrary>& library, const Value& name) {
    auto field = make();
    if (!library) return field;
    field->setLibrary(library);
    field->setIdentifier(Value(generateUUID()));
    field->setName(name);
    return field;
}

std::shared_ptr<MediaUserField> MediaUserField::copy() const {
    auto field = make();
    field->setLibrary(library());
    field->setOwner(owner());
    // Carried over, not generated: elements file their values under this identifier.
    field->setIdentifier(identifier());
    field->setName(name());
    field->setRemoved(removed());
    return field;
}

}  // namespace reelkeep
