// Set: distinct Values (by isEqual), kept in the order first added, shared by counted reference.
//
// Threads: not synchronised; use from one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "Platform/Foundation/Value.h"

namespace reelkeep::platform {

class Set {
  public:
    enum class Mutability { Mutable, Immutable };

    static std::shared_ptr<Set> make(std::vector<Value> members = {},
                                     Mutability mutability = Mutability::Mutable);
    std::shared_ptr<Set> copy(Mutability mutability) const;

    std::size_t count() const { return members_.size(); }
    bool isMutable() const { return mutability_ == Mutability::Mutable; }
    bool contains(const Value& value) const;
    // Adds the value unless an equal one is already a member.
    void add(Value value);
    void remove(const Value& value);
    const std::vector<Value>& members() const { return members_; }

    std::vector<Value>::const_iterator begin() const { return members_.begin(); }
    std::vector<Value>::const_iterator end() const { return members_.end(); }

  private:
    explicit Set(Mutability mutability) : mutability_(mutability) {}

    std::vector<Value> members_;
    Mutability mutability_;
};

}  // namespace reelkeep::platform
