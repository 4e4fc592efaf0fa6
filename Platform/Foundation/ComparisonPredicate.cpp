/*
 * Evaluates a comparison between two expressions, and prints, compares and archives it. For the
 * ordering and equality operators, evaluateWithObject hands its local copies of both values to
 * typed, which may turn text into a number or a date, and then compare or isEqualTo decides,
 * folding strings by the options. The containment and prefix or suffix operators skip that
 * conversion and go straight to holds or holdsText. Building goes through make, also when
 * unarchiving, so the other methods rely on non-null expressions, a known operator and known
 * option bits. The helpers keep no state and answer input they cannot interpret with nothing or
 * false.
 */
#include "Platform/Foundation/ComparisonPredicate.h"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <optional>
#include <string_view>

#include "Platform/Foundation/Array.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/Set.h"
#include "Platform/Foundation/StringComparison.h"

namespace reelkeep::platform {

namespace {

// Written by encodeWithCoder and read back by allowInArchive: changing a key makes archives
// already written unreadable.
constexpr const char* kLeftKey = "leftExpression";
constexpr const char* kRightKey = "rightExpression";
constexpr const char* kOperatorKey = "predicateOperatorType";
constexpr const char* kOptionsKey = "options";
// Both bits together, 1 | 2 = 3. Because the bits are contiguous from zero, the unarchiver can
// test the options with a plain range check.
constexpr unsigned kAllOptions =
    ComparisonPredicate::CaseInsensitive | ComparisonPredicate::DiacriticInsensitive;

using Operator = ComparisonPredicate::Operator;

// GLib allocates these strings, so they must go back through g_free, not delete.
struct GFreeDeleter {
    void operator()(gchar* text) const { g_free(text); }
};
using GStringPtr = std::unique_ptr<gchar, GFreeDeleter>;

bool isNothing(const Value& value) { return value.isAbsent() || value.isNull(); }

// The operator as format text; null for a number that is none of ours.
const char* operatorText(Operator op) {
    // Doubles as the validity test in make, so a new operator needs its case here or no predicate
    // can be built with it. The numbering has gaps (6, 7, 11 to 98), which a range check alone
    // would let through.
    switch (op) {
        case Operator::LessThan:
            return "<";
        case Operator::LessThanOrEqualTo:
            return "<=";
        case Operator::GreaterThan:
            return ">";
        case Operator::GreaterThanOrEqualTo:
            return ">=";
        case Operator::EqualTo:
            return "==";
        case Operator::NotEqualTo:
            return "!=";
        case Operator::BeginsWith:
            return "BEGINSWITH";
        case Operator::EndsWith:
            return "ENDSWITH";
        case Operator::In:
            return "IN";
        case Operator::Contains:
            return "CONTAINS";
    }
    return nullptr;  // no operator of ours
}

// The form in which strings meet under the options: the canonical decomposition, case-folded
// for [c], without non-spacing marks for [d]. Without options the text stays as it is.
std::string folded(std::string_view text, unsigned options) {
    // The early return keeps plain comparisons exact: without options a precomposed and a
    // decomposed "é" stay different, while either option makes them equal.
    if (!options) return std::string(text);
    const auto length = static_cast<gssize>(text.size());
    // Validation with an explicit length also rejects text holding a zero byte. Such text takes
    // the byte-wise path whole, where the zero-terminated strings below would cut it short.
    if (!g_utf8_validate(text.data(), length, nullptr)) {
        std::string ascii(text);
        if (options & ComparisonPredicate::CaseInsensitive)
            for (char& c : ascii) c = g_ascii_tolower(c);
        return ascii;
    }
    // Case folding comes before decomposition, so the result ends up decomposed whatever folding
    // produced. Under [cd] "Café" becomes "café", then "cafe" plus U+0301, and the loop below
    // drops the mark to leave "cafe".
    GStringPtr cased(options & ComparisonPredicate::CaseInsensitive
                         ? g_utf8_casefold(text.data(), length)
                         : g_strndup(text.data(), text.size()));
    GStringPtr decomposed(g_utf8_normalize(cased.get(), -1, G_NORMALIZE_NFD));
    if (!decomposed) return std::string(text);
    if (!(options & ComparisonPredicate::DiacriticInsensitive)) return decomposed.get();
    std::string result;
    for (const gchar* p = decomposed.get(); *p; p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        if (g_unichar_type(c) == G_UNICODE_NON_SPACING_MARK) continue;
        result.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
    }
    return result;
}

// Two texts are compared as text even when both spell numbers: "2016" == "2016.0" is false, since
// typed converts text only against a number or a date here. Options matter only when both sides
// are strings.
bool isEqualTo(const Value& left, const Value& right, unsigned options) {
    if (isNothing(left) || isNothing(right)) return isNothing(left) && isNothing(right);
    if (options && left.isString() && right.isString())
        return folded(left.stringValue(), options) == folded(right.stringValue(), options);
    return left.isEqual(right);
}

template <class T>
int order(T a, T b) {
    // Needs only operator<. A NaN would come out as 0, "equal", which is why compare turns it away
    // before ordering reals.
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Negative, zero or positive as left sorts before, with or after right; nothing when the two
// have no order (not both numbers, strings or dates; a NaN).
std::optional<int> compare(const Value& left, const Value& right, unsigned options) {
    if (left.isNumber() && right.isNumber()) {
        // One real side is enough to compare both as doubles. Two integers stay in their integer
        // types below, because a double cannot tell 9007199254740992 from 9007199254740993.
        if (left.kind() == Value::Kind::Real || right.kind() == Value::Kind::Real) {
            const double a = left.doubleValue(), b = right.doubleValue();
            if (a != a || b != b) return std::nullopt;
            return order(a, b);
        }
        // An unsigned integer is beyond the signed range, so it is the greater.
        if (left.isUnsigned() != right.isUnsigned()) return left.isUnsigned() ? 1 : -1;
        if (left.isUnsigned())
            return order(left.unsignedLongLongValue(), right.unsignedLongLongValue());
        return order(left.longLongValue(), right.longLongValue());
    }
    if (left.isString() && right.isString())
        return StringComparison::compare(folded(left.stringValue(), options),
                                         folded(right.stringValue(), options));
    if (left.kind() == Value::Kind::Date && right.kind() == Value::Kind::Date)
        return order(left.dateValue(), right.dateValue());
    return std::nullopt;
}

// Seconds from 1970-01-01 to 2001-01-01, where the platform's dates count from.
constexpr double kUnixSecondsAt2001 = 978307200;

// The number that text spells whole (blanks around it aside): "2016", "-3", "29.97"; nothing
// for any other text, and for infinities and NaN.
std::optional<double> numberIn(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    // from_chars accepts a leading minus but no plus, so the plus is removed first. It also
    // ignores the locale: the decimal separator is always a point.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The end check refuses text with a tail: "2016a" stops at the "a", and "0x10" at the "x".
    // Exponents do pass, so "1e3" is 1000. from_chars also reads "inf" and "nan", hence the
    // finiteness test.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(number))
        return std::nullopt;
    return number;
}

// The date that ISO 8601 text names: "2024-01-31", "2024-01-31T12:30", "2024-01-31 12:30:05",
// with fractions of a second and "Z" or an offset ("+02:00", "-0500"); UTC without one.
std::optional<Value> dateIn(std::string_view text) {
    // A cursor shared by the two lambdas below. Each moves it only on success, so an optional part
    // that is missing leaves the position for the next attempt.
    std::size_t at = 0;
    auto digits = [&](std::size_t count) -> std::optional<int> {
        // Exactly count digits are required: "2024-1-31" fails because "1-" is not two digits.
        if (at + count > text.size()) return std::nullopt;
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = text[at + i];
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        at += count;
        return value;
    };
    auto take = [&](char c) {
        if (at < text.size() && text[at] == c) {
            ++at;
            return true;
        }
        return false;
    };
    const auto year = digits(4);
    if (!year || !take('-')) return std::nullopt;
    const auto month = digits(2);
    if (!month || !take('-')) return std::nullopt;
    const auto day = digits(2);
    if (!day || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
    int hour = 0, minute = 0;
    double second = 0;
    double offset = 0;
    if (take('T') || take(' ')) {
        const auto h = digits(2);
        if (!h || !take(':')) return std::nullopt;
        const auto m = digits(2);
        if (!m || *h > 23 || *m > 59) return std::nullopt;
        hour = *h;
        minute = *m;
        if (take(':')) {
            const auto s = digits(2);
            // 60 admits a leap second. It is added to the total as plain seconds, so 23:59:60
            // gives the same date value as 00:00:00 of the next day.
            if (!s || *s > 60) return std::nullopt;
            second = *s;
            if (take('.')) {
                double scale = 0.1;
                const std::size_t start = at;
                while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
                    // Each digit weighs a tenth of the one before: ".25" adds 2 * 0.1 + 5 * 0.01.
                    // A point with no digit after it is refused below.
                    second += (text[at++] - '0') * scale;
                    scale /= 10;
                }
                if (at == start) return std::nullopt;
            }
        }
        if (!take('Z')) {
            const bool ahead = take('+');
            if (ahead || take('-')) {
                const auto oh = digits(2);
                take(':');
                const auto om = digits(2);
                if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
                // Positive when local time is ahead of UTC, and subtracted at the end:
                // "12:30+02:00" has offset 7200 and means 10:30 UTC. The colon is optional, so
                // "-0500" gives -18000.
                offset = (ahead ? 1 : -1) * (*oh * 3600.0 + *om * 60.0);
            }
        }
    }
    // Anything left over makes the whole text no date. An offset is read only after a time, so
    // "2024-01-31+02:00" ends here.
    if (at != text.size()) return std::nullopt;
    std::tm parts{};
    parts.tm_year = *year - 1900;
    parts.tm_mon = *month - 1;
    parts.tm_mday = *day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    // timegm reads the fields as UTC, whatever the machine's time zone. Seconds and offset stay
    // out of the fields and are added afterwards, so the day check below reacts to an impossible
    // day alone: "2023-02-29" becomes March 1, and 1 differs from 29.
    const std::time_t unix = ::timegm(&parts);
    // timegm moves a day beyond its month (February 30) on: such a day is no date.
    if (parts.tm_mday != *day) return std::nullopt;
    // For "2001-01-01T02:00+02:00" unix is 978307200 + 7200; subtracting the offset of 7200 and
    // the epoch difference leaves 0.
    return Value::date(static_cast<double>(unix) + second - offset - kUnixSecondsAt2001);
}

bool isOrdering(Operator op) {
    return op == Operator::LessThan || op == Operator::LessThanOrEqualTo ||
           op == Operator::GreaterThan || op == Operator::GreaterThanOrEqualTo;
}

// Text meets a number as the number it spells, and a date (or a constant ISO date) as the date
// it names; text that spells none becomes absent, which nothing orders and only "nothing"
// equals. Field values are text, so that `Year > 2016` and `Shot < "2020-01-01"` compare them as
// numbers and dates.
void typed(Value& left, Value& right, bool leftConstant, bool rightConstant, Operator op) {
    // Text that spells no number turns absent. With Year "unknown", `Year > 2016` and `Year ==
    // 2016` are both false, yet `Year != 2016` is true.
    auto number = [](Value& text) {
        const auto parsed = numberIn(text.stringValue());
        text = parsed ? Value::real(*parsed) : Value();
    };
    auto date = [](Value& text) { text = dateIn(text.stringValue()).value_or(Value()); };
    // The second turn swaps the roles, so `2016 < Year` converts as `Year > 2016` does. At most
    // one conversion rule applies, as each returns at once.
    for (int turn = 0; turn < 2; ++turn) {
        Value& a = turn == 0 ? left : right;
        Value& b = turn == 0 ? right : left;
        const bool bConstant = turn == 0 ? rightConstant : leftConstant;
        if (a.isNumber() && b.isString()) return number(b);
        if (a.kind() == Value::Kind::Date && b.isString()) return date(b);
        // Two texts, one a constant ISO date: ordered as dates.
        if (isOrdering(op) && a.isString() && b.isString() && bConstant &&
            dateIn(b.stringValue())) {
            date(a);
            date(b);
            return;
        }
    }
}

// Whether a collection (an array or a set) holds a member equal to value.
bool holds(const Value& collection, const Value& value, unsigned options) {
    const auto array = collection.arrayValue();
    const auto set = collection.setValue();
    // Without folding to do, the collection's own contains answers. With options and a string
    // value, members are scanned one by one, and each string member is folded for its comparison.
    // A value that is neither array nor set holds nothing.
    if (!options || !value.isString()) {
        if (array) return array->contains(value);
        return set && set->contains(value);
    }
    auto foldedEqual = [&](const Value& member) { return isEqualTo(member, value, options); };
    if (array) return std::any_of(array->begin(), array->end(), foldedEqual);
    return set && std::any_of(set->begin(), set->end(), foldedEqual);
}

enum class Position { Anywhere, Start, End };

// Both sides must be strings; a number is not read as text here. The search runs on the folded
// bytes, and an empty part is found in any text, at any position.
bool holdsText(const Value& left, const Value& right, unsigned options, Position position) {
    if (!left.isString() || !right.isString()) return false;
    const std::string text = folded(left.stringValue(), options);
    const std::string part = folded(right.stringValue(), options);
    switch (position) {
        case Position::Anywhere:
            return text.find(part) != std::string::npos;
        case Position::Start:
            return std::string_view(text).starts_with(part);
        case Position::End:
            return std::string_view(text).ends_with(part);
    }
    return false;
}

}  // namespace

std::shared_ptr<const ComparisonPredicate> ComparisonPredicate::make(
    std::shared_ptr<const Expression> leftExpression,
    std::shared_ptr<const Expression> rightExpression, Operator predicateOperatorType,
    unsigned options) {
    // Refusing here is what lets predicateFormat append operatorText without a null test and
    // evaluation dereference both expressions.
    if (!leftExpression || !rightExpression || !operatorText(predicateOperatorType) ||
        (options & ~kAllOptions))
        return nullptr;
    return std::shared_ptr<const ComparisonPredicate>(new ComparisonPredicate(
        std::move(leftExpression), std::move(rightExpression), predicateOperatorType, options));
}

bool ComparisonPredicate::evaluateWithObject(const Value& object) const {
    Value left = left_->expressionValueWithObject(object);
    Value right = right_->expressionValueWithObject(object);
    if (isOrdering(operator_) || operator_ == Operator::EqualTo ||
        operator_ == Operator::NotEqualTo)
        typed(left, right, left_->expressionType() == Expression::Type::ConstantValue,
              right_->expressionType() == Expression::Type::ConstantValue, operator_);
    // Values without an order make all four ordering operators false. With a missing rating both
    // `rating < 4` and `rating >= 4` fail, so one operator cannot be rewritten as the negation of
    // another.
    auto ordered = [&](auto holds) {
        const auto order = compare(left, right, options_);
        return order && holds(*order);
    };
    switch (operator_) {
        case Operator::EqualTo:
            return isEqualTo(left, right, options_);
        case Operator::NotEqualTo:
            return !isEqualTo(left, right, options_);
        case Operator::LessThan:
            return ordered([](int order) { return order < 0; });
        case Operator::LessThanOrEqualTo:
            return ordered([](int order) { return order <= 0; });
        case Operator::GreaterThan:
            return ordered([](int order) { return order > 0; });
        case Operator::GreaterThanOrEqualTo:
            return ordered([](int order) { return order >= 0; });
        case Operator::In:
            // The collection is on the right here, so the arguments swap. IN does no substring
            // search, whereas CONTAINS does when its left side is a string.
            return holds(right, left, options_);
        case Operator::Contains:
            if (left.isString()) return holdsText(left, right, options_, Position::Anywhere);
            return holds(left, right, options_);
        case Operator::BeginsWith:
            return holdsText(left, right, options_, Position::Start);
        case Operator::EndsWith:
            return holdsText(left, right, options_, Position::End);
    }
    return false;
}

std::string ComparisonPredicate::predicateFormat() const {
    std::string text = left_->format() + " " + operatorText(operator_);
    // With both options set this gives `name BEGINSWITH[cd] "cafe"`; with none, no brackets are
    // written.
    if (options_) {
        text += '[';
        if (options_ & CaseInsensitive) text += 'c';
        if (options_ & DiacriticInsensitive) text += 'd';
        text += ']';
    }
    return text + " " + right_->format();
}

bool ComparisonPredicate::isEqual(const Predicate& other) const {
    const auto* comparison = dynamic_cast<const ComparisonPredicate*>(&other);
    // Equality is by structure, not by meaning: `a == b` and `b == a` are different predicates, as
    // are two that differ only in an option without effect on their values.
    return comparison && comparison->operator_ == operator_ && comparison->options_ == options_ &&
           comparison->left_->isEqual(*left_) && comparison->right_->isEqual(*right_);
}

void ComparisonPredicate::encodeWithCoder(KeyedArchiver& coder) const {
    coder.encodeObject(Expression::toValue(left_), kLeftKey);
    coder.encodeObject(Expression::toValue(right_), kRightKey);
    // The enumerator's number itself is stored, so renumbering Operator would change what existing
    // archives mean.
    coder.encodeInt64(static_cast<std::int64_t>(operator_), kOperatorKey);
    coder.encodeInt64(options_, kOptionsKey);
}

void ComparisonPredicate::allowInArchive(KeyedUnarchiver::Classes& classes) {
    classes[kClassName] = [](KeyedUnarchiver& coder) -> std::shared_ptr<Object> {
        const std::int64_t op = coder.decodeInt64ForKey(kOperatorKey);
        const std::int64_t options = coder.decodeInt64ForKey(kOptionsKey);
        // The ranges are checked while the values are still 64 bits wide: narrowed first, an
        // operator of 4294967300 would pass as 4, EqualTo. Numbers in the gaps, such as 6, get
        // past this test and are refused by make.
        if (op < 0 || op > static_cast<std::int64_t>(Operator::Contains) || options < 0 ||
            options > kAllOptions)
            return nullptr;
        auto predicate = make(coder.decodeObjectForKey(kLeftKey).objectAs<const Expression>(),
                              coder.decodeObjectForKey(kRightKey).objectAs<const Expression>(),
                              static_cast<Operator>(op), static_cast<unsigned>(options));
        // The archive's factory returns a non-const Object while make returns a const predicate. A
        // null from make stays null through the cast.
        return std::const_pointer_cast<ComparisonPredicate>(predicate);
    };
}

}  // namespace reelkeep::platform
