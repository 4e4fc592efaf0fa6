// Expression: one side of a comparison in a predicate: a constant value, or a key path read from
// the object that the predicate is evaluated against.
//
// A key path is one or more property names joined by "."; each name is read by keyed access
// (Object::valueForKey) from what the previous one gave, a dictionary answering with its entry.
// Expressions are immutable and shared (std::shared_ptr<const Expression>).
//
// Threads: any thread, as far as the objects read by keyed access allow.
#pragma once

#include <memory>
#include <string>

#include "Platform/Foundation/Value.h"

namespace reelkeep::platform {

class Expression {
  public:
    // The kinds, numbered as the platform numbers its expression types.
    enum class Type {
        ConstantValue = 0,
        KeyPath = 3,
    };

    static std::shared_ptr<const Expression> expressionForConstantValue(Value value);
    static std::shared_ptr<const Expression> expressionForKeyPath(std::string keyPath);

    Type expressionType() const { return type_; }
    // The constant of a constant-value expression; absent for a key path.
    const Value& constantValue() const { return constant_; }
    // The key path of a key-path expression; empty for a constant.
    const std::string& keyPath() const { return keyPath_; }

    // The constant, or what the key path reads from object (absent where a step finds nothing).
    Value expressionValueWithObject(const Value& object) const;

    // The text of the expression in predicate format: a key path as it stands, a string quoted.
    std::string format() const;

  private:
    Expression(Type type, Value constant, std::string keyPath)
        : type_(type), constant_(std::move(constant)), keyPath_(std::move(keyPath)) {}

    // Constant after construction.
    Type type_;
    Value constant_;
    std::string keyPath_;
};

}  // namespace reelkeep::platform
