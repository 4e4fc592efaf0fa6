#include "Shared/classes/MediaElement.h"

#include "Platform/Foundation/Array.h"
#include "Platform/Foundation/BookmarkData.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/UUID.h"

namespace reelkeep {

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {
using Coding = platform::ModelProperty<MediaElement>::Coding;
}

// The archived keys in declared order; the archive, the dictionary form and keyed access walk it.
const std::array<MediaElement::Property, 24> MediaElement::kProperties = {{
    {"owner", Coding::Object, &MediaElement::getField<Field::owner>,
     &MediaElement::setField<Field::owner>},
    {"identifier", Coding::Object, &MediaElement::getField<Field::identifier>,
     &MediaElement::setField<Field::identifier>},
    {"assets", Coding::Object, &MediaElement::getField<Field::assets>,
     &MediaElement::setField<Field::assets>},
    {"tool", Coding::Object, &MediaElement::getField<Field::tool>,
     &MediaElement::setField<Field::tool>},
    {"batch", Coding::Object, &MediaElement::getField<Field::batch>,
     &MediaElement::setField<Field::batch>},
    {"error", Coding::Bool, &MediaElement::errorValue, &MediaElement::setErrorValue},
    {"path", Coding::Object, &MediaElement::getField<Field::path>,
     &MediaElement::setField<Field::path>},
    {"bookmark", Coding::Object, &MediaElement::getField<Field::bookmark>,
     &MediaElement::setField<Field::bookmark>},
    {"checksum", Coding::Object, &MediaElement::getField<Field::checksum>,
     &MediaElement::setField<Field::checksum>},
    {"size", Coding::Object, &MediaElement::getField<Field::size>,
     &MediaElement::setField<Field::size>},
    {"duration", Coding::Object, &MediaElement::getField<Field::duration>,
     &MediaElement::setField<Field::duration>},
    {"pixelsWide", Coding::Object, &MediaElement::getField<Field::pixelsWide>,
     &MediaElement::setField<Field::pixelsWide>},
    {"pixelsHigh", Coding::Object, &MediaElement::getField<Field::pixelsHigh>,
     &MediaElement::setField<Field::pixelsHigh>},
    {"frameRate", Coding::Object, &MediaElement::getField<Field::frameRate>,
     &MediaElement::setField<Field::frameRate>},
    {"videoCodec", Coding::Object, &MediaElement::getField<Field::videoCodec>,
     &MediaElement::setField<Field::videoCodec>},
    {"audioCodec", Coding::Object, &MediaElement::getField<Field::audioCodec>,
     &MediaElement::setField<Field::audioCodec>},
    {"creationDate", Coding::Object, &MediaElement::getField<Field::creationDate>,
     &MediaElement::setField<Field::creationDate>},
    {"modifiedDate", Coding::Object, &MediaElement::getField<Field::modifiedDate>,
     &MediaElement::setField<Field::modifiedDate>},
    {"importedDate", Coding::Object, &MediaElement::getField<Field::importedDate>,
     &MediaElement::setField<Field::importedDate>},
    {"playCount", Coding::Object, &MediaElement::getField<Field::playCount>,
     &MediaElement::setField<Field::playCount>},
    {"rating", Coding::Object, &MediaElement::getField<Field::rating>,
     &MediaElement::setField<Field::rating>},
    {"imageMetrics", Coding::Object, &MediaElement::imageMetricsValue,
     &MediaElement::setImageMetricsValue, &platform::dictionaryOnly},
    {"userKeywords", Coding::Object, &MediaElement::userKeywordsValue,
     &MediaElement::setUserKeywordsValue, &platform::mutableArrayCopy},
    {"userFields", Coding::Object, &MediaElement::userFieldsValue,
     &MediaElement::setUserFieldsValue, &platform::mutableDictionaryCopy},
}};

std::shared_ptr<MediaElement> MediaElement::make() {
    return std::shared_ptr<MediaElement>(new MediaElement());
}

std::shared_ptr<MediaElement> MediaElement::initWithCoder(platform::KeyedUnarchiver& coder) {
    auto element = make();
    platform::ModelProperties<MediaElement>::decode(*element, kProperties, coder);
    return element;
}

void MediaElement::allowInArchive(platform::KeyedUnarchiver::Classes& classes) {
    classes["MediaElement"] = [](platform::KeyedUnarchiver& coder) -> std::shared_ptr<Object> {
        return initWithCoder(coder);
    };
}

void MediaElement::encodeWithCoder(platform::KeyedArchiver& coder) const {
    platform::ModelProperties<MediaElement>::encode(*this, kProperties, coder);
}

Value MediaElement::get(Field field) const {
    std::lock_guard lock(mutex_);
    return fields_[static_cast<std::size_t>(field)];
}

void MediaElement::set(Field field, const Value& value) {
    std::lock_guard lock(mutex_);
    fields_[static_cast<std::size_t>(field)] = value;
}

std::shared_ptr<MediaLibrary> MediaElement::library() const {
    std::lock_guard lock(mutex_);
    return library_.lock();
}

void MediaElement::setLibrary(const std::shared_ptr<MediaLibrary>& library) {
    std::lock_guard lock(mutex_);
    library_ = library;
}

std::shared_ptr<Dictionary> MediaElement::imageMetrics() const {
    return get(Field::imageMetrics).dictionaryValue();
}
void MediaElement::setImageMetrics(const std::shared_ptr<Dictionary>& metrics) {
    set(Field::imageMetrics, Value(metrics));
}
std::shared_ptr<Array> MediaElement::userKeywords() const {
    return get(Field::userKeywords).arrayValue();
}
void MediaElement::setUserKeywords(const std::shared_ptr<Array>& keywords) {
    set(Field::userKeywords, Value(keywords));
}
std::shared_ptr<Dictionary> MediaElement::userFields() const {
    return get(Field::userFields).dictionaryValue();
}
void MediaElement::setUserFields(const std::shared_ptr<Dictionary>& fields) {
    set(Field::userFields, Value(fields));
}

void MediaElement::addAssets(std::int64_t mask) {
    std::lock_guard lock(mutex_);
    auto& assets = fields_[static_cast<std::size_t>(Field::assets)];
    assets = Value::integer(assets.longLongValue() | mask);
}

void MediaElement::removeAssets(std::int64_t mask) {
    std::lock_guard lock(mutex_);
    auto& assets = fields_[static_cast<std::size_t>(Field::assets)];
    assets = Value::integer(assets.longLongValue() & ~mask);
}

bool MediaElement::requiresAssets(std::int64_t mask) const {
    return (assets().longLongValue() & mask) == 0;
}

std::shared_ptr<Dictionary> MediaElement::dictionaryRepresentation() const {
    return platform::ModelProperties<MediaElement>::dictionary(*this, kProperties);
}

std::string MediaElement::description() const {
    return Value(dictionaryRepresentation()).description();
}

Value MediaElement::valueForKey(std::string_view key) const {
    const Property* property = platform::ModelProperties<MediaElement>::find(kProperties, key);
    return property ? (this->*property->get)() : Value();
}

void MediaElement::setValueForKey(const Value& value, std::string_view key) {
    const Property* property = platform::ModelProperties<MediaElement>::find(kProperties, key);
    if (property) (this->*property->set)(value);
}

std::string MediaElement::generateUUID() { return platform::UUID::generate(); }

Value MediaElement::bookmarkDataWithPath(const std::string& path) {
    auto bytes = platform::BookmarkData::create(path);
    return bytes ? Value::data(std::move(*bytes)) : Value();
}

std::optional<std::string> MediaElement::pathWithBookmarkData(const Value& bookmark) {
    if (bookmark.kind() != Value::Kind::Data) return std::nullopt;
    auto resolution = platform::BookmarkData::resolve(bookmark.dataValue());
    if (!resolution) return std::nullopt;
    return std::move(resolution->path);
}

}  // namespace reelkeep
