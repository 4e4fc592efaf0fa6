// Dictionary: string keys to Values, in insertion order, shared by counted reference.
//
// Setting an existing key replaces its value in place and keeps its position; setting an absent
// value removes the key. Like Array, a dictionary remembers whether it was made mutable, for the
// archive's class name.
//
// Threads: not synchronised; use from one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Platform/Foundation/Value.h"

namespace reelkeep::platform {

class Dictionary {
  public:
    enum class Mutability { Mutable, Immutable };
    using Entry = std::pair<std::string, Value>;

    static std::shared_ptr<Dictionary> make(Mutability mutability = Mutability::Mutable);
    static std::shared_ptr<Dictionary> make(std::vector<Entry> entries,
                                            Mutability mutability = Mutability::Mutable);
    // A new dictionary with the same entries (the values' collections stay shared).
    std::shared_ptr<Dictionary> copy(Mutability mutability) const;

    std::size_t count() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    bool isMutable() const { return mutability_ == Mutability::Mutable; }
    bool contains(std::string_view key) const;
    // The value under key, or absent.
    Value valueForKey(std::string_view key) const;
    // Adds or replaces; an absent value removes the key.
    void setValue(Value value, std::string_view key);
    void removeValueForKey(std::string_view key);
    void clear();
    std::vector<std::string> keys() const;
    const std::vector<Entry>& entries() const { return entries_; }

    std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
    std::vector<Entry>::const_iterator end() const { return entries_.end(); }

  private:
    explicit Dictionary(Mutability mutability) : mutability_(mutability) {}
    void reindex();

    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t> index_;
    Mutability mutability_;
};

}  // namespace reelkeep::platform
