// Predicate: a condition that an object (a model object or a dictionary, read by keyed access)
// meets or not, built from format text such as `name == %@` or `%@ IN userKeywords`; and the
// filtering of an array by it.
//
// Predicates are immutable and shared (std::shared_ptr<const Predicate>); copying one is sharing
// it. The kinds derive from this class (ComparisonPredicate).
//
// Threads: any thread, as far as the objects read by keyed access allow.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/Value.h"

namespace reelkeep::platform {

class Array;

class Predicate {
  public:
    Predicate() = default;
    Predicate(const Predicate&) = delete;
    Predicate& operator=(const Predicate&) = delete;
    virtual ~Predicate() = default;

    // The predicate that format describes, each %@ standing for the next of the arguments (as a
    // constant, whatever its kind; arguments left over are ignored). The grammar is
    // PredicateParser's. Null when the text is malformed or names more arguments than given.
    static std::shared_ptr<const Predicate> predicateWithFormat(std::string_view format,
                                                                std::vector<Value> arguments = {});

    // Whether object meets the condition.
    virtual bool evaluateWithObject(const Value& object) const = 0;
    // The canonical format text; predicateWithFormat reads it back to an equal predicate.
    virtual std::string predicateFormat() const = 0;

    // A new mutable array of the members of array that meet the condition, in their order.
    std::shared_ptr<Array> filteredArray(const Array& array) const;
};

}  // namespace reelkeep::platform
