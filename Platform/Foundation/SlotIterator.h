// SlotIterator: walks a vector of slots in order, stepping over the holes that removals leave,
// for the collections that keep insertion order with cheap removal (Dictionary, Set).
//
// IsHole is a stateless predicate on a slot. The iterator borrows the vector: changing the
// collection invalidates it.
//
// Threads: as the collection it walks.
#pragma once

#include <cstddef>
#include <iterator>

namespace reelkeep::platform {

template <class Slot, class IsHole>
class SlotIterator {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Slot;
    using difference_type = std::ptrdiff_t;
    using pointer = const Slot*;
    using reference = const Slot&;

    SlotIterator() = default;
    // The first slot at or after at that is no hole, or end.
    SlotIterator(const Slot* at, const Slot* end) : at_(at), end_(end) { skipHoles(); }

    reference operator*() const { return *at_; }
    pointer operator->() const { return at_; }
    SlotIterator& operator++() {
        ++at_;
        skipHoles();
        return *this;
    }
    SlotIterator operator++(int) {
        SlotIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const SlotIterator& other) const { return at_ == other.at_; }

  private:
    void skipHoles() {
        while (at_ != end_ && IsHole{}(*at_)) ++at_;
    }

    const Slot* at_ = nullptr;
    const Slot* end_ = nullptr;
};

}  // namespace reelkeep::platform
