/*
 * Defaults for a class without named properties: reads give an empty Value, writes are dropped.
 */
#include "Platform/Foundation/Object.h"

namespace reelkeep::platform {

Value Object::valueForKey(std::string_view) const { return Value(); }

void Object::setValueForKey(const Value&, std::string_view) {}

std::string Object::description() const { return "<" + className() + ">"; }

}  // namespace reelkeep::platform
