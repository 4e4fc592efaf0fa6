#include "Platform/Foundation/KeyedUnarchiver.h"

#include "Platform/Foundation/Array.h"
#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/Object.h"
#include "Platform/Foundation/PropertyList.h"
#include "Platform/Foundation/Set.h"

namespace reelkeep::platform {

namespace {

enum class Builtin {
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

Builtin builtinClass(std::string_view name) {
    if (name == "NSArray") return Builtin::Array;
    if (name == "NSMutableArray") return Builtin::MutableArray;
    if (name == "NSDictionary") return Builtin::Dictionary;
    if (name == "NSMutableDictionary") return Builtin::MutableDictionary;
    if (name == "NSSet") return Builtin::Set;
    if (name == "NSMutableSet") return Builtin::MutableSet;
    if (name == "NSDate") return Builtin::Date;
    if (name == "NSNull") return Builtin::Null;
    if (name == "NSString" || name == "NSMutableString") return Builtin::String;
    if (name == "NSData" || name == "NSMutableData") return Builtin::Data;
    return Builtin::None;
}

}  // namespace

KeyedUnarchiver::KeyedUnarchiver(std::shared_ptr<Array> objects, const Classes& classes)
    : objects_(std::move(objects)),
      classes_(classes),
      decoded_(objects_->count()),
      state_(objects_->count(), State::Unseen) {}

Value KeyedUnarchiver::unarchivedObject(const Bytes& archive, const Classes& classes,
                                        std::string_view topKey) {
    return unarchivedObject(archive.data(), archive.size(), classes, topKey);
}

Value KeyedUnarchiver::unarchivedObject(const std::uint8_t* bytes, std::size_t count,
                                        const Classes& classes, std::string_view topKey) {
    const Value plist = PropertyList::readBinary(bytes, count);
    const auto top = plist.dictionaryValue();
    if (!top) return {};
    const Value archiver = top->valueForKey("$archiver");
    if (!archiver.isAbsent() && archiver.stringValue() != "NSKeyedArchiver") return {};
    const auto objects = top->valueForKey("$objects").arrayValue();
    const auto roots = top->valueForKey("$top").dictionaryValue();
    if (!objects || objects->empty() || !roots) return {};
    const Value rootReference = roots->valueForKey(topKey);
    if (rootReference.kind() != Value::Kind::Uid) return {};
    KeyedUnarchiver unarchiver(objects, classes);
    Value root = unarchiver.decode(rootReference.uidValue());
    if (unarchiver.failed_) return {};
    return root;
}

std::shared_ptr<Dictionary> KeyedUnarchiver::unarchivedDictionary(const Bytes& archive,
                                                                  const Classes& classes) {
    return unarchivedObject(archive, classes).dictionaryValue();
}

bool KeyedUnarchiver::containsValueForKey(std::string_view key) const {
    return current_ && current_->contains(key);
}

Value KeyedUnarchiver::decodeObjectForKey(std::string_view key) {
    if (!current_ || failed_) return {};
    return decodeReferenced(current_->valueForKey(key));
}

bool KeyedUnarchiver::decodeBoolForKey(std::string_view key) {
    const Value stored = current_ ? current_->valueForKey(key) : Value();
    if (stored.isNumber()) return stored.boolValue();
    return decodeReferenced(stored).boolValue();
}

std::int64_t KeyedUnarchiver::decodeInt64ForKey(std::string_view key) {
    const Value stored = current_ ? current_->valueForKey(key) : Value();
    if (stored.isNumber()) return stored.longLongValue();
    return decodeReferenced(stored).longLongValue();
}

double KeyedUnarchiver::decodeDoubleForKey(std::string_view key) {
    const Value stored = current_ ? current_->valueForKey(key) : Value();
    if (stored.isNumber()) return stored.doubleValue();
    return decodeReferenced(stored).doubleValue();
}

// A stored key or member is a UID into the table; real archives also hold plain values inline.
Value KeyedUnarchiver::decodeReferenced(const Value& stored) {
    if (stored.kind() == Value::Kind::Uid) return decode(stored.uidValue());
    switch (stored.kind()) {
        case Value::Kind::Absent:
        case Value::Kind::Boolean:
        case Value::Kind::Integer:
        case Value::Kind::Real:
        case Value::Kind::String:
        case Value::Kind::Data:
            return stored;
        default:
            fail();
            return {};
    }
}

Value KeyedUnarchiver::decode(std::uint64_t uid) {
    if (failed_) return {};
    if (uid == 0) return {};  // the null reference
    if (uid >= objects_->count()) {
        fail();
        return {};
    }
    if (state_[uid] == State::Done) return decoded_[uid];
    if (state_[uid] == State::Busy || depth_ >= kMaximumDepth) {  // a cycle, or too deep
        fail();
        return {};
    }
    state_[uid] = State::Busy;
    ++depth_;
    Value value = decodeEntry(objects_->at(uid));
    --depth_;
    if (failed_) return {};
    state_[uid] = State::Done;
    decoded_[uid] = value;
    return value;
}

Value KeyedUnarchiver::decodeEntry(const Value& entry) {
    switch (entry.kind()) {
        case Value::Kind::Boolean:
        case Value::Kind::Integer:
        case Value::Kind::Real:
        case Value::Kind::String:
        case Value::Kind::Data:
            return entry;
        case Value::Kind::Dictionary:
            break;
        default:
            fail();
            return {};
    }
    const auto dictionary = entry.dictionaryValue();
    const Value classReference = dictionary->valueForKey("$class");
    if (classReference.kind() != Value::Kind::Uid || classReference.uidValue() == 0 ||
        classReference.uidValue() >= objects_->count()) {
        fail();
        return {};
    }
    const auto classEntry = objects_->at(classReference.uidValue()).dictionaryValue();
    const Value className = classEntry ? classEntry->valueForKey("$classname") : Value();
    if (!className.isString()) {
        fail();
        return {};
    }
    return decodeClassed(dictionary, className.stringValue());
}

Value KeyedUnarchiver::decodeClassed(const std::shared_ptr<Dictionary>& entry,
                                     const std::string& className) {
    const Builtin builtin = builtinClass(className);

    auto members = [&](std::string_view key) -> std::vector<Value> {
        const auto refs = entry->valueForKey(key).arrayValue();
        if (!refs) {
            fail();
            return {};
        }
        std::vector<Value> result;
        result.reserve(refs->count());
        for (const auto& ref : *refs) {
            Value member = decodeReferenced(ref);
            if (failed_) return {};
            // A collection cannot hold nil; a null reference inside one is malformed.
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
            auto dictionary = Dictionary::make(builtin == Builtin::MutableDictionary
                                                   ? Dictionary::Mutability::Mutable
                                                   : Dictionary::Mutability::Immutable);
            for (std::size_t i = 0; i < keys.size(); ++i) {
                std::string key;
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
            const Value time = entry->valueForKey("NS.time");
            if (!time.isNumber()) break;
            return Value::date(time.doubleValue());
        }
        case Builtin::Null:
            return Value::null();
        case Builtin::String: {
            const Value text = decodeReferenced(entry->valueForKey("NS.string"));
            if (!text.isString()) break;
            return text;
        }
        case Builtin::Data: {
            const Value bytes = decodeReferenced(entry->valueForKey("NS.data"));
            if (bytes.kind() != Value::Kind::Data) break;
            return bytes;
        }
        case Builtin::None: {
            const auto factory = classes_.find(className);
            if (factory == classes_.end() || !factory->second) break;
            auto saved = current_;
            current_ = entry;
            std::shared_ptr<Object> object = factory->second(*this);
            current_ = saved;
            if (failed_ || !object) break;
            return Value(object);
        }
    }
    fail();
    return {};
}

}  // namespace reelkeep::platform
