#include "Platform/Foundation/Expression.h"

#include <string_view>

#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/Object.h"

namespace reelkeep::platform {

namespace {

Value valueForKey(const Value& object, std::string_view key) {
    if (const auto model = object.objectValue()) return model->valueForKey(key);
    if (const auto dictionary = object.dictionaryValue()) return dictionary->valueForKey(key);
    return Value();
}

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

}  // namespace

std::shared_ptr<const Expression> Expression::expressionForConstantValue(Value value) {
    return std::shared_ptr<const Expression>(
        new Expression(Type::ConstantValue, std::move(value), {}));
}

std::shared_ptr<const Expression> Expression::expressionForKeyPath(std::string keyPath) {
    return std::shared_ptr<const Expression>(new Expression(Type::KeyPath, {}, std::move(keyPath)));
}

Value Expression::expressionValueWithObject(const Value& object) const {
    if (type_ == Type::ConstantValue) return constant_;
    Value current = object;
    std::string_view rest = keyPath_;
    while (true) {
        const auto dot = rest.find('.');
        current = valueForKey(current, rest.substr(0, dot));
        if (dot == std::string_view::npos || current.isAbsent()) return current;
        rest.remove_prefix(dot + 1);
    }
}

std::string Expression::format() const {
    if (type_ == Type::KeyPath) return keyPath_;
    switch (constant_.kind()) {
        case Value::Kind::String:
            return quoted(constant_.stringValue());
        case Value::Kind::Absent:
        case Value::Kind::Null:
            return "nil";
        case Value::Kind::Boolean:
            return constant_.boolValue() ? "YES" : "NO";
        default:
            return constant_.description();
    }
}

}  // namespace reelkeep::platform
