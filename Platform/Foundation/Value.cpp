/*
 * Implements the dynamic value: a kind tag beside a variant, where the tag decides which
 * alternative may be read. Factories and constructors set both together, and the accessors check
 * the tag before std::get, giving a neutral result for a wrong kind. Equality, hashing and
 * description each switch on the kind; equality and description recurse into collections with a
 * depth limit, and equality also carries a memo of compared pairs. Any change to what counts as
 * equal must be matched in hash, or hashed lookups would miss equal values.
 */
#include "Platform/Foundation/Value.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <limits>

#include "Platform/Foundation/Array.h"
#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/EqualityMemo.h"
#include "Platform/Foundation/Object.h"
#include "Platform/Foundation/Set.h"

namespace reelkeep::platform {

namespace {

// Seconds between 1970-01-01 and 2001-01-01, the platform's reference date.
constexpr double kReferenceDateOffset = 978307200.0;
// Equality and description of nested collections stop here, so a cycle cannot recurse forever.
constexpr int kMaximumDepth = 512;

// stringValue returns a reference, so the fallback for other kinds needs an object that outlives
// the call; the function-local static is also built on first use, whatever the order of static
// initialisation.
const std::string& emptyString() {
    static const std::string empty;
    return empty;
}

const Bytes& emptyBytes() {
    static const Bytes empty;
    return empty;
}

template <class T>
T saturate(double value) {
    // NaN must go first: it fails both comparisons below and would reach the cast, which is
    // undefined for it.
    if (std::isnan(value)) return 0;
    if (value <= static_cast<double>(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    // The largest int64_t rounds up to 2^63 as a double, so the test must be >= and not >. A
    // double below that bound is at most 2^63 - 1024 and fits the cast.
    if (value >= static_cast<double>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return static_cast<T>(value);
}

bool isPlainToken(const std::string& text) {
    // Empty text is no token, so that it prints as a visible pair of quotes instead of nothing.
    if (text.empty()) return false;
    for (unsigned char c : text) {
        if (!(std::isalnum(c) || c == '_' || c == '.' || c == '$' || c == '/' || c == ':' ||
              c == '-'))
            return false;
    }
    return true;
}

void appendQuoted(std::string& out, const std::string& text) {
    if (isPlainToken(text)) {
        out += text;
        return;
    }
    out += '"';
    for (char c : text) {
        // A quote or backslash gets a backslash and is then appended by the last line of the loop;
        // a newline is replaced whole and skips that line. Other control characters pass through
        // unchanged.
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    out += '"';
}

void appendIndent(std::string& out, int indent) {
    out.append(static_cast<std::size_t>(indent) * 4, ' ');
}

}  // namespace

Value::Value(std::string text)
    : kind_(Kind::String), storage_(std::make_shared<const std::string>(std::move(text))) {}
Value::Value(std::string_view text) : Value(std::string(text)) {}
// A null pointer gives an empty string here, not an absent value as the collection constructors
// do. The test is needed because std::string may not be built from null.
Value::Value(const char* text) : Value(std::string(text ? text : "")) {}

Value::Value(std::shared_ptr<Array> array) {
    // For null the members keep their defaults, kind Absent and an empty variant. A value built
    // here with kind Array therefore holds a non-null pointer, which the equality, hash and
    // description code dereferences without a test. The three constructors below keep the same
    // rule.
    if (array) {
        kind_ = Kind::Array;
        storage_ = std::move(array);
    }
}
Value::Value(std::shared_ptr<Dictionary> dictionary) {
    if (dictionary) {
        kind_ = Kind::Dictionary;
        storage_ = std::move(dictionary);
    }
}
Value::Value(std::shared_ptr<Set> set) {
    if (set) {
        kind_ = Kind::Set;
        storage_ = std::move(set);
    }
}
Value::Value(std::shared_ptr<Object> object) {
    if (object) {
        kind_ = Kind::Object;
        storage_ = std::move(object);
    }
}

Value Value::null() { return Value(Kind::Null, std::monostate{}); }
Value Value::boolean(bool value) { return Value(Kind::Boolean, value); }
Value Value::integer(std::int64_t value) { return Value(Kind::Integer, value); }
Value Value::unsignedInteger(std::uint64_t value) {
    // One number has one form: whatever fits int64_t is stored signed, and unsigned_ is set only
    // from 2^63 upward. So 5 made by either factory compares equal, and isEqualAtDepth can take
    // differing flags to mean differing numbers.
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return integer(static_cast<std::int64_t>(value));
    Value result(Kind::Integer, value);
    result.unsigned_ = true;
    return result;
}
Value Value::real(double value) { return Value(Kind::Real, value); }
Value Value::singleReal(float value) {
    Value result(Kind::Real, static_cast<double>(value));
    // The float is widened to double without loss, so reads and equality treat it like any real;
    // in this code the flag affects only the number of digits describe prints.
    result.single_ = true;
    return result;
}
Value Value::data(Bytes bytes) {
    return Value(Kind::Data, std::make_shared<const Bytes>(std::move(bytes)));
}
Value Value::data(const std::uint8_t* bytes, std::size_t count) {
    // The bytes are copied, so the caller's buffer need not outlive the call.
    return data(Bytes(bytes, bytes + count));
}
Value Value::date(double secondsSince2001) { return Value(Kind::Date, secondsSince2001); }
Value Value::uid(std::uint64_t index) { return Value(Kind::Uid, index); }

Value Value::now() {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    const double seconds = std::chrono::duration<double>(sinceEpoch).count();
    return date(seconds - kReferenceDateOffset);
}

bool Value::isNumber() const {
    return kind_ == Kind::Boolean || kind_ == Kind::Integer || kind_ == Kind::Real;
}

bool Value::boolValue() const {
    switch (kind_) {
        case Kind::Boolean:
            return std::get<bool>(storage_);
        case Kind::Integer:
            return unsigned_ ? std::get<std::uint64_t>(storage_) != 0
                             : std::get<std::int64_t>(storage_) != 0;
        case Kind::Real:
            return std::get<double>(storage_) != 0.0;
        default:
            return false;
    }
}

std::int64_t Value::longLongValue() const {
    switch (kind_) {
        case Kind::Boolean:
            return std::get<bool>(storage_) ? 1 : 0;
        case Kind::Integer:
            // An unsigned value is beyond the signed range by construction, so the cast keeps its
            // bits and the result is negative: 18446744073709551615 reads as -1.
            return unsigned_ ? static_cast<std::int64_t>(std::get<std::uint64_t>(storage_))
                             : std::get<std::int64_t>(storage_);
        case Kind::Real:
            return saturate<std::int64_t>(std::get<double>(storage_));
        default:
            return 0;
    }
}

std::int32_t Value::intValue() const {
    // Reals are saturated straight from the double. Going through longLongValue would keep the low
    // 32 bits instead: 3e9 gives 2147483647 here, but would give -1294967296 that way.
    if (kind_ == Kind::Real) return saturate<std::int32_t>(std::get<double>(storage_));
    // Like the platform, a wide integer keeps its low 32 bits.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(longLongValue()));
}

std::uint64_t Value::unsignedLongLongValue() const {
    if (kind_ == Kind::Integer && unsigned_) return std::get<std::uint64_t>(storage_);
    if (kind_ == Kind::Real) {
        const double v = std::get<double>(storage_);
        // A negative real passes through the signed type, so -1.0 gives 18446744073709551615, the
        // same as the integer -1. Saturating directly to the unsigned type would give 0.
        if (v < 0) return static_cast<std::uint64_t>(saturate<std::int64_t>(v));
        return saturate<std::uint64_t>(v);
    }
    return static_cast<std::uint64_t>(longLongValue());
}

double Value::doubleValue() const {
    switch (kind_) {
        case Kind::Boolean:
            return std::get<bool>(storage_) ? 1.0 : 0.0;
        case Kind::Integer:
            return unsigned_ ? static_cast<double>(std::get<std::uint64_t>(storage_))
                             : static_cast<double>(std::get<std::int64_t>(storage_));
        case Kind::Real:
            return std::get<double>(storage_);
        default:
            return 0.0;
    }
}

float Value::floatValue() const { return static_cast<float>(doubleValue()); }

const std::string& Value::stringValue() const {
    if (kind_ != Kind::String) return emptyString();
    // The reference points into the shared string, so it stays valid only while some Value still
    // holds that string; do not keep it from a temporary.
    return *std::get<std::shared_ptr<const std::string>>(storage_);
}

const Bytes& Value::dataValue() const {
    if (kind_ != Kind::Data) return emptyBytes();
    return *std::get<std::shared_ptr<const Bytes>>(storage_);
}

double Value::dateValue() const { return kind_ == Kind::Date ? std::get<double>(storage_) : 0.0; }

std::uint64_t Value::uidValue() const {
    return kind_ == Kind::Uid ? std::get<std::uint64_t>(storage_) : 0;
}

std::shared_ptr<Array> Value::arrayValue() const {
    return kind_ == Kind::Array ? std::get<std::shared_ptr<Array>>(storage_) : nullptr;
}
std::shared_ptr<Dictionary> Value::dictionaryValue() const {
    return kind_ == Kind::Dictionary ? std::get<std::shared_ptr<Dictionary>>(storage_) : nullptr;
}
std::shared_ptr<Set> Value::setValue() const {
    return kind_ == Kind::Set ? std::get<std::shared_ptr<Set>>(storage_) : nullptr;
}
std::shared_ptr<Object> Value::objectValue() const {
    return kind_ == Kind::Object ? std::get<std::shared_ptr<Object>>(storage_) : nullptr;
}

bool Value::isEqual(const Value& other) const {
    // The memo lasts for one top-level comparison, since its answers could be outdated once a
    // collection changes.
    EqualityMemo memo;
    return isEqualAtDepth(other, 0, memo);
}

bool Value::isEqualAtDepth(const Value& other, int depth, EqualityMemo& memo) const {
    // The outermost pair is at depth 0, so pairs down to depth 512 are compared, and reaching 513
    // makes the comparison unequal.
    if (depth > kMaximumDepth) return false;
    // This comes before the kind check because numbers of different kinds may be equal: true, 1
    // and 1.0 all are.
    if (isNumber() && other.isNumber()) {
        // A real on either side makes it a comparison of doubles. Two integers are compared
        // exactly below, because a double cannot tell 2^53 from 2^53 + 1.
        if (kind_ == Kind::Real || other.kind_ == Kind::Real)
            return doubleValue() == other.doubleValue();
        if (unsigned_ != other.unsigned_) return false;  // one is beyond the other's range
        return longLongValue() == other.longLongValue();
    }
    if (kind_ != other.kind_) return false;
    switch (kind_) {
        case Kind::Absent:
        case Kind::Null:
            return true;
        case Kind::String:
            return stringValue() == other.stringValue();
        case Kind::Data:
            return dataValue() == other.dataValue();
        case Kind::Date:
            return dateValue() == other.dateValue();
        case Kind::Uid:
            return uidValue() == other.uidValue();
        case Kind::Object:
            return objectValue() == other.objectValue();
        case Kind::Array:
        case Kind::Dictionary:
        case Kind::Set:
            break;
        default:
            return false;  // numbers were compared above
    }

    // Collections: each pair is compared once in this comparison, however often it is shared.
    const void* a = identityOfCollection();
    const void* b = other.identityOfCollection();
    // The same collection equals itself without a look at its members, even when it holds a NaN,
    // which as a value equals nothing. The kinds already match here, so neither address is null.
    if (a == b) return true;
    if (const auto known = memo.find(a, b)) return *known;
    // The entry must be made before descending, so that a cycle leading back to this pair meets an
    // answer in the lookup above.
    memo.record(a, b, false);  // while it is being compared, see EqualityMemo
    const bool equal = collectionsEqualAtDepth(other, depth, memo);
    memo.record(a, b, equal);
    return equal;
}

bool Value::collectionsEqualAtDepth(const Value& other, int depth, EqualityMemo& memo) const {
    switch (kind_) {
        case Kind::Array: {
            const auto& a = *arrayValue();
            const auto& b = *other.arrayValue();
            if (a.count() != b.count()) return false;
            for (std::size_t i = 0; i < a.count(); ++i)
                if (!a.items()[i].isEqualAtDepth(b.items()[i], depth + 1, memo)) return false;
            return true;
        }
        case Kind::Dictionary: {
            const auto& a = *dictionaryValue();
            const auto& b = *other.dictionaryValue();
            // With equal counts and unique keys, finding each key of a in b shows that the key
            // sets match, so b need not be walked. The order of the entries plays no part.
            if (a.count() != b.count()) return false;
            for (const auto& [key, value] : a) {
                if (!b.contains(key)) return false;
                if (!value.isEqualAtDepth(b.valueForKey(key), depth + 1, memo)) return false;
            }
            return true;
        }
        case Kind::Set: {
            const auto& a = *setValue();
            const auto& b = *other.setValue();
            if (a.count() != b.count()) return false;
            // Equal counts make one direction enough here too, as the members of a set are
            // distinct. The search gets the depth and memo of this comparison, so nested sets stay
            // under the same limit.
            for (const auto& member : a)
                if (!b.containsAtDepth(member, depth + 1, memo)) return false;
            return true;
        }
        default:
            return false;
    }
}

const void* Value::identityOfCollection() const {
    switch (kind_) {
        case Kind::Array:
            return arrayValue().get();
        case Kind::Dictionary:
            return dictionaryValue().get();
        case Kind::Set:
            return setValue().get();
        default:
            return nullptr;
    }
}

std::size_t Value::hash() const {
    // Kinds that never compare equal hash apart; the numbers share one.
    const auto mix = [](std::size_t seed, std::size_t h) {
        return h ^ (seed * 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2));
    };
    // isEqual compares numbers and dates as doubles: 0 and -0 are equal, NaN equals nothing.
    const auto ofDouble = [](double d) { return std::hash<double>{}(d == 0 ? 0.0 : d); };
    const auto seed = static_cast<std::size_t>(kind_);
    switch (kind_) {
        case Kind::Boolean:
        case Kind::Integer:
        case Kind::Real:
            // All numbers use the seed of Real, whatever their kind, so that true, 1 and 1.0 hash
            // alike. Large integers that round to the same double share a hash too, which is
            // allowed: isEqual still tells them apart.
            return mix(static_cast<std::size_t>(Kind::Real), ofDouble(doubleValue()));
        case Kind::Date:
            return mix(seed, ofDouble(dateValue()));
        case Kind::String:
            return mix(seed, std::hash<std::string>{}(stringValue()));
        case Kind::Data: {
            const Bytes& bytes = dataValue();
            return mix(seed, std::hash<std::string_view>{}(std::string_view(
                                 reinterpret_cast<const char*>(bytes.data()), bytes.size())));
        }
        case Kind::Uid:
            return mix(seed, std::hash<std::uint64_t>{}(uidValue()));
        case Kind::Object:
            // Hashing the pointer matches isEqual, which compares model objects by identity and
            // not by content.
            return mix(seed, std::hash<std::shared_ptr<Object>>{}(
                                 std::get<std::shared_ptr<Object>>(storage_)));
        case Kind::Array:
            // Only the count enters the hash, so hashing never visits the members and a cycle
            // cannot trap it. The hash changes with the count, so a collection used as a hashed
            // member must not grow or shrink meanwhile.
            return mix(seed, std::get<std::shared_ptr<Array>>(storage_)->count());
        case Kind::Dictionary:
            return mix(seed, std::get<std::shared_ptr<Dictionary>>(storage_)->count());
        case Kind::Set:
            return mix(seed, std::get<std::shared_ptr<Set>>(storage_)->count());
        case Kind::Absent:
        case Kind::Null:
            break;
    }
    return mix(seed, 0);
}

bool Value::isIdentical(const Value& other) const {
    switch (kind_) {
        case Kind::Array:
            return arrayValue() == other.arrayValue();
        case Kind::Dictionary:
            return dictionaryValue() == other.dictionaryValue();
        case Kind::Set:
            return setValue() == other.setValue();
        case Kind::Object:
            return objectValue() == other.objectValue();
        default:
            // The kinds must match as well, so boolean true and integer 1 are equal but not
            // identical. Strings and data count as identical by content, even when their storage
            // is separate.
            return kind_ == other.kind_ && isEqual(other);
    }
}

std::string Value::description() const {
    std::string out;
    describe(out, 0);
    return out;
}

// One member a line between open and close, as the platform lists arrays and sets.
void Value::describeList(std::string& out, const std::vector<Value>& items, int indent,
                         const char* open, const char* close) {
    out += open;
    out += '\n';
    for (std::size_t i = 0; i < items.size(); ++i) {
        appendIndent(out, indent + 1);
        items[i].describe(out, indent + 1);
        // The separator follows each item but the last: 1 and 2 at indent 0 give "(", "    1,", "
        // 2" and ")" on four lines. An empty list gives just the opening and closing lines.
        out += i + 1 < items.size() ? ",\n" : "\n";
    }
    appendIndent(out, indent);
    out += close;
}

void Value::describe(std::string& out, int indent) const {
    // The indent also serves as the nesting depth, so this check is what ends the description of a
    // cyclic collection.
    if (indent > kMaximumDepth) {
        out += "...";
        return;
    }
    char buffer[64];
    switch (kind_) {
        case Kind::Absent:
            out += "(absent)";
            break;
        case Kind::Null:
            out += "<null>";
            break;
        case Kind::Boolean:
            out += std::get<bool>(storage_) ? "1" : "0";
            break;
        case Kind::Integer:
            out += unsigned_ ? std::to_string(std::get<std::uint64_t>(storage_))
                             : std::to_string(std::get<std::int64_t>(storage_));
            break;
        case Kind::Real:
            // Fewer digits hide the widening of a float: 0.1f is stored as 0.10000000149..., which
            // prints as 0.1 with 7 digits but as 0.100000001490116 with 15.
            std::snprintf(buffer, sizeof buffer, single_ ? "%.7g" : "%.15g",
                          std::get<double>(storage_));
            out += buffer;
            break;
        case Kind::String:
            appendQuoted(out, stringValue());
            break;
        case Kind::Data: {
            out += '<';
            const auto& bytes = dataValue();
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                // Bytes are grouped in fours, with no space before the first group: 01 02 03 04 05
                // prints as <01020304 05>.
                if (i && i % 4 == 0) out += ' ';
                std::snprintf(buffer, sizeof buffer, "%02x", bytes[i]);
                out += buffer;
            }
            out += '>';
            break;
        }
        case Kind::Date: {
            // Only a time that time_t holds may be cast (NaN, infinities and 1e300 may not);
            // gmtime_r then refuses years beyond its calendar.
            const double unixSeconds = std::floor(dateValue() + kReferenceDateOffset);
            static_assert(sizeof(std::time_t) == 8);
            // 2^63 is exact as a double. The lower bound is inclusive because -2^63 fits the type,
            // the upper one strict because 2^63 does not; NaN fails both tests.
            constexpr double kTimeLimit = 0x1p63;
            std::tm tm{};
            std::time_t t = 0;
            const bool inRange = unixSeconds >= -kTimeLimit && unixSeconds < kTimeLimit;
            // The floor above matters before 1970: half a second before the epoch becomes -1, that
            // is 23:59:59 of the day before, where the cast alone would truncate to 0 and show
            // midnight.
            if (inRange) t = static_cast<std::time_t>(unixSeconds);
            if (inRange && gmtime_r(&t, &tm) &&
                std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &tm)) {
                out += buffer;
            } else {
                // Seventeen significant digits are enough to recover the exact double, so an
                // unprintable date still shows its full value.
                std::snprintf(buffer, sizeof buffer, "(date %.17g)", dateValue());
                out += buffer;
            }
            break;
        }
        case Kind::Uid:
            out += "<UID " + std::to_string(uidValue()) + ">";
            break;
        case Kind::Array:
            describeList(out, arrayValue()->items(), indent, "(", ")");
            break;
        case Kind::Set:
            describeList(out, setValue()->members(), indent, "{(", ")}");
            break;
        case Kind::Dictionary: {
            out += "{\n";
            // Entries appear in the dictionary's own iteration order, so two equal dictionaries
            // may print differently. Keys follow the quoting rule for strings: a key with a space
            // is quoted.
            for (const auto& [key, value] : *dictionaryValue()) {
                appendIndent(out, indent + 1);
                appendQuoted(out, key);
                out += " = ";
                value.describe(out, indent + 1);
                out += ";\n";
            }
            appendIndent(out, indent);
            out += '}';
            break;
        }
        case Kind::Object:
            // The object supplies its own text and is not given the indent, so the depth count
            // does not carry over into it.
            out += objectValue()->description();
            break;
    }
}

}  // namespace reelkeep::platform
