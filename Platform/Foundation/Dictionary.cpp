#include "Platform/Foundation/Dictionary.h"

namespace reelkeep::platform {

std::shared_ptr<Dictionary> Dictionary::make(Mutability mutability) {
    return std::shared_ptr<Dictionary>(new Dictionary(mutability));
}

std::shared_ptr<Dictionary> Dictionary::make(std::vector<Entry> entries, Mutability mutability) {
    auto dictionary = make(mutability);
    for (auto& [key, value] : entries) dictionary->setValue(std::move(value), key);
    return dictionary;
}

std::shared_ptr<Dictionary> Dictionary::copy(Mutability mutability) const {
    auto dictionary = make(mutability);
    dictionary->entries_ = entries_;
    dictionary->index_ = index_;
    return dictionary;
}

bool Dictionary::contains(std::string_view key) const {
    return index_.find(std::string(key)) != index_.end();
}

Value Dictionary::valueForKey(std::string_view key) const {
    const auto found = index_.find(std::string(key));
    return found == index_.end() ? Value() : entries_[found->second].second;
}

void Dictionary::setValue(Value value, std::string_view key) {
    if (value.isAbsent()) {
        removeValueForKey(key);
        return;
    }
    std::string name(key);
    const auto found = index_.find(name);
    if (found != index_.end()) {
        entries_[found->second].second = std::move(value);
        return;
    }
    index_.emplace(name, entries_.size());
    entries_.emplace_back(std::move(name), std::move(value));
}

void Dictionary::removeValueForKey(std::string_view key) {
    const auto found = index_.find(std::string(key));
    if (found == index_.end()) return;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(found->second));
    reindex();
}

void Dictionary::clear() {
    entries_.clear();
    index_.clear();
}

std::vector<std::string> Dictionary::keys() const {
    std::vector<std::string> result;
    result.reserve(entries_.size());
    for (const auto& entry : entries_) result.push_back(entry.first);
    return result;
}

void Dictionary::reindex() {
    index_.clear();
    for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
}

}  // namespace reelkeep::platform
