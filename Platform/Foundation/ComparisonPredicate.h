// ComparisonPredicate: a predicate that compares the values of two expressions by one operator,
// optionally without regard to letter case or diacritics: `name == "Holiday"`,
// `"1B4E28BA-…" IN userKeywords`, `name BEGINSWITH[cd] "cafe"`, `rating >= 4`.
//
// Operators:
//   ==, !=    the platform's isEqual (strings exact and case-sensitive, numbers by value); an
//             absent value and the null marker count as the same "nothing"
//   < <= > >= numbers by value, strings by character codes, dates by time; anything else (a
//             missing value, a string against an array) is neither less nor greater: false
// For these six, text meets a number as the number it spells ("2016" == 2016, " 29.97" > 29)
// and a date as the ISO 8601 date it names ("2024-01-31", "2024-01-31T12:30:05Z", UTC without
// an offset); two texts of which a constant names an ISO date are ordered as dates. Text that
// spells no such value counts as missing. User fields hold text, so `Year > 2016` works.
//   IN        the right value is an array or a set that holds a member equal to the left value
//   CONTAINS  the left string holds the right one, or the left array or set holds a member
//             equal to the right value
//   BEGINSWITH, ENDSWITH  the left string begins or ends with the right one
// Options (CaseInsensitive, DiacriticInsensitive: [c], [d], [cd]) apply where strings meet:
// both sides are compared as their canonical decomposition, case-folded for [c] and without
// non-spacing marks for [d]. Text that is not valid UTF-8 folds its ASCII letters only.
//
// Archived as class "ReelkeepComparisonPredicate" with "leftExpression", "rightExpression"
// (ReelkeepExpression objects), "predicateOperatorType" and "options" (integers).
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
        LessThan = 0,
        LessThanOrEqualTo = 1,
        GreaterThan = 2,
        GreaterThanOrEqualTo = 3,
        EqualTo = 4,
        NotEqualTo = 5,
        BeginsWith = 8,
        EndsWith = 9,
        In = 10,
        Contains = 99,
    };
    // The option bits, numbered as the platform numbers them.
    static constexpr unsigned CaseInsensitive = 1;
    static constexpr unsigned DiacriticInsensitive = 2;

    // Null when an expression is null, the operator is none of the above or options holds
    // other bits.
    static std::shared_ptr<const ComparisonPredicate> make(
        std::shared_ptr<const Expression> leftExpression,
        std::shared_ptr<const Expression> rightExpression, Operator predicateOperatorType,
        unsigned options = 0);

    const std::shared_ptr<const Expression>& leftExpression() const { return left_; }
    const std::shared_ptr<const Expression>& rightExpression() const { return right_; }
    Operator predicateOperatorType() const { return operator_; }
    unsigned options() const { return options_; }

    bool evaluateWithObject(const Value& object) const override;
    // `left OP[options] right`, e.g. `name CONTAINS[c] "x"`.
    std::string predicateFormat() const override;
    bool isEqual(const Predicate& other) const override;

    static void allowInArchive(KeyedUnarchiver::Classes& classes);
    static constexpr const char* kClassName = "ReelkeepComparisonPredicate";
    std::string className() const override { return kClassName; }
    void encodeWithCoder(KeyedArchiver& coder) const override;

  private:
    ComparisonPredicate(std::shared_ptr<const Expression> left,
                        std::shared_ptr<const Expression> right, Operator op, unsigned options)
        : left_(std::move(left)), right_(std::move(right)), operator_(op), options_(options) {}

    // Constant after construction; never null.
    std::shared_ptr<const Expression> left_;
    std::shared_ptr<const Expression> right_;
    Operator operator_;
    unsigned options_;
};

}  // namespace reelkeep::platform
