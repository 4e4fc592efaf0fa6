// Array: an ordered list of Values, shared by counted reference (std::shared_ptr<Array>).
//
// An array remembers whether it was made mutable, which decides the class name under which it
// is archived; the methods that change it work on either (the distinction is the platform's, and
// only the archive shows it). An immutable copy is a new array.
//
// Threads: not synchronised; use from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/Foundation/Value.h"

namespace reelkeep::platform {

class Array {
  public:
    enum class Mutability { Mutable, Immutable };

    static std::shared_ptr<Array> make(std::vector<Value> items = {},
                                       Mutability mutability = Mutability::Mutable);
    // A new array holding the same members (the members' collections stay shared).
    std::shared_ptr<Array> copy(Mutability mutability) const;

    std::size_t count() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    // The member at index, or absent when the index is out of range.
    Value at(std::size_t index) const;
    const std::vector<Value>& items() const { return items_; }
    bool isMutable() const { return mutability_ == Mutability::Mutable; }
    // How many changes the collection has had: any change of its members raises it, so a
    // holder that noted it can tell later, without looking at the members, that none changed.
    std::uint64_t mutations() const { return mutations_; }

    void add(Value value);
    void insert(Value value, std::size_t index);
    // Replaces the member at index; nothing happens when the index is out of range.
    void replaceAt(std::size_t index, Value value);
    void removeAt(std::size_t index);
    // Removes every member equal (isEqual) to value.
    void removeObject(const Value& value);
    bool contains(const Value& value) const;
    void clear() {
        items_.clear();
        ++mutations_;
    }

    std::vector<Value>::const_iterator begin() const { return items_.begin(); }
    std::vector<Value>::const_iterator end() const { return items_.end(); }

  private:
    explicit Array(std::vector<Value> items, Mutability mutability)
        : items_(std::move(items)), mutability_(mutability) {}

    std::vector<Value> items_;
    Mutability mutability_;
    std::uint64_t mutations_ = 0;
};

}  // namespace reelkeep::platform
