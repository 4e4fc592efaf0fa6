// Value: the dynamic value of a dictionary entry, an archive object or a keyed read.
//
// A Value is absent, the null marker, a boolean, an integer (signed 64-bit, or unsigned 64-bit
// beyond the signed range), a real (double, flagged when it is single precision), a string
// (UTF-8; a file name's bytes as they are, even where they are no UTF-8), data (bytes), a date
// (seconds since 2001-01-01 00:00:00 UTC), an array, a dictionary, a set, a model object, or
// (inside the property-list layer only) a UID reference.
//
// Ownership: strings, numbers, data and dates are immutable, so copying a Value copies them in
// effect (the bytes are shared but can never change). Arrays, dictionaries, sets and model
// objects are shared, counted references: copying the Value shares the very collection.
//
// Threads: a Value may be read from any thread; the collections it refers to are not
// synchronised.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace reelkeep::platform {

class Array;
class Dictionary;
class Set;
class Object;
class EqualityMemo;

using Bytes = std::vector<std::uint8_t>;

class Value {
  public:
    enum class Kind {
        Absent,
        Null,
        Boolean,
        Integer,
        Real,
        String,
        Data,
        Date,
        Array,
        Dictionary,
        Set,
        Object,
        Uid,
    };

    // Absent.
    Value() = default;
    // Strings, the common case, convert implicitly.
    Value(std::string text);
    Value(std::string_view text);
    Value(const char* text);
    // Collections and objects convert implicitly; a null pointer gives an absent value.
    Value(std::shared_ptr<Array> array);
    Value(std::shared_ptr<Dictionary> dictionary);
    Value(std::shared_ptr<Set> set);
    Value(std::shared_ptr<Object> object);

    static Value null();
    static Value boolean(bool value);
    static Value integer(std::int64_t value);
    static Value unsignedInteger(std::uint64_t value);
    static Value real(double value);
    static Value singleReal(float value);
    static Value data(Bytes bytes);
    static Value data(const std::uint8_t* bytes, std::size_t count);
    static Value date(double secondsSince2001);
    static Value uid(std::uint64_t index);
    // The current time as a date.
    static Value now();

    Kind kind() const { return kind_; }
    bool isAbsent() const { return kind_ == Kind::Absent; }
    bool isNull() const { return kind_ == Kind::Null; }
    // Booleans, integers and reals are numbers, as the platform's boxed numbers are.
    bool isNumber() const;
    bool isString() const { return kind_ == Kind::String; }
    bool isUnsigned() const { return unsigned_; }
    bool isSinglePrecision() const { return single_; }

    // Number conversions as the platform's boxed numbers do them: a real truncates toward zero
    // (saturating at the type's bounds, NaN gives 0), a boolean is 0 or 1; anything that is not
    // a number gives 0.
    bool boolValue() const;
    std::int32_t intValue() const;
    std::int64_t longLongValue() const;
    std::uint64_t unsignedLongLongValue() const;
    double doubleValue() const;
    float floatValue() const;

    // The text of a string; the empty text for anything else.
    const std::string& stringValue() const;
    // The bytes of data; empty for anything else.
    const Bytes& dataValue() const;
    // Seconds since 2001-01-01 UTC of a date; 0 for anything else.
    double dateValue() const;
    std::uint64_t uidValue() const;

    // The collection or object; null when the value is of another kind.
    std::shared_ptr<Array> arrayValue() const;
    std::shared_ptr<Dictionary> dictionaryValue() const;
    std::shared_ptr<Set> setValue() const;
    std::shared_ptr<Object> objectValue() const;
    template <class T>
    std::shared_ptr<T> objectAs() const {
        return std::dynamic_pointer_cast<T>(objectValue());
    }
    // The Array, Dictionary, Set or Object held, without a reference of its own: for a look at
    // it (or at its identity) while this value holds it, in walks where taking a reference to
    // each of many would cost most of the walk. Null when the value holds no T.
    template <class T>
    const T* borrow() const {
        const auto* held = std::get_if<std::shared_ptr<T>>(&storage_);
        return held ? held->get() : nullptr;
    }

    // Equality as the platform's isEqual: numbers by numeric value (booleans among them),
    // strings, data and dates by content, collections by their members, model objects by
    // identity. Absent equals only absent.
    bool isEqual(const Value& other) const;
    // A hash that agrees with isEqual: equal values hash alike (a number by its numeric value,
    // a collection by its kind and count, as the platform's collections hash).
    std::size_t hash() const;
    // True when both refer to the same collection or object, or are equal scalar values.
    bool isIdentical(const Value& other) const;

    // Diagnostic text in the platform's property-list style.
    std::string description() const;

  private:
    using Storage = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double,
                                 std::shared_ptr<const std::string>, std::shared_ptr<const Bytes>,
                                 std::shared_ptr<Array>, std::shared_ptr<Dictionary>,
                                 std::shared_ptr<Set>, std::shared_ptr<Object>>;

    Value(Kind kind, Storage storage) : kind_(kind), storage_(std::move(storage)) {}
    void describe(std::string& out, int indent) const;
    static void describeList(std::string& out, const std::vector<Value>& items, int indent,
                             const char* open, const char* close);
    // Equality of nested values; memo remembers the pairs of collections compared in this call,
    // so that collections shared many times over (a DAG) are compared once per pair.
    bool isEqualAtDepth(const Value& other, int depth, EqualityMemo& memo) const;
    // isEqualAtDepth of two collections of this value's kind, member by member.
    bool collectionsEqualAtDepth(const Value& other, int depth, EqualityMemo& memo) const;
    // The address of the array, dictionary or set; null for other kinds.
    const void* identityOfCollection() const;
    friend class Array;
    friend class Dictionary;
    friend class Set;

    Kind kind_ = Kind::Absent;
    bool unsigned_ = false;
    bool single_ = false;
    Storage storage_;
};

}  // namespace reelkeep::platform
