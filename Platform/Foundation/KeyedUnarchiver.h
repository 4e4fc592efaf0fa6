// KeyedUnarchiver: reads the platform's keyed archives (NSKeyedArchiver format) into Values.
//
// It builds the value classes on its own (NSArray, NSDictionary, NSSet and their mutable forms,
// NSDate, NSNull, NSString/NSMutableString, NSData/NSMutableData) and model objects only of the
// classes that the caller allows, each through the factory the caller gives for it. A factory
// reads its keys with decodeObjectForKey / decodeBoolForKey / ... while it runs.
//
// Anything malformed gives "no object" (an absent Value or a null pointer): bytes that are no
// binary property list, a table without $objects or $top, a UID out of range, an object that
// refers back to itself, nesting deeper than kMaximumDepth, a $classname that is not allowed, a
// root of another kind than asked for. A dictionary key that is an integer is read as its
// decimal text. Nothing is thrown and nothing is logged.
//
// Threads: one unarchiver per archive, on one thread; the class list may be shared.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/Value.h"

namespace reelkeep::platform {

class BinaryPropertyList;
class Dictionary;
class Object;

class KeyedUnarchiver {
  public:
    // As deep as the archiver writes (KeyedArchiver::kMaximumDepth), and one level more: a
    // string, number or date below the deepest collection is an entry of its own, which the
    // unarchiver counts and the archiver does not, so that everything archived reads back.
    static constexpr int kMaximumDepth = 256 + 1;

    // Builds one model object from the unarchiver's current object; null makes the whole
    // archive fail.
    using Factory = std::function<std::shared_ptr<Object>(KeyedUnarchiver&)>;
    // The allow-list: class name to factory.
    using Classes = std::map<std::string, Factory, std::less<>>;

    // The object under $top's key (normally "root"), or absent when the archive is malformed or
    // holds a class outside the list. A nil root is absent too.
    static Value unarchivedObject(const Bytes& archive, const Classes& classes,
                                  std::string_view topKey = "root");
    static Value unarchivedObject(const std::uint8_t* bytes, std::size_t count,
                                  const Classes& classes, std::string_view topKey = "root");
    // The root when it is a dictionary; null otherwise.
    static std::shared_ptr<Dictionary> unarchivedDictionary(const Bytes& archive,
                                                            const Classes& classes);
    // The root when it is an object of class T; null otherwise.
    template <class T>
    static std::shared_ptr<T> unarchivedObjectOfClass(const Bytes& archive,
                                                      const Classes& classes) {
        return unarchivedObject(archive, classes).objectAs<T>();
    }

    KeyedUnarchiver(const KeyedUnarchiver&) = delete;
    KeyedUnarchiver& operator=(const KeyedUnarchiver&) = delete;

    // Within a factory: the current object's keys.
    bool containsValueForKey(std::string_view key) const;
    // The object stored under key; absent when missing or a null reference.
    Value decodeObjectForKey(std::string_view key);
    // False when missing.
    bool decodeBoolForKey(std::string_view key);
    // 0 when missing.
    std::int64_t decodeInt64ForKey(std::string_view key);
    double decodeDoubleForKey(std::string_view key);
    // Marks the archive malformed; the top-level call then gives no object.
    void fail() { failed_ = true; }

  private:
    enum class State : std::uint8_t { Unseen, Busy, Done };
    enum class Builtin : std::uint8_t;
    // What a class entry of the table names: a value class, or the factory of an allowed class
    // (null for one not allowed). Found once for each class entry, which many objects share.
    struct ClassOf {
        std::uint64_t entry;  // the class entry's object in the list
        Builtin builtin;
        const Factory* factory;
    };
    using Item = std::uint64_t;  // an object of the property list (BinaryPropertyList::Object)

    KeyedUnarchiver(const BinaryPropertyList& list, Item objects, const Classes& classes);
    Value decode(std::uint64_t uid);
    Value decodeEntry(Item entry);
    Value decodeReferenced(Item stored);
    // type by value: decoding what the object holds may find more classes.
    Value decodeClassed(Item entry, ClassOf type);
    const ClassOf* classOf(Item classEntry);
    // The value stored under key in the current object; BinaryPropertyList::kNone when missing.
    Item stored(std::string_view key) const;

    const BinaryPropertyList& list_;
    Item objects_;  // the $objects array
    std::uint64_t objectCount_;
    const Classes& classes_;
    std::vector<Value> decoded_;
    std::vector<State> state_;
    std::vector<ClassOf> classOf_;
    Item current_;  // the object whose factory is running, or kNone
    int depth_ = 0;
    bool failed_ = false;
};

}  // namespace reelkeep::platform
