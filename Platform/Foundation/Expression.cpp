/*
 * Evaluates, prints, compares and archives expressions, which are either a constant or a key path.
 * Evaluation returns the constant, or reads the path one name at a time, each read starting from
 * the previous result. The text form comes from a recursive writer that descends into arrays.
 * Archiving stores the kind as a number beside the one field that kind uses, and the reader
 * registered in allowInArchive picks the field to decode by that number.
 */
#include "Platform/Foundation/Expression.h"

#include <charconv>
#include <string_view>

#include "Platform/Foundation/Array.h"
#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/KeyedArchiver.h"

namespace reelkeep::platform {

namespace {

constexpr const char* kExpressionTypeKey = "expressionType";
constexpr const char* kKeyPathKey = "keyPath";
constexpr const char* kConstantValueKey = "constantValue";

// Gives absent for anything that is neither a model object nor a dictionary, the null marker
// included, which ends the walk in expressionValueWithObject.
Value valueOfKey(const Value& object, std::string_view key) {
    if (const auto model = object.objectValue()) return model->valueForKey(key);
    if (const auto dictionary = object.dictionaryValue()) return dictionary->valueForKey(key);
    return Value();
}

// The backslash is escaped as well as the quote, so a backslash followed by the letter n stays
// distinct from a line break. The text a"b comes out as "a\"b". Characters without a case here,
// such as a carriage return, pass unchanged.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += c;
        }
    }
    return out + '"';
}

// The shortest text that reads back as the same double, marked as a real by "." or an exponent
// so that it does not read back as an integer.
std::string realText(double number) {
    // The shortest form of a double takes at most 24 characters, so the buffer has room to spare.
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number);
    if (error != std::errc()) return "0.0";
    std::string text(buffer, end);
    // For example 3.0 is first written as 3 and becomes 3.0 here, while 0.5 and 1e+30 stay as they
    // are.
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";  // "n": inf and nan
    return text;
}

std::string constantText(const Value& constant) {
    switch (constant.kind()) {
        case Value::Kind::String:
            return quoted(constant.stringValue());
        case Value::Kind::Absent:
        case Value::Kind::Null:
            return "nil";
        case Value::Kind::Boolean:
            return constant.boolValue() ? "YES" : "NO";
        case Value::Kind::Integer:
            // An integer above 9223372036854775807 has no signed form, so signedness decides which
            // accessor is read.
            return constant.isUnsigned() ? std::to_string(constant.unsignedLongLongValue())
                                         : std::to_string(constant.longLongValue());
        case Value::Kind::Real:
            return realText(constant.doubleValue());
        case Value::Kind::Array: {
            std::string text = "{";
            const auto& items = constant.arrayValue()->items();
            for (std::size_t i = 0; i < items.size(); ++i)
                text += (i ? ", " : "") + constantText(items[i]);
            return text + "}";
        }
        default:
            return constant.description();
    }
}

}  // namespace

std::shared_ptr<const Expression> Expression::expressionForConstantValue(Value value) {
    // Left absent, the constant would be archived as reference 0; the null marker gets an entry of
    // its own.
    if (value.isAbsent()) value = Value::null();
    return std::shared_ptr<const Expression>(
        new Expression(Type::ConstantValue, std::move(value), {}));
}

std::shared_ptr<const Expression> Expression::expressionForKeyPath(std::string keyPath) {
    return std::shared_ptr<const Expression>(new Expression(Type::KeyPath, {}, std::move(keyPath)));
}

Value Expression::expressionValueWithObject(const Value& object) const {
    if (type_ == Type::ConstantValue) return constant_;
    Value current = object;
    // A view into keyPath_, which never changes after construction, so cutting names off the front
    // copies nothing.
    std::string_view rest = keyPath_;
    while (true) {
        const auto dot = rest.find('.');
        // For "owner.name" the first pass reads owner and the second, finding no dot, takes the
        // whole rest and reads name. An empty path reads the empty key once.
        current = valueOfKey(current, rest.substr(0, dot));
        // The test for no dot must come before the step below: npos + 1 wraps to 0, so nothing
        // would be removed and the loop would not end.
        if (dot == std::string_view::npos || current.isAbsent()) return current;
        rest.remove_prefix(dot + 1);
    }
}

std::string Expression::format() const {
    return type_ == Type::KeyPath ? keyPath_ : constantText(constant_);
}

bool Expression::isEqual(const Expression& other) const {
    if (type_ != other.type_) return false;
    if (type_ == Type::KeyPath) return keyPath_ == other.keyPath_;
    return constant_.isEqual(other.constant_);
}

Value Expression::toValue(const std::shared_ptr<const Expression>& expression) {
    // Value is built from a pointer to a non-const Object, hence the cast; the result shares
    // ownership with the expression.
    return Value(std::const_pointer_cast<Object>(std::shared_ptr<const Object>(expression)));
}

void Expression::encodeWithCoder(KeyedArchiver& coder) const {
    // The enum's numbers go into the archive, so renumbering Type would change how existing
    // archives read.
    coder.encodeInt64(static_cast<std::int64_t>(type_), kExpressionTypeKey);
    if (type_ == Type::KeyPath)
        coder.encodeObject(Value(keyPath_), kKeyPathKey);
    else
        coder.encodeObject(constant_, kConstantValueKey);
}

void Expression::allowInArchive(KeyedUnarchiver::Classes& classes) {
    // The result is null when the kind is unknown, the key path is not a string or the constant's
    // key is missing.
    classes[kClassName] = [](KeyedUnarchiver& coder) -> std::shared_ptr<Object> {
        std::shared_ptr<const Expression> expression;
        switch (coder.decodeInt64ForKey(kExpressionTypeKey)) {
            case static_cast<std::int64_t>(Type::KeyPath): {
                const Value keyPath = coder.decodeObjectForKey(kKeyPathKey);
                if (keyPath.isString()) expression = expressionForKeyPath(keyPath.stringValue());
                break;
            }
            case static_cast<std::int64_t>(Type::ConstantValue):
                // Asking for the key first separates a missing constant from a stored nil.
                if (coder.containsValueForKey(kConstantValueKey))
                    expression =
                        expressionForConstantValue(coder.decodeObjectForKey(kConstantValueKey));
                break;
            default:
                break;
        }
        return std::const_pointer_cast<Expression>(expression);
    };
}

}  // namespace reelkeep::platform
