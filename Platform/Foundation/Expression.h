// Expression: one side of a comparison in a predicate: a constant value, or a key path read from
// the object that the predicate is evaluated against.
//
// A key path is one or more property names joined by "."; each name is read by keyed access
// (Object::valueForKey) from what the previous one gave, a dictionary answering with its entry.
// A model object answers a key that is none of its properties as it likes: an element reads the
// user field of that identifier.
//
// Expressions are immutable and shared (std::shared_ptr<const Expression>). They are model
// objects so that a predicate can be archived with them: class "ReelkeepExpression" with
// "expressionType" (integer), then "keyPath" (string) or "constantValue" (any archivable value;
// the null reference for nil).
//
// Threads: any thread, as far as the objects read by keyed access allow.
#pragma once

#include <memory>
#include <string>

#include "Platform/Foundation/KeyedUnarchiver.h"
#include "Platform/Foundation/Object.h"
#include "Platform/Foundation/Value.h"

namespace reelkeep::platform {

class Expression : public Object {
  public:
    // The kinds, numbered as the platform numbers its expression types.
    enum class Type {
        ConstantValue = 0,
        KeyPath = 3,
    };

    // A constant; an absent value is taken as the null marker (nil).
    static std::shared_ptr<const Expression> expressionForConstantValue(Value value);
    static std::shared_ptr<const Expression> expressionForKeyPath(std::string keyPath);

    Type expressionType() const { return type_; }
    // The constant of a constant-value expression; absent for a key path.
    const Value& constantValue() const { return constant_; }
    // The key path of a key-path expression; empty for a constant.
    const std::string& keyPath() const { return keyPath_; }

    // The constant, or what the key path reads from object (absent where a step finds nothing).
    Value expressionValueWithObject(const Value& object) const;

    // The text of the expression in predicate format: a key path as it stands; a string quoted
    // with \" \\ \n \t escapes; integers in decimal; reals in their shortest exact form, always
    // with "." or an exponent; YES, NO, nil; an array of such constants as {a, b}. Other
    // constants (dates, data, sets, dictionaries, objects) have no format text: they are shown
    // in their diagnostic form, which does not read back; the archive keeps them exactly.
    std::string format() const;

    // Same kind, and equal key paths or equal constants (Value::isEqual).
    bool isEqual(const Expression& other) const;

    // The value that holds expression as a model object (absent for null). Expressions change
    // nothing through any interface, so handing one out as a plain Object is safe.
    static Value toValue(const std::shared_ptr<const Expression>& expression);

    // Adds the class to an unarchiver's allow-list.
    static void allowInArchive(KeyedUnarchiver::Classes& classes);

    static constexpr const char* kClassName = "ReelkeepExpression";
    std::string className() const override { return kClassName; }
    void encodeWithCoder(KeyedArchiver& coder) const override;
    std::string description() const override { return format(); }

  private:
    Expression(Type type, Value constant, std::string keyPath)
        : type_(type), constant_(std::move(constant)), keyPath_(std::move(keyPath)) {}

    // Constant after construction.
    Type type_;
    Value constant_;
    std::string keyPath_;
};

}  // namespace reelkeep::platform
