/*
 * Keeps Values in a vector behind a shared pointer, and raises a change counter in each method
 * that alters the members.
 */
#include "Platform/Foundation/Array.h"

#include <algorithm>

namespace reelkeep::platform {

// The constructor is private, out of reach of std::make_shared, hence the plain new.
std::shared_ptr<Array> Array::make(std::vector<Value> items, Mutability mutability) {
    return std::shared_ptr<Array>(new Array(std::move(items), mutability));
}

std::shared_ptr<Array> Array::copy(Mutability mutability) const { return make(items_, mutability); }

Value Array::at(std::size_t index) const { return index < items_.size() ? items_[index] : Value(); }

void Array::add(Value value) {
    items_.push_back(std::move(value));
    ++mutations_;
}

void Array::insert(Value value, std::size_t index) {
    // An index past the end is clamped and appends: with 3 members, index 10 inserts at 3.
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(std::min(index, items_.size())),
                  std::move(value));
    ++mutations_;
}

void Array::replaceAt(std::size_t index, Value value) {
    if (index < items_.size()) items_[index] = std::move(value);
    ++mutations_;
}

void Array::removeAt(std::size_t index) {
    if (index < items_.size()) items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
    ++mutations_;
}

// The counter rises even when nothing matched, so an equal count proves no change, but a higher
// one does not prove a change.
void Array::removeObject(const Value& value) {
    std::erase_if(items_, [&](const Value& item) { return item.isEqual(value); });
    ++mutations_;
}

bool Array::contains(const Value& value) const {
    return std::any_of(items_.begin(), items_.end(),
                       [&](const Value& item) { return item.isEqual(value); });
}

}  // namespace reelkeep::platform
