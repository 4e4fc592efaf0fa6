// ModelProperty: one declared property of a model class, and the operations that a table of
// them drives: the keyed archive, the dictionary form and keyed access all walk one table, so
// that each property is declared once, in its declared order.
//
// A table is a static constant array of ModelProperty<T>; T's getters and setters do the work
// (and their locking). Threads: as T's accessors.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/KeyedUnarchiver.h"
#include "Platform/Foundation/Value.h"

namespace reelkeep::platform {

template <class T>
struct ModelProperty {
    enum class Coding {
        Object,  // object encoding; an absent value is the null reference
        Bool,    // boolean encoding; missing decodes as false; always in the dictionary form
    };

    std::string_view key;
    Coding coding;
    Value (T::*get)() const;
    void (T::*set)(const Value&);
    // Turns a decoded value into what the setter is given (e.g. a mutable copy); may be null.
    Value (*decoded)(const Value&) = nullptr;
};

template <class T>
class ModelProperties {
  public:
    using Property = ModelProperty<T>;

    static void encode(const T& object, std::span<const Property> table, KeyedArchiver& coder) {
        for (const auto& property : table) {
            const Value value = (object.*property.get)();
            if (property.coding == Property::Coding::Bool)
                coder.encodeBool(value.boolValue(), property.key);
            else
                coder.encodeObject(value, property.key);
        }
    }

    // Sets every property of a blank object from the coder, in table order.
    static void decode(T& object, std::span<const Property> table, KeyedUnarchiver& coder) {
        for (const auto& property : table) {
            Value value = property.coding == Property::Coding::Bool
                              ? Value::boolean(coder.decodeBoolForKey(property.key))
                              : coder.decodeObjectForKey(property.key);
            if (property.decoded) value = property.decoded(value);
            (object.*property.set)(value);
        }
    }

    // An immutable dictionary of the present values in table order; booleans always present.
    static std::shared_ptr<Dictionary> dictionary(const T& object,
                                                  std::span<const Property> table) {
        auto result = Dictionary::make(Dictionary::Mutability::Immutable);
        for (const auto& property : table) {
            Value value = (object.*property.get)();
            if (property.coding == Property::Coding::Bool)
                value = Value::boolean(value.boolValue());
            result->setValue(std::move(value), property.key);
        }
        return result;
    }

    // The property named key, or null.
    static const Property* find(std::span<const Property> table, std::string_view key) {
        for (const auto& property : table)
            if (property.key == key) return &property;
        return nullptr;
    }
};

// Decoding helpers for collection-valued properties: a new mutable copy of what was stored, or
// absent when the stored value is missing or of another kind.
Value mutableArrayCopy(const Value& value);
Value mutableDictionaryCopy(const Value& value);
// The stored dictionary as it is, or absent when it is of another kind.
Value dictionaryOnly(const Value& value);

}  // namespace reelkeep::platform
