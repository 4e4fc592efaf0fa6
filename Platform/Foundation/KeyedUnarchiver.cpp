/*
 * Rebuilds Values from an NSKeyedArchiver property list. The static functions check the outer
 * structure and pass the root's UID to decode, which takes the entry through decodeEntry; that
 * returns plain scalars directly and sends an entry with a class through classOf to decodeClassed.
 * Collections decode their members by the same path, and a model object's factory comes back in
 * through the decode...ForKey methods, which read from current_, the entry being built. Results
 * are kept by table index, so a shared entry is built once. One failure, however deep, ends the
 * decoding and makes the whole result absent.
 */
#include "Platform/Foundation/KeyedUnarchiver.h"

#include "Platform/Foundation/Array.h"
#include "Platform/Foundation/BinaryPropertyList.h"
#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/Object.h"
#include "Platform/Foundation/Set.h"

namespace reelkeep::platform {

using List = BinaryPropertyList;
using Type = BinaryPropertyList::Type;

// None stands both for a class with a factory in the allow-list and for an unknown one;
// ClassOf::factory tells the two apart.
enum class KeyedUnarchiver::Builtin : std::uint8_t {
    None,
    Array,
    MutableArray,
    Dictionary,
    MutableDictionary,
    Set,
    MutableSet,
    Date,
    Null,
    String,
    Data
};

// Members are initialised in the order of their declaration, so objectCount_ must be declared
// before decoded_ and state_, which take their size, one slot per table entry, from it.
KeyedUnarchiver::KeyedUnarchiver(const BinaryPropertyList& list, Item objects,
                                 const Classes& classes)
    : list_(list),
      objects_(objects),
      objectCount_(list.count(objects)),
      classes_(classes),
      decoded_(objectCount_),
      state_(objectCount_, State::Unseen),
      current_(List::kNone) {}

Value KeyedUnarchiver::unarchivedObject(const Bytes& archive, const Classes& classes,
                                        std::string_view topKey) {
    return unarchivedObject(archive.data(), archive.size(), classes, topKey);
}

// An absent result can mean a refused archive or a root that is the null reference; the caller
// cannot tell which.
Value KeyedUnarchiver::unarchivedObject(const std::uint8_t* bytes, std::size_t count,
                                        const Classes& classes, std::string_view topKey) {
    BinaryPropertyList list;
    if (!list.read(bytes, count)) return {};
    const Item top = list.top();
    if (list.type(top) != Type::Dictionary) return {};
    const Item archiver = list.valueForKey(top, "$archiver");
    if (archiver != List::kNone && !list.isText(archiver, "NSKeyedArchiver")) return {};
    const Item objects = list.valueForKey(top, "$objects");
    const Item roots = list.valueForKey(top, "$top");
    if (objects == List::kNone || list.type(objects) != Type::Array || list.count(objects) == 0 ||
        roots == List::kNone || list.type(roots) != Type::Dictionary)
        return {};
    const Item rootReference = list.valueForKey(roots, topKey);
    if (rootReference == List::kNone || list.type(rootReference) != Type::Uid) return {};
    KeyedUnarchiver unarchiver(list, objects, classes);
    Value root = unarchiver.decode(list.uid(rootReference));
    if (unarchiver.failed_) return {};
    return root;
}

std::shared_ptr<Dictionary> KeyedUnarchiver::unarchivedDictionary(const Bytes& archive,
                                                                  const Classes& classes) {
    return unarchivedObject(archive, classes).dictionaryValue();
}

KeyedUnarchiver::Item KeyedUnarchiver::stored(std::string_view key) const {
    return current_ == List::kNone ? List::kNone : list_.valueForKey(current_, key);
}

// A key that holds the null reference counts as present, although decodeObjectForKey gives an
// absent value for it. Outside a factory call no key is present.
bool KeyedUnarchiver::containsValueForKey(std::string_view key) const {
    return stored(key) != List::kNone;
}

Value KeyedUnarchiver::decodeObjectForKey(std::string_view key) {
    if (current_ == List::kNone || failed_) return {};
    return decodeReferenced(stored(key));
}

// Reads a number stored inline under the key, or follows a UID to its table entry; the integer and
// real readers below work the same way. An inline array or dictionary there fails the whole
// archive.
bool KeyedUnarchiver::decodeBoolForKey(std::string_view key) {
    const Item value = stored(key);
    if (list_.isNumber(value)) return list_.scalar(value).boolValue();
    return decodeReferenced(value).boolValue();
}

std::int64_t KeyedUnarchiver::decodeInt64ForKey(std::string_view key) {
    const Item value = stored(key);
    if (list_.isNumber(value)) return list_.scalar(value).longLongValue();
    return decodeReferenced(value).longLongValue();
}

double KeyedUnarchiver::decodeDoubleForKey(std::string_view key) {
    const Item value = stored(key);
    if (list_.isNumber(value)) return list_.scalar(value).doubleValue();
    return decodeReferenced(value).doubleValue();
}

// A stored key or member is a UID into the table; real archives also hold plain values inline.
Value KeyedUnarchiver::decodeReferenced(Item stored) {
    if (stored == List::kNone) return {};
    switch (list_.type(stored)) {
        case Type::Uid:
            return decode(list_.uid(stored));
        case Type::Boolean:
        case Type::Integer:
        case Type::Real:
        case Type::String:
        case Type::Data:
            return list_.scalar(stored);
        default:
            fail();
            return {};
    }
}

Value KeyedUnarchiver::decode(std::uint64_t uid) {
    if (failed_) return {};
    if (uid == 0) return {};  // the null reference
    if (uid >= objectCount_) {
        fail();
        return {};
    }
    // Later references get the Value built the first time, so an entry listed in two arrays is
    // decoded once.
    if (state_[uid] == State::Done) return decoded_[uid];
    // Busy means the entry is still being built further up the call stack: if entry 5 is an array
    // that lists UID 5, the inner call finds it Busy. The depth limit stops long chains of
    // distinct entries, which never meet a Busy one, before they exhaust the stack.
    if (state_[uid] == State::Busy || depth_ >= kMaximumDepth) {  // a cycle, or too deep
        fail();
        return {};
    }
    state_[uid] = State::Busy;
    ++depth_;
    Value value = decodeEntry(list_.member(objects_, static_cast<std::size_t>(uid)));
    --depth_;
    if (failed_) return {};
    state_[uid] = State::Done;
    decoded_[uid] = value;
    return value;
}

Value KeyedUnarchiver::decodeEntry(Item entry) {
    switch (list_.type(entry)) {
        case Type::Boolean:
        case Type::Integer:
        case Type::Real:
        case Type::String:
        case Type::Data:
            return list_.scalar(entry);
        case Type::Dictionary:
            break;
        default:
            fail();
            return {};
    }
    const Item classReference = list_.valueForKey(entry, "$class");
    // The class entry is fetched straight from the table instead of through decode, so its UID
    // needs its own check: 0 is the null reference, and a UID of objectCount_ or more has no
    // entry.
    if (list_.type(classReference) != Type::Uid || classReference == List::kNone ||
        list_.uid(classReference) == 0 || list_.uid(classReference) >= objectCount_) {
        fail();
        return {};
    }
    const ClassOf* type =
        classOf(list_.member(objects_, static_cast<std::size_t>(list_.uid(classReference))));
    if (!type) {
        fail();
        return {};
    }
    return decodeClassed(entry, *type);
}

// The class that a class entry names ($classname), or null when it names none.
const KeyedUnarchiver::ClassOf* KeyedUnarchiver::classOf(Item classEntry) {
    for (const ClassOf& known : classOf_)
        if (known.entry == classEntry) return &known;
    const Item name = list_.type(classEntry) == Type::Dictionary
                          ? list_.valueForKey(classEntry, "$classname")
                          : List::kNone;
    if (name == List::kNone || list_.type(name) != Type::String) return nullptr;
    // These names are matched before the allow-list is asked, so a factory registered under one of
    // them is not used.
    static constexpr std::pair<std::string_view, Builtin> kBuiltins[] = {
        {"NSArray", Builtin::Array},
        {"NSMutableArray", Builtin::MutableArray},
        {"NSDictionary", Builtin::Dictionary},
        {"NSMutableDictionary", Builtin::MutableDictionary},
        {"NSSet", Builtin::Set},
        {"NSMutableSet", Builtin::MutableSet},
        {"NSDate", Builtin::Date},
        {"NSNull", Builtin::Null},
        {"NSString", Builtin::String},
        {"NSMutableString", Builtin::String},
        {"NSData", Builtin::Data},
        {"NSMutableData", Builtin::Data},
    };
    ClassOf found{classEntry, Builtin::None, nullptr};
    for (const auto& [builtinName, builtin] : kBuiltins)
        if (list_.isText(name, builtinName)) found.builtin = builtin;
    if (found.builtin == Builtin::None) {
        std::string_view text = list_.asciiText(name);
        std::string other;
        if (text.empty()) {
            other = list_.scalar(name).stringValue();
            text = other;
        }
        const auto factory = classes_.find(text);
        if (factory != classes_.end() && factory->second) found.factory = &factory->second;
    }
    // Having no factory is not a failure yet: the class is recorded without one, and decodeClassed
    // fails when an object of it is decoded.
    classOf_.push_back(found);
    return &classOf_.back();
}

// The type is passed as a copy because decoding members can reach classOf again, and its push_back
// may move the element that the caller's pointer leads to.
Value KeyedUnarchiver::decodeClassed(Item entry, ClassOf type) {
    const Builtin builtin = type.builtin;

    // Decodes the array of references under key, in order. The empty list returned on failure
    // looks like that of an empty collection, so callers must test failed_ before using it.
    auto members = [&](std::string_view key) -> std::vector<Value> {
        const Item refs = list_.valueForKey(entry, key);
        if (refs == List::kNone || list_.type(refs) != Type::Array) {
            fail();
            return {};
        }
        const std::size_t count = list_.count(refs);
        std::vector<Value> result;
        result.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            Value member = decodeReferenced(list_.member(refs, i));
            if (failed_) return {};
            // A collection cannot hold nil: a null reference inside one is malformed.
            if (member.isAbsent()) {
                fail();
                return {};
            }
            result.push_back(std::move(member));
        }
        return result;
    };

