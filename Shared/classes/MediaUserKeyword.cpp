#include "Shared/classes/MediaUserKeyword.h"

#include "Platform/Foundation/UUID.h"
#include "Shared/classes/MediaLibrary.h"

namespace reelkeep {

using platform::Dictionary;
using platform::Value;

namespace {
using Coding = platform::ModelProperty<MediaUserKeyword>::Coding;
using Properties = platform::ModelProperties<MediaUserKeyword>;
}  // namespace

// The archived keys in declared order; the archive, the dictionary form and keyed access walk it.
const std::array<MediaUserKeyword::Property, 2> MediaUserKeyword::kProperties = {{
    {"identifier", Coding::Object, &MediaUserKeyword::getField<Field::identifier>,
     &MediaUserKeyword::setField<Field::identifier>},
    {"name", Coding::Object, &MediaUserKeyword::getField<Field::name>,
     &MediaUserKeyword::setField<Field::name>},
}};

std::shared_ptr<MediaUserKeyword> MediaUserKeyword::make() {
    return std::shared_ptr<MediaUserKeyword>(new MediaUserKeyword());
}

std::shared_ptr<MediaUserKeyword> MediaUserKeyword::initWithLibrary(
    const std::shared_ptr<MediaLibrary>& library, const Value& name) {
    auto keyword = make();
    if (!library) return keyword;
    keyword->setLibrary(library);
    keyword->setIdentifier(Value(generateUUID()));
    keyword->setName(name);
    return keyword;
}

std::shared_ptr<MediaUserKeyword> MediaUserKeyword::initWithCoder(
    platform::KeyedUnarchiver& coder) {
    auto keyword = make();
    Properties::decode(*keyword, kProperties, coder);
    return keyword;
}

void MediaUserKeyword::allowInArchive(platform::KeyedUnarchiver::Classes& classes) {
    classes["MediaUserKeyword"] = [](platform::KeyedUnarchiver& coder) -> std::shared_ptr<Object> {
        return initWithCoder(coder);
    };
}

void MediaUserKeyword::encodeWithCoder(platform::KeyedArchiver& coder) const {
    Properties::encode(*this, kProperties, coder);
}

Value MediaUserKeyword::get(Field field) const {
    std::lock_guard lock(mutex_);
    return fields_[static_cast<std::size_t>(field)];
}

void MediaUserKeyword::set(Field field, const Value& value) {
    std::lock_guard lock(mutex_);
    fields_[static_cast<std::size_t>(field)] = value;
}

std::shared_ptr<MediaLibrary> MediaUserKeyword::library() const {
    std::lock_guard lock(mutex_);
    return library_.lock();
}

void MediaUserKeyword::setLibrary(const std::shared_ptr<MediaLibrary>& library) {
    std::lock_guard lock(mutex_);
    library_ = library;
}

std::shared_ptr<Dictionary> MediaUserKeyword::dictionaryRepresentation() const {
    return Properties::dictionary(*this, kProperties);
}

std::string MediaUserKeyword::description() const {
    return Value(dictionaryRepresentation()).description();
}

Value MediaUserKeyword::valueForKey(std::string_view key) const {
    const Property* property = Properties::find(kProperties, key);
    return property ? (this->*property->get)() : Value();
}

void MediaUserKeyword::setValueForKey(const Value& value, std::string_view key) {
    const Property* property = Properties::find(kProperties, key);
    if (property) (this->*property->set)(value);
}

std::string MediaUserKeyword::generateUUID() { return platform::UUID::generate(); }

}  // namespace reelkeep
