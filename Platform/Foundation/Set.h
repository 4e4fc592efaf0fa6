// Set: distinct Values (by isEqual), kept in the order first added, shared by counted reference.
//
// Membership goes through a hash index (Value::hash, which agrees with isEqual), so adding,
// testing and removing cost amortised constant time. A removal leaves a hole that iteration
// skips; the members are compacted once holes outnumber them. A collection that is a member
// must not change while it is one (its hash would change), as on the platform.
//
// Threads: not synchronised; use from one thread at a time. The const methods change nothing,
// so several threads may read a set that no thread changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "Platform/Foundation/SlotIterator.h"
#include "Platform/Foundation/Value.h"

namespace reelkeep::platform {

class Set {
  public:
    enum class Mutability { Mutable, Immutable };

    // A removed member leaves a hole: an absent value, which no member is.
    struct IsHole {
        bool operator()(const Value& value) const { return value.isAbsent(); }
    };
    // Walks the members in the order first added; changing the set invalidates it.
    using Iterator = SlotIterator<Value, IsHole>;

    static std::shared_ptr<Set> make(std::vector<Value> members = {},
                                     Mutability mutability = Mutability::Mutable);
    std::shared_ptr<Set> copy(Mutability mutability) const;

    std::size_t count() const { return index_.size(); }
    bool isMutable() const { return mutability_ == Mutability::Mutable; }
    // How many changes the collection has had: any change of its members raises it, so a
    // holder that noted it can tell later, without looking at the members, that none changed.
    std::uint64_t mutations() const { return mutations_; }
    bool contains(const Value& value) const;
    // Adds the value unless it is absent or an equal one is already a member.
    void add(Value value);
    // Removes the members equal to value.
    void remove(const Value& value);
    // A copy of the members in order; iterate the set itself to avoid the copy.
    std::vector<Value> members() const;

    Iterator begin() const { return {slots_.data(), slots_.data() + slots_.size()}; }
    Iterator end() const { return {slots_.data() + slots_.size(), slots_.data() + slots_.size()}; }

  private:
    friend class Value;  // set equality compares members at its own depth

    explicit Set(Mutability mutability) : mutability_(mutability) {}
    bool containsAtDepth(const Value& value, int depth, EqualityMemo& memo) const;
    void compact();

    // Members in the order first added; a removed one stays as a hole until compaction.
    std::vector<Value> slots_;
    // Each member's hash to its position in slots_; equal hashes are told apart by isEqual.
    std::unordered_multimap<std::size_t, std::size_t> index_;
    Mutability mutability_;
    std::uint64_t mutations_ = 0;
};

}  // namespace reelkeep::platform
