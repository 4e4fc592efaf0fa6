#include "Platform/Foundation/Set.h"

#include <algorithm>

namespace reelkeep::platform {

std::shared_ptr<Set> Set::make(std::vector<Value> members, Mutability mutability) {
    auto set = std::shared_ptr<Set>(new Set(mutability));
    for (auto& member : members) set->add(std::move(member));
    return set;
}

std::shared_ptr<Set> Set::copy(Mutability mutability) const { return make(members_, mutability); }

bool Set::contains(const Value& value) const {
    return std::any_of(members_.begin(), members_.end(),
                       [&](const Value& member) { return member.isEqual(value); });
}

void Set::add(Value value) {
    if (!value.isAbsent() && !contains(value)) members_.push_back(std::move(value));
}

void Set::remove(const Value& value) {
    std::erase_if(members_, [&](const Value& member) { return member.isEqual(value); });
}

}  // namespace reelkeep::platform
