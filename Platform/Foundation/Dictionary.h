// Dictionary: string keys to Values, in insertion order, shared by counted reference.
//
// Setting an existing key replaces its value in place and keeps its position; setting an absent
// value removes the key, and a key set again after its removal goes to the end. Like Array, a
// dictionary remembers whether it was made mutable, for the archive's class name.
//
// Lookup, insertion and removal cost amortised constant time in any order: entries sit in a
// vector in insertion order, found through a hash index of their positions; a removal leaves a
// hole that iteration skips, and the vector is compacted once holes outnumber the entries.
//
// Threads: not synchronised; use from one thread at a time. The const methods change nothing,
// so several threads may read a dictionary that no thread changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Platform/Foundation/SlotIterator.h"
#include "Platform/Foundation/Value.h"

namespace reelkeep::platform {

class Dictionary {
  public:
    enum class Mutability { Mutable, Immutable };
    using Entry = std::pair<std::string, Value>;

    // A removed entry leaves a hole: an absent value, which no present entry has.
    struct IsHole {
        bool operator()(const Entry& entry) const { return entry.second.isAbsent(); }
    };
    // Walks the entries in insertion order; changing the dictionary invalidates it.
    using Iterator = SlotIterator<Entry, IsHole>;

    static std::shared_ptr<Dictionary> make(Mutability mutability = Mutability::Mutable);
    static std::shared_ptr<Dictionary> make(std::vector<Entry> entries,
                                            Mutability mutability = Mutability::Mutable);
    // A new dictionary with the same entries (the values' collections stay shared).
    std::shared_ptr<Dictionary> copy(Mutability mutability) const;

    std::size_t count() const { return index_.size(); }
    bool empty() const { return index_.empty(); }
    // How many changes the collection has had: any change of its members raises it, so a
    // holder that noted it can tell later, without looking at the members, that none changed.
    std::uint64_t mutations() const { return mutations_; }
    bool isMutable() const { return mutability_ == Mutability::Mutable; }
    bool contains(std::string_view key) const;
    // The value under key, or absent.
    Value valueForKey(std::string_view key) const;
    // Adds or replaces; an absent value removes the key.
    void setValue(Value value, std::string_view key);
    void removeValueForKey(std::string_view key);
    void clear();
    std::vector<std::string> keys() const;
    // A copy of the entries in order; iterate the dictionary itself to avoid the copy.
    std::vector<Entry> entries() const;

    Iterator begin() const { return {slots_.data(), slots_.data() + slots_.size()}; }
    Iterator end() const { return {slots_.data() + slots_.size(), slots_.data() + slots_.size()}; }

  private:
    // Heterogeneous lookup, so that finding a key needs no std::string of it.
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const {
            return std::hash<std::string_view>{}(key);
        }
    };

    explicit Dictionary(Mutability mutability) : mutability_(mutability) {}
    void compact();

    // Insertion order; a removed entry stays as a hole (an absent value) until compaction.
    std::vector<Entry> slots_;
    // Key to its position in slots_, for the entries that are present.
    std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>> index_;
    Mutability mutability_;
    std::uint64_t mutations_ = 0;
};

}  // namespace reelkeep::platform
