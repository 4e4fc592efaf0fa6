// Object: the base of the model objects that live in Values and travel in keyed archives.
//
// A model class names itself for the archive, encodes itself through a KeyedArchiver, and answers
// keyed access (reading and writing a property by name). Instances are held by
// std::shared_ptr; back-references to an owner are std::weak_ptr.
//
// Threads: as the derived class says.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/Value.h"

namespace reelkeep::platform {

class KeyedArchiver;

class Object {
  public:
    Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object() = default;

    // The class name under which the object is archived.
    virtual std::string className() const = 0;
    // The class chain written after the class name in the archive, most derived first; the
    // archiver appends "NSObject".
    virtual std::vector<std::string> superclassNames() const { return {}; }
    // Writes the object's keys into the archiver's current object.
    virtual void encodeWithCoder(KeyedArchiver& coder) const = 0;

    // Keyed access: the value of the named property, or absent when there is none.
    virtual Value valueForKey(std::string_view key) const;
    // Keyed access: sets the named property; a key the object does not know is ignored.
    virtual void setValueForKey(const Value& value, std::string_view key);

    // Diagnostic text.
    virtual std::string description() const;
    // Appends to mark what tells the object's present state from any later one (counts of its
    // changes), for a holder that wants to know later, without archiving it, that nothing
    // changed. False, the default, when the object cannot tell.
    virtual bool appendStateMark(std::vector<std::uint64_t>& mark) const {
        (void)mark;
        return false;
    }
};

}  // namespace reelkeep::platform
