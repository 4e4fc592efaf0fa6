#include "Shared/classes/MediaLibrary.h"

#include <algorithm>

#include "Platform/Foundation/Array.h"
#include "Platform/Foundation/Predicate.h"
#include "Platform/Foundation/StringComparison.h"
#include "Platform/Foundation/UUID.h"
#include "Shared/classes/Document.h"
#include "Shared/classes/MediaElement.h"
#include "Shared/classes/MediaUserField.h"
#include "Shared/classes/MediaUserKeyword.h"

namespace reelkeep {

using platform::Array;
using platform::Dictionary;
using platform::Predicate;
using platform::Value;

namespace {

std::string identifierOf(const platform::Object& object) {
    return object.valueForKey("identifier").stringValue();
}

// The store's entry under identifier, else what the document answers for it.
template <class Lookup>
Value storedOrDocument(const std::shared_ptr<Dictionary>& store, const std::string& identifier,
                       const std::shared_ptr<Document>& document, Lookup lookup) {
    if (store) {
        Value stored = store->valueForKey(identifier);
        if (!stored.isAbsent()) return stored;
    }
    if (!document) return Value();
    return ((*document).*lookup)(identifier);
}

// Stores picture data; absent data store nothing (the stores have no removal through this).
void store(const std::shared_ptr<Dictionary>& dictionary, const Value& data,
           const std::string& identifier) {
    if (dictionary && !data.isAbsent()) dictionary->setValue(data, identifier);
}

// The first value of dictionary whose "name" equals name exactly.
Value firstNamed(const std::shared_ptr<Dictionary>& dictionary, const Value& name) {
    if (!dictionary) return Value();
    const auto predicate = Predicate::predicateWithFormat("name == %@", {name});
    std::vector<Value> values;
    for (const auto& [key, value] : *dictionary) values.push_back(value);
    const auto matches = predicate->filteredArray(*Array::make(std::move(values)));
    return matches->at(0);
}

}  // namespace

std::shared_ptr<MediaLibrary> MediaLibrary::make() {
    auto library = std::shared_ptr<MediaLibrary>(new MediaLibrary());
    library->setIdentifier(Value(generateUUID()));
    library->setBatch(Value(generateUUID()));
    library->elements_ = Dictionary::make();
    library->trash_ = Dictionary::make();
    library->error_ = Dictionary::make();
    library->queue_ = Dictionary::make();
    library->playlists_ = Dictionary::make();
    library->userKeywords_ = Dictionary::make();
    library->userFields_ = Dictionary::make();
    library->icons_ = Dictionary::make();
    library->thumbnails_ = Dictionary::make();
    library->storyboards_ = Dictionary::make();
    return library;
}

Value MediaLibrary::identifier() const {
    std::lock_guard lock(mutex_);
    return identifier_;
}

void MediaLibrary::setIdentifier(const Value& identifier) {
    std::lock_guard lock(mutex_);
    identifier_ = identifier;
}

Value MediaLibrary::batch() const {
    std::lock_guard lock(mutex_);
    return batch_;
}

void MediaLibrary::setBatch(const Value& batch) {
    std::lock_guard lock(mutex_);
    batch_ = batch;
}

void MediaLibrary::setIconData(const Value& data, const platform::Object& playlist) {
    store(icons_, data, identifierOf(playlist));
}

Value MediaLibrary::iconDataForPlaylist(const platform::Object& playlist) const {
    return storedOrDocument(icons_, identifierOf(playlist), document(),
                            &Document::iconDataForPlaylistWithIdentifier);
}

void MediaLibrary::setThumbnailData(const Value& data, const MediaElement& element) {
    store(thumbnails_, data, element.identifier().stringValue());
}

Value MediaLibrary::thumbnailDataForElement(const MediaElement& element) const {
    return storedOrDocument(thumbnails_, element.identifier().stringValue(), document(),
                            &Document::thumbnailDataForElementWithIdentifier);
}

void MediaLibrary::setStoryboardData(const Value& data, const MediaElement& element) {
    store(storyboards_, data, element.identifier().stringValue());
}

Value MediaLibrary::storyboardDataForElement(const MediaElement& element) const {
    return storedOrDocument(storyboards_, element.identifier().stringValue(), document(),
                            &Document::storyboardDataForElementWithIdentifier);
}

std::string MediaLibrary::generateUUID() { return platform::UUID::generate(); }

std::shared_ptr<MediaUserField> MediaLibrary::createFieldWithName(const Value& name) {
    if (auto found = firstNamed(userFields_, name).objectAs<MediaUserField>()) return found;
    auto field = MediaUserField::initWithLibrary(shared_from_this(), name);
    store(userFields_, Value(field), field->identifier().stringValue());
    return field;
}

void MediaLibrary::updateUserFields(const std::vector<std::shared_ptr<MediaUserField>>& fields) {
    if (!userFields_) return;
    for (const auto& [key, value] : *userFields_)
        if (auto held = value.objectAs<MediaUserField>()) held->setRemoved(true);
    for (const auto& field : fields) {
        if (!field || !field->identifier().isString()) continue;
        userFields_->setValue(Value(field), field->identifier().stringValue());
    }
}

std::vector<std::shared_ptr<MediaUserField>> MediaLibrary::userFieldsSortedByName(
    bool removed) const {
    std::vector<std::shared_ptr<MediaUserField>> result;
    if (userFields_)
        for (const auto& [key, value] : *userFields_)
            if (auto field = value.objectAs<MediaUserField>(); field && field->removed() == removed)
                result.push_back(std::move(field));
    std::stable_sort(result.begin(), result.end(), [](const auto& a, const auto& b) {
        return platform::StringComparison::compare(a->name().stringValue(),
                                                   b->name().stringValue()) < 0;
    });
    return result;
}

std::vector<std::shared_ptr<MediaUserField>> MediaLibrary::activeUserFields() const {
    return userFieldsSortedByName(false);
}

std::vector<std::shared_ptr<MediaUserField>> MediaLibrary::inactiveUserFields() const {
    return userFieldsSortedByName(true);
}

std::vector<std::string> MediaLibrary::elementSearchKeys() const {
    std::vector<std::string> keys{"name"};
    for (const auto& field : activeUserFields()) keys.push_back(field->identifier().stringValue());
    return keys;
}

std::shared_ptr<MediaUserKeyword> MediaLibrary::createKeywordWithName(const Value& name) {
    if (auto found = firstNamed(userKeywords_, name).objectAs<MediaUserKeyword>()) return found;
    auto keyword = MediaUserKeyword::initWithLibrary(shared_from_this(), name);
    store(userKeywords_, Value(keyword), keyword->identifier().stringValue());
    return keyword;
}

std::shared_ptr<MediaUserKeyword> MediaLibrary::keywordWithIdentifier(
    std::string_view identifier) const {
    if (!userKeywords_) return nullptr;
    return userKeywords_->valueForKey(identifier).objectAs<MediaUserKeyword>();
}

void MediaLibrary::removeKeywordWithIdentifier(const std::string& identifier) {
    const auto elements = allCollectedElements();
    for (const auto& value : *elements)
        if (auto element = value.objectAs<MediaElement>())
            element->removeKeywordWithIdentifier(identifier);
    if (userKeywords_) userKeywords_->removeValueForKey(identifier);
}

void MediaLibrary::removeStaleKeywords() {
    if (!userKeywords_) return;
    for (const auto& identifier : userKeywords_->keys()) {
        const auto predicate =
            Predicate::predicateWithFormat("%@ IN userKeywords", {Value(identifier)});
        if (predicate->filteredArray(*allCollectedElements())->empty())
            removeKeywordWithIdentifier(identifier);
    }
}

std::shared_ptr<Array> MediaLibrary::allCollectedElements() const {
    auto result = Array::make();
    for (const auto* collection : {&elements_, &trash_, &error_, &queue_})
        if (*collection)
            for (const auto& [key, value] : **collection) result->add(value);
    return result;
}

}  // namespace reelkeep
