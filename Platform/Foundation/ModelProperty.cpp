/*
 * Shapes decoded values for a model's setters, so that a value of an unexpected kind arrives as
 * absent and does not fail the archive.
 */
#include "Platform/Foundation/ModelProperty.h"

#include "Platform/Foundation/Array.h"

namespace reelkeep::platform {

Value mutableArrayCopy(const Value& value) {
    const auto array = value.arrayValue();
    return array ? Value(array->copy(Array::Mutability::Mutable)) : Value();
}

Value mutableDictionaryCopy(const Value& value) {
    const auto dictionary = value.dictionaryValue();
    return dictionary ? Value(dictionary->copy(Dictionary::Mutability::Mutable)) : Value();
}

// Only the kind is tested; no dictionary copy is made.
Value dictionaryOnly(const Value& value) { return value.dictionaryValue() ? value : Value(); }

}  // namespace reelkeep::platform