    switch (builtin) {
        case Builtin::Array:
        case Builtin::MutableArray: {
            auto items = members("NS.objects");
            if (failed_) return {};
            return Value(Array::make(std::move(items), builtin == Builtin::MutableArray
                                                           ? Array::Mutability::Mutable
                                                           : Array::Mutability::Immutable));
        }
        case Builtin::Set:
        case Builtin::MutableSet: {
            auto items = members("NS.objects");
            if (failed_) return {};
            return Value(Set::make(std::move(items), builtin == Builtin::MutableSet
                                                         ? Set::Mutability::Mutable
                                                         : Set::Mutability::Immutable));
        }
        case Builtin::Dictionary:
        case Builtin::MutableDictionary: {
            auto keys = members("NS.keys");
            if (failed_) return {};
            auto values = members("NS.objects");
            if (failed_) return {};
            if (keys.size() != values.size()) {
                fail();
                return {};
            }
            // setValue does not look at the mutability, so an immutable dictionary can still be
            // filled below.
            auto dictionary = Dictionary::make(builtin == Builtin::MutableDictionary
                                                   ? Dictionary::Mutability::Mutable
                                                   : Dictionary::Mutability::Immutable);
            for (std::size_t i = 0; i < keys.size(); ++i) {
                std::string key;
                // Dictionary keys are strings, so an integer key becomes its decimal text: 7 is
                // stored as "7", and if the archive also has the string "7", the later value
                // replaces the earlier one in place. The unsigned reading keeps keys above
                // 9223372036854775807 from coming out negative.
                if (keys[i].isString()) {
                    key = keys[i].stringValue();
                } else if (keys[i].kind() == Value::Kind::Integer) {
                    key = keys[i].isUnsigned() ? std::to_string(keys[i].unsignedLongLongValue())
                                               : std::to_string(keys[i].longLongValue());
                } else {
                    fail();
                    return {};
                }
                dictionary->setValue(std::move(values[i]), key);
            }
            return Value(dictionary);
        }
        case Builtin::Date: {
            const Item time = list_.valueForKey(entry, "NS.time");
            if (!list_.isNumber(time)) break;
            return Value::date(list_.scalar(time).doubleValue());
        }
        case Builtin::Null:
            return Value::null();
        case Builtin::String: {
            const Value text = decodeReferenced(list_.valueForKey(entry, "NS.string"));
            if (!text.isString()) break;
            return text;
        }
        case Builtin::Data: {
            const Value bytes = decodeReferenced(list_.valueForKey(entry, "NS.data"));
            if (bytes.kind() != Value::Kind::Data) break;
            return bytes;
        }
        case Builtin::None: {
            if (!type.factory) break;
            // The factory may decode another model object, which moves current_ to that entry.
            // Restoring it lets the outer factory go on reading its own keys; otherwise a key read
            // after the nested object would be looked up in the wrong entry.
            const Item saved = current_;
            current_ = entry;
            std::shared_ptr<Object> object = (*type.factory)(*this);
            current_ = saved;
            // A factory that returns null fails the whole archive, not just its own object.
            if (failed_ || !object) break;
            return Value(object);
        }
    }
    fail();
    return {};
}

}  // namespace reelkeep::platform
