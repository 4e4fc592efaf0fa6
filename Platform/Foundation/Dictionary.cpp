#include "Platform/Foundation/Dictionary.h"

namespace reelkeep::platform {

namespace {

// Below this many holes a dictionary is never compacted, so that small ones are left alone.
constexpr std::size_t kHolesBeforeCompaction = 16;

}  // namespace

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
    dictionary->slots_.reserve(count());
    dictionary->index_.reserve(count());
    for (const auto& [key, value] : *this) {
        dictionary->index_.emplace(key, dictionary->slots_.size());
        dictionary->slots_.emplace_back(key, value);
    }
    return dictionary;
}

bool Dictionary::contains(std::string_view key) const { return index_.find(key) != index_.end(); }

Value Dictionary::valueForKey(std::string_view key) const {
    const auto found = index_.find(key);
    return found == index_.end() ? Value() : slots_[found->second].second;
}

void Dictionary::setValue(Value value, std::string_view key) {
    if (value.isAbsent()) {
        removeValueForKey(key);
        return;
    }
    ++mutations_;
    if (const auto found = index_.find(key); found != index_.end()) {
        slots_[found->second].second = std::move(value);
        return;
    }
    index_.emplace(std::string(key), slots_.size());
    slots_.emplace_back(std::string(key), std::move(value));
}

void Dictionary::removeValueForKey(std::string_view key) {
    const auto found = index_.find(key);
    if (found == index_.end()) return;
    ++mutations_;
    Entry& slot = slots_[found->second];
    index_.erase(found);
    slot = Entry();  // a hole: the value and key are released now
    if (index_.empty()) {
        slots_.clear();
        return;
    }
    const std::size_t holes = slots_.size() - index_.size();
    if (holes >= kHolesBeforeCompaction && holes > index_.size()) compact();
}

void Dictionary::clear() {
    ++mutations_;
    slots_.clear();
    index_.clear();
}

std::vector<std::string> Dictionary::keys() const {
    std::vector<std::string> result;
    result.reserve(count());
    for (const auto& entry : *this) result.push_back(entry.first);
    return result;
}

std::vector<Dictionary::Entry> Dictionary::entries() const { return {begin(), end()}; }

// Moves the entries down over the holes, keeping their order, and renumbers the index. Run only
// when holes outnumber the entries, so its cost is bounded by the removals since the last run.
void Dictionary::compact() {
    std::size_t next = 0;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i].second.isAbsent()) continue;
        if (i != next) slots_[next] = std::move(slots_[i]);
        index_.find(slots_[next].first)->second = next;
        ++next;
    }
    slots_.resize(next);
}

}  // namespace reelkeep::platform
