#include "Platform/Foundation/Set.h"

#include "Platform/Foundation/EqualityMemo.h"

namespace reelkeep::platform {

namespace {

// Below this many holes a set is never compacted, so that small ones are left alone.
constexpr std::size_t kHolesBeforeCompaction = 16;

}  // namespace

std::shared_ptr<Set> Set::make(std::vector<Value> members, Mutability mutability) {
    auto set = std::shared_ptr<Set>(new Set(mutability));
    set->slots_.reserve(members.size());
    set->index_.reserve(members.size());
    for (auto& member : members) set->add(std::move(member));
    return set;
}

std::shared_ptr<Set> Set::copy(Mutability mutability) const { return make(members(), mutability); }

bool Set::contains(const Value& value) const {
    EqualityMemo memo;
    return containsAtDepth(value, 0, memo);
}

bool Set::containsAtDepth(const Value& value, int depth, EqualityMemo& memo) const {
    const auto [first, last] = index_.equal_range(value.hash());
    for (auto it = first; it != last; ++it)
        if (slots_[it->second].isEqualAtDepth(value, depth, memo)) return true;
    return false;
}

void Set::add(Value value) {
    if (value.isAbsent() || contains(value)) return;
    ++mutations_;
    index_.emplace(value.hash(), slots_.size());
    slots_.push_back(std::move(value));
}

void Set::remove(const Value& value) {
    const Value probe = value;  // value may be a member, which the loop releases
    ++mutations_;
    const auto [first, last] = index_.equal_range(probe.hash());
    for (auto it = first; it != last;) {
        Value& slot = slots_[it->second];
        if (slot.isEqual(probe)) {
            slot = Value();  // a hole
            it = index_.erase(it);
        } else {
            ++it;
        }
    }
    if (index_.empty()) {
        slots_.clear();
        return;
    }
    const std::size_t holes = slots_.size() - index_.size();
    if (holes >= kHolesBeforeCompaction && holes > index_.size()) compact();
}

std::vector<Value> Set::members() const { return {begin(), end()}; }

// Moves the members down over the holes, keeping their order, and indexes them afresh. Run only
// when holes outnumber the members, so its cost is bounded by the removals since the last run.
void Set::compact() {
    std::vector<Value> members(begin(), end());
    slots_ = std::move(members);
    index_.clear();
    for (std::size_t i = 0; i < slots_.size(); ++i) index_.emplace(slots_[i].hash(), i);
}

}  // namespace reelkeep::platform
