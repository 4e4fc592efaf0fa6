/*
 * Combines other predicates by NOT, AND or OR and evaluates, prints, compares and archives the
 * result. Construction goes through make, which guarantees at least one subpredicate, exactly one
 * for NOT, and no null among them; the other methods use front() and dereference members on that
 * strength. The constructor also prepares the array that encodeWithCoder writes, and the decoder
 * passes what it reads back through make.
 */
#include "Platform/Foundation/CompoundPredicate.h"

#include "Platform/Foundation/Array.h"
#include "Platform/Foundation/KeyedArchiver.h"

namespace reelkeep::platform {

namespace {

constexpr const char* kTypeKey = "compoundPredicateType";
constexpr const char* kSubpredicatesKey = "subpredicates";

// NOT does not count as a group: it has a single operand and prints without ambiguity inside AND
// or OR.
bool isGroup(const Predicate& predicate) {
    const auto* compound = dynamic_cast<const CompoundPredicate*>(&predicate);
    return compound && compound->compoundPredicateType() != CompoundPredicate::Type::Not;
}

// Parentheses keep the nesting readable from the text: an AND over an OR and a comparison prints
// as `(a == 1 OR b == 2) AND c == 3`.
std::string operandText(const Predicate& predicate) {
    return isGroup(predicate) ? "(" + predicate.predicateFormat() + ")"
                              : predicate.predicateFormat();
}

}  // namespace

CompoundPredicate::CompoundPredicate(Type type, Subpredicates subpredicates)
    : type_(type), subpredicates_(std::move(subpredicates)) {
    // Reads the member, not the parameter, which the initializer list has already moved from.
    std::vector<Value> values;
    for (const auto& subpredicate : subpredicates_) values.push_back(toValue(subpredicate));
    archived_ = Array::make(std::move(values), Array::Mutability::Immutable);
}

std::shared_ptr<const CompoundPredicate> CompoundPredicate::make(Type compoundPredicateType,
                                                                 Subpredicates subpredicates) {
    switch (compoundPredicateType) {
        case Type::Not:
            if (subpredicates.size() != 1) return nullptr;
            break;
        case Type::And:
        case Type::Or:
            if (subpredicates.empty()) return nullptr;
            break;
        // Catches a number cast to Type that names none of the three.
        default:
            return nullptr;
    }
    for (const auto& subpredicate : subpredicates)
        if (!subpredicate) return nullptr;
    return std::shared_ptr<const CompoundPredicate>(
        new CompoundPredicate(compoundPredicateType, std::move(subpredicates)));
}

std::shared_ptr<const CompoundPredicate> CompoundPredicate::andPredicateWithSubpredicates(
    Subpredicates subpredicates) {
    return make(Type::And, std::move(subpredicates));
}

std::shared_ptr<const CompoundPredicate> CompoundPredicate::orPredicateWithSubpredicates(
    Subpredicates subpredicates) {
    return make(Type::Or, std::move(subpredicates));
}

std::shared_ptr<const CompoundPredicate> CompoundPredicate::notPredicateWithSubpredicate(
    std::shared_ptr<const Predicate> subpredicate) {
    // A null argument still makes a list of one, so it passes the size check and is refused by
    // make's null check.
    return make(Type::Not, {std::move(subpredicate)});
}

bool CompoundPredicate::evaluateWithObject(const Value& object) const {
    switch (type_) {
        case Type::Not:
            return !subpredicates_.front()->evaluateWithObject(object);
        case Type::And:
            // Stops at the first false, in the order given, so later subpredicates may not be
            // evaluated; OR does the same at the first true.
            for (const auto& subpredicate : subpredicates_)
                if (!subpredicate->evaluateWithObject(object)) return false;
            return true;
        case Type::Or:
            for (const auto& subpredicate : subpredicates_)
                if (subpredicate->evaluateWithObject(object)) return true;
            return false;
    }
    return false;
}

std::string CompoundPredicate::predicateFormat() const {
    if (type_ == Type::Not) return "NOT " + operandText(*subpredicates_.front());
    const char* joint = type_ == Type::And ? " AND " : " OR ";
    std::string text;
    for (std::size_t i = 0; i < subpredicates_.size(); ++i)
        text += (i ? joint : "") + operandText(*subpredicates_[i]);
    return text;
}

bool CompoundPredicate::isEqual(const Predicate& other) const {
    const auto* compound = dynamic_cast<const CompoundPredicate*>(&other);
    if (!compound || compound->type_ != type_ ||
        compound->subpredicates_.size() != subpredicates_.size())
        return false;
    // Members are compared position by position, so `a AND b` is not equal to `b AND a`.
    for (std::size_t i = 0; i < subpredicates_.size(); ++i)
        if (!subpredicates_[i]->isEqual(*compound->subpredicates_[i])) return false;
    return true;
}

void CompoundPredicate::encodeWithCoder(KeyedArchiver& coder) const {
    coder.encodeInt64(static_cast<std::int64_t>(type_), kTypeKey);
    coder.encodeObject(Value(archived_), kSubpredicatesKey);
}

void CompoundPredicate::allowInArchive(KeyedUnarchiver::Classes& classes) {
    classes[kClassName] = [](KeyedUnarchiver& coder) -> std::shared_ptr<Object> {
        const std::int64_t type = coder.decodeInt64ForKey(kTypeKey);
        const auto stored = coder.decodeObjectForKey(kSubpredicatesKey).arrayValue();
        // Checked before the cast to Type, with Or taken as the highest number. A missing or
        // different object in place of the array is refused as well.
        if (type < 0 || type > static_cast<std::int64_t>(Type::Or) || !stored) return nullptr;
        Subpredicates subpredicates;
        for (const auto& member : *stored) {
            auto subpredicate = fromValue(member);
            // One unreadable member refuses the whole predicate. Leaving it out would change the
            // meaning: an AND with a condition fewer accepts more objects.
            if (!subpredicate) return nullptr;
            subpredicates.push_back(std::move(subpredicate));
        }
        // make still applies its count rules, so an archived NOT with two members or an empty AND
        // decodes to null.
        return std::const_pointer_cast<CompoundPredicate>(
            make(static_cast<Type>(type), std::move(subpredicates)));
    };
}

}  // namespace reelkeep::platform
