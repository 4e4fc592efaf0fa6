#include "Platform/Foundation/ComparisonPredicate.h"

#include "Platform/Foundation/Array.h"
#include "Platform/Foundation/Set.h"

namespace reelkeep::platform {

namespace {

bool isNothing(const Value& value) { return value.isAbsent() || value.isNull(); }

bool isEqualTo(const Value& left, const Value& right) {
    if (isNothing(left) || isNothing(right)) return isNothing(left) && isNothing(right);
    return left.isEqual(right);
}

bool isIn(const Value& left, const Value& right) {
    if (const auto array = right.arrayValue()) return array->contains(left);
    if (const auto set = right.setValue()) return set->contains(left);
    return false;
}

}  // namespace

std::shared_ptr<const ComparisonPredicate> ComparisonPredicate::make(
    std::shared_ptr<const Expression> leftExpression,
    std::shared_ptr<const Expression> rightExpression, Operator predicateOperatorType) {
    if (!leftExpression || !rightExpression) return nullptr;
    return std::shared_ptr<const ComparisonPredicate>(new ComparisonPredicate(
        std::move(leftExpression), std::move(rightExpression), predicateOperatorType));
}

bool ComparisonPredicate::evaluateWithObject(const Value& object) const {
    const Value left = left_->expressionValueWithObject(object);
    const Value right = right_->expressionValueWithObject(object);
    switch (operator_) {
        case Operator::EqualTo:
            return isEqualTo(left, right);
        case Operator::In:
            return isIn(left, right);
    }
    return false;
}

std::string ComparisonPredicate::predicateFormat() const {
    const char* op = operator_ == Operator::In ? " IN " : " == ";
    return left_->format() + op + right_->format();
}

}  // namespace reelkeep::platform
