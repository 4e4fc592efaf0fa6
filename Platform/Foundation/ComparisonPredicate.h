// ComparisonPredicate: a predicate that compares the values of two expressions by one operator:
// `name == "Holiday"`, `"1B4E28BA-…" IN userKeywords`.
//
// Equality is the platform's isEqual (strings exact and case-sensitive, numbers by value); an
// absent value and the null marker count as the same "nothing". IN holds when the right value is
// an array or a set that holds a member equal to the left value.
//
// Immutable and shared. Threads: as Predicate.
#pragma once

#include <memory>
#include <string>

#include "Platform/Foundation/Expression.h"
#include "Platform/Foundation/Predicate.h"

namespace reelkeep::platform {

class ComparisonPredicate : public Predicate {
  public:
    // The operators, numbered as the platform numbers its operator types.
    enum class Operator {
        EqualTo = 4,
        In = 10,
    };

    static std::shared_ptr<const ComparisonPredicate> make(
        std::shared_ptr<const Expression> leftExpression,
        std::shared_ptr<const Expression> rightExpression, Operator predicateOperatorType);

    const std::shared_ptr<const Expression>& leftExpression() const { return left_; }
    const std::shared_ptr<const Expression>& rightExpression() const { return right_; }
    Operator predicateOperatorType() const { return operator_; }

    bool evaluateWithObject(const Value& object) const override;
    std::string predicateFormat() const override;

  private:
    ComparisonPredicate(std::shared_ptr<const Expression> left,
                        std::shared_ptr<const Expression> right, Operator op)
        : left_(std::move(left)), right_(std::move(right)), operator_(op) {}

    // Constant after construction; never null.
    std::shared_ptr<const Expression> left_;
    std::shared_ptr<const Expression> right_;
    Operator operator_;
};

}  // namespace reelkeep::platform
