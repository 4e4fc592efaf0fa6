// CompoundPredicate: the AND, OR or NOT of other predicates: `a AND b AND c`, `a OR (b AND c)`,
// `NOT a`.
//
// AND holds when every subpredicate holds, OR when one does, NOT when its one subpredicate does
// not; subpredicates are asked in order and the asking stops as soon as the answer is known.
// The format text joins the subpredicates with " AND " or " OR ", or puts "NOT " before the one;
// a subpredicate that is itself an AND or an OR stands in parentheses.
//
// Archived as class "ReelkeepCompoundPredicate" with "compoundPredicateType" (integer) and
// "subpredicates" (an array of predicates).
//
// Immutable and shared. Threads: as Predicate.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Platform/Foundation/Predicate.h"

namespace reelkeep::platform {

class CompoundPredicate : public Predicate {
  public:
    // The compound types, numbered as the platform numbers them.
    enum class Type {
        Not = 0,
        And = 1,
        Or = 2,
    };
    using Subpredicates = std::vector<std::shared_ptr<const Predicate>>;

    // Null when the type is none of the above, a subpredicate is null, the list is empty, or a
    // NOT is given other than exactly one subpredicate.
    static std::shared_ptr<const CompoundPredicate> make(Type compoundPredicateType,
                                                         Subpredicates subpredicates);
    static std::shared_ptr<const CompoundPredicate> andPredicateWithSubpredicates(
        Subpredicates subpredicates);
    static std::shared_ptr<const CompoundPredicate> orPredicateWithSubpredicates(
        Subpredicates subpredicates);
    static std::shared_ptr<const CompoundPredicate> notPredicateWithSubpredicate(
        std::shared_ptr<const Predicate> subpredicate);

    Type compoundPredicateType() const { return type_; }
    const Subpredicates& subpredicates() const { return subpredicates_; }

    bool evaluateWithObject(const Value& object) const override;
    std::string predicateFormat() const override;
    bool isEqual(const Predicate& other) const override;

    static void allowInArchive(KeyedUnarchiver::Classes& classes);
    static constexpr const char* kClassName = "ReelkeepCompoundPredicate";
    std::string className() const override { return kClassName; }
    void encodeWithCoder(KeyedArchiver& coder) const override;

  private:
    CompoundPredicate(Type type, Subpredicates subpredicates);

    // Constant after construction. archived_ holds the subpredicates as values, for the archive,
    // which must be given a collection that stays alive while it writes.
    Type type_;
    Subpredicates subpredicates_;
    std::shared_ptr<Array> archived_;
};

}  // namespace reelkeep::platform
