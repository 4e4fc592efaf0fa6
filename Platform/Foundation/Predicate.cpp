/*
 * Joins the abstract predicate to its surroundings: format text goes in through PredicateParser,
 * arrays are filtered through the virtual evaluateWithObject, and Values and archives carry the
 * result. predicateWithFormat is parse with the error dropped, so both accept the same text.
 */
#include "Platform/Foundation/Predicate.h"

#include "Platform/Foundation/Array.h"
#include "Platform/Foundation/ComparisonPredicate.h"
#include "Platform/Foundation/CompoundPredicate.h"
#include "Platform/Foundation/Expression.h"
#include "Platform/Foundation/PredicateParser.h"

namespace reelkeep::platform {

std::shared_ptr<const Predicate> Predicate::predicateWithFormat(std::string_view format,
                                                                std::vector<Value> arguments) {
    return parse(format, std::move(arguments)).predicate;
}

PredicateParseResult Predicate::parse(std::string_view format, std::vector<Value> arguments) {
    return PredicateParser(format, std::move(arguments)).parse();
}

std::shared_ptr<Array> Predicate::filteredArray(const Array& array) const {
    auto result = Array::make();
    // Members are added as they are, in order; the source array is only read.
    for (const auto& member : array)
        if (evaluateWithObject(member)) result->add(member);
    return result;
}

Value Predicate::toValue(const std::shared_ptr<const Predicate>& predicate) {
    if (!predicate) return Value::null();
    // The cast drops const because the Value is built from a pointer to a non-const Object.
    // Predicates are immutable and shared, so nobody may change one through that pointer.
    return Value(std::const_pointer_cast<Object>(std::shared_ptr<const Object>(predicate)));
}

std::shared_ptr<const Predicate> Predicate::fromValue(const Value& value) {
    return value.objectAs<const Predicate>();
}

void Predicate::allowInArchive(KeyedUnarchiver::Classes& classes) {
    Expression::allowInArchive(classes);
    ComparisonPredicate::allowInArchive(classes);
    CompoundPredicate::allowInArchive(classes);
}

}  // namespace reelkeep::platform
