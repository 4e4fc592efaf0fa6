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
    return std::shared_ptr<MediaUserField>(new MediaUserField());
}

std::shared_ptr<MediaUserField> MediaUserField::initWithLibrary(
    const std::shared_ptr<MediaLibrary>& library) {
    auto field = make();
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

std::shared_ptr<MediaUserField> MediaUserField::initWithCoder(platform::KeyedUnarchiver& coder) {
    auto field = make();
    Properties::decode(*field, kProperties, coder);
    return field;
}

void MediaUserField::allowInArchive(platform::KeyedUnarchiver::Classes& classes) {
    classes["MediaUserField"] = [](platform::KeyedUnarchiver& coder) -> std::shared_ptr<Object> {
        return initWithCoder(coder);
    };
}

std::shared_ptr<MediaUserField> MediaUserField::copy() const {
    auto field = make();
    field->setLibrary(library());
    field->setOwner(owner());
    field->setIdentifier(identifier());
    field->setName(name());
    field->setRemoved(removed());
    return field;
}

void MediaUserField::encodeWithCoder(platform::KeyedArchiver& coder) const {
    Properties::encode(*this, kProperties, coder);
}

Value MediaUserField::get(Field field) const {
    std::lock_guard lock(mutex_);
    return fields_[static_cast<std::size_t>(field)];
}

void MediaUserField::set(Field field, const Value& value) {
    std::lock_guard lock(mutex_);
    fields_[static_cast<std::size_t>(field)] = value;
}

std::shared_ptr<MediaLibrary> MediaUserField::library() const {
    std::lock_guard lock(mutex_);
    return library_.lock();
}

void MediaUserField::setLibrary(const std::shared_ptr<MediaLibrary>& library) {
    std::lock_guard lock(mutex_);
    library_ = library;
}

std::shared_ptr<Dictionary> MediaUserField::dictionaryRepresentation() const {
    return Properties::dictionary(*this, kProperties);
}

std::string MediaUserField::description() const {
    return Value(dictionaryRepresentation()).description();
}

Value MediaUserField::valueForKey(std::string_view key) const {
    const Property* property = Properties::find(kProperties, key);
    return property ? (this->*property->get)() : Value();
}

void MediaUserField::setValueForKey(const Value& value, std::string_view key) {
    const Property* property = Properties::find(kProperties, key);
    if (property) (this->*property->set)(value);
}

std::string MediaUserField::generateUUID() { return platform::UUID::generate(); }

}  // namespace reelkeep
