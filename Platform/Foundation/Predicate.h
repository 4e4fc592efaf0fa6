// Predicate: a condition that an object (a model object or a dictionary, read by keyed access)
// meets or not: a comparison (ComparisonPredicate) or an AND, OR or NOT of other predicates
// (CompoundPredicate), built from format text such as `name == %@`, `%@ IN userKeywords` or
// `batch == "B" AND (rating >= 4 OR NOT name BEGINSWITH[c] "tmp")`; and the filtering of an
// array by it.
//
// A predicate is a value: immutable, so copying one is sharing it; equal to another of the same
// structure (isEqual); held in a Value as a model object (toValue, fromValue), and archived with
// the keyed archiver under classes of our own (ReelkeepComparisonPredicate,
// ReelkeepCompoundPredicate, each with the class chain ReelkeepPredicate, NSObject), by structure,
// so that every predicate comes back equal, constants of every archivable kind included.
//
// Threads: any thread, as far as the objects read by keyed access allow.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/KeyedUnarchiver.h"
#include "Platform/Foundation/Object.h"
#include "Platform/Foundation/PredicateParseResult.h"
#include "Platform/Foundation/Value.h"

namespace reelkeep::platform {

class Array;

class Predicate : public Object {
  public:
    // The predicate that format describes, each %@ standing for the next of the arguments as a
    // constant (whatever its kind) and each %K for the next as a key path; arguments left over
    // are ignored. The grammar is PredicateParser's. Null when the text does not parse; parse()
    // says why.
    static std::shared_ptr<const Predicate> predicateWithFormat(std::string_view format,
                                                                std::vector<Value> arguments = {});
    // The same, with the reason when the text does not parse: where in the text, what was
    // expected there and what was found, for a person who typed the text to read.
    static PredicateParseResult parse(std::string_view format, std::vector<Value> arguments = {});

    // Whether object meets the condition.
    virtual bool evaluateWithObject(const Value& object) const = 0;
    // The canonical format text. Every predicate that the parser makes reads back from its text
    // to an equal predicate; a predicate built otherwise may hold what no text can say (a date
    // constant, a key path that is no name, a compound of one predicate, which reads back as
    // that predicate alone).
    virtual std::string predicateFormat() const = 0;
    // Equal structure: the same kinds, operators, options and compound types, equal expressions,
    // and equal subpredicates in the same order.
    virtual bool isEqual(const Predicate& other) const = 0;

    // A new mutable array of the members of array that meet the condition, in their order.
    std::shared_ptr<Array> filteredArray(const Array& array) const;

    // The value that holds predicate as a model object; the null marker for null (a playlist's
    // "no predicate").
    static Value toValue(const std::shared_ptr<const Predicate>& predicate);
    // The predicate that value holds; null for anything else.
    static std::shared_ptr<const Predicate> fromValue(const Value& value);

    // Adds the predicate classes (and their expressions') to an unarchiver's allow-list.
    static void allowInArchive(KeyedUnarchiver::Classes& classes);

    static constexpr const char* kSuperclassName = "ReelkeepPredicate";
    std::vector<std::string> superclassNames() const override { return {kSuperclassName}; }
    std::string description() const override { return predicateFormat(); }
};

}  // namespace reelkeep::platform
