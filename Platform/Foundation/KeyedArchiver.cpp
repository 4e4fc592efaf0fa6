/*
 * Flattens a graph of values into the object table of a keyed archive and has it written as a
 * binary property list. The work centres on reference(), which gives a value a place in the table
 * and returns its index; containers store these indices instead of the values. Scalars, dates and
 * null are shared by content, collections and model objects by address. Model objects call back
 * into the encode methods, which fill the entry currently open. A failure is remembered and makes
 * the whole result empty.
 */
#include "Platform/Foundation/KeyedArchiver.h"

#include "Platform/Foundation/Array.h"
#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/Object.h"
#include "Platform/Foundation/PropertyList.h"
#include "Platform/Foundation/Set.h"

namespace reelkeep::platform {

namespace {

constexpr std::int64_t kArchiveVersion = 100000;

// The address identifies the collection only while something keeps it alive; reference() sees to
// that through written_.
const void* identity(const Value& value) {
    if (auto a = value.arrayValue()) return a.get();
    if (auto d = value.dictionaryValue()) return d.get();
    if (auto s = value.setValue()) return s.get();
    if (auto o = value.objectValue()) return o.get();
    return nullptr;
}

}  // namespace

// "$null" takes index 0, so reference 0 can stand for an absent value and the first real entry
// gets index 1.
KeyedArchiver::KeyedArchiver() : objects_(Array::make({Value("$null")})) {}

Bytes KeyedArchiver::archivedDataWithRootObject(const Value& root) {
    KeyedArchiver archiver;
    const std::uint64_t rootUid = archiver.reference(root);
    // After a failure the entries hold 0 in place of real references, so the partial table is
    // dropped.
    if (archiver.failed_) return {};
    auto top = Dictionary::make({{"root", Value::uid(rootUid)}});
    auto archive = Dictionary::make({
        {"$version", Value::integer(kArchiveVersion)},
        {"$archiver", Value("NSKeyedArchiver")},
        {"$top", Value(top)},
        {"$objects", Value(archiver.objects_)},
    });
    return PropertyList::writeBinary(Value(archive));
}

void KeyedArchiver::encodeObject(const Value& value, std::string_view key) {
    // An entry is open only while a model object's encodeWithCoder runs; otherwise the call does
    // nothing.
    if (!current_) return;
    // This may encode a nested model object, which switches current_ and restores it before
    // returning, so the key below lands in the right entry.
    const std::uint64_t uid = reference(value);
    current_->setValue(Value::uid(uid), key);
}

// Booleans and numbers are stored directly in the open entry and take no place in the table.
void KeyedArchiver::encodeBool(bool value, std::string_view key) {
    if (current_) current_->setValue(Value::boolean(value), key);
}

void KeyedArchiver::encodeInt64(std::int64_t value, std::string_view key) {
    if (current_) current_->setValue(Value::integer(value), key);
}

void KeyedArchiver::encodeDouble(double value, std::string_view key) {
    if (current_) current_->setValue(Value::real(value), key);
}

// Claims the next index with an absent placeholder, which the caller must fill through replaceAt.
// The index is thus known before any entries the value itself needs are added.
std::uint64_t KeyedArchiver::reserve() {
    objects_->add(Value());
    return objects_->count() - 1;
}

// Found by name alone, so the chain given on the first call for a name is the one written.
// NSMutableArray with the chain NSArray is listed as NSMutableArray, NSArray, NSObject.
std::uint64_t KeyedArchiver::classReference(const std::string& name,
                                            const std::vector<std::string>& chain) {
    if (auto found = classes_.find(name); found != classes_.end()) return found->second;
    auto classes = Array::make({Value(name)});
    for (const auto& super : chain) classes->add(Value(super));
    classes->add(Value("NSObject"));
    auto entry = Dictionary::make({{"$classes", Value(classes)}, {"$classname", Value(name)}});
    objects_->add(Value(entry));
    const std::uint64_t uid = objects_->count() - 1;
    classes_.emplace(name, uid);
    return uid;
}

// A collection cannot hold nil: an absent member is written as the null marker (NSNull), which
// is what the platform stores there, where reference 0 would make the archive unreadable.
std::uint64_t KeyedArchiver::memberReference(const Value& member) {
    return reference(member.isAbsent() ? Value::null() : member);
}

std::uint64_t KeyedArchiver::reference(const Value& value) {
    // Once failed, further calls add nothing, so the rest of the walk ends quickly.
    if (failed_) return 0;
    switch (value.kind()) {
        case Value::Kind::Absent:
            return 0;
        // Uids are the archive's own references; one in the input would be taken for an index into
        // this table.
        case Value::Kind::Uid:
            failed_ = true;
            return 0;
        case Value::Kind::Boolean:
        case Value::Kind::Integer:
        case Value::Kind::Real:
        case Value::Kind::String:
        case Value::Kind::Data: {
            // The count is read before the value is added, so it is the index the value will get:
            // with 5 entries present, a new scalar gets 5.
            auto [it, inserted] =
                byContent_.try_emplace(*PropertyList::scalarKey(value), objects_->count());
            if (inserted) objects_->add(value);
            return it->second;
        }
        case Value::Kind::Null:
        case Value::Kind::Date: {
            const std::string key = *PropertyList::scalarKey(value);
            if (auto found = byContent_.find(key); found != byContent_.end()) return found->second;
            // Reserved before the class is looked up, since that may add an entry too: a first
            // date at index 7 puts its class at 8.
            const std::uint64_t uid = reserve();
            auto entry = Dictionary::make();
            if (value.kind() == Value::Kind::Date) {
                entry->setValue(Value::real(value.dateValue()), "NS.time");
                entry->setValue(Value::uid(classReference("NSDate", {})), "$class");
            } else {
                entry->setValue(Value::uid(classReference("NSNull", {})), "$class");
            }
            objects_->replaceAt(uid, Value(entry));
            byContent_.emplace(key, uid);
            return uid;
        }
        default:
            break;
    }

    const void* id = identity(value);
    // Looked up before the depth check, so a collection already in the table can be referred to at
    // any depth.
    if (auto found = byIdentity_.find(id); found != byIdentity_.end()) return found->second;
    if (depth_ >= kMaximumDepth) {
        failed_ = true;
        return 0;
    }
    ++depth_;
    const std::uint64_t uid = reserve();
    // Registered before the members are visited, so a collection that contains itself finds its
    // own index instead of recursing.
    byIdentity_.emplace(id, uid);
    // Keeps the collection alive until the archive is done. If a temporary one were freed, a later
    // one at the same address would be mistaken for it.
    written_.push_back(value);
    auto entry = Dictionary::make();

    if (auto array = value.arrayValue()) {
        auto refs = Array::make();
        for (const auto& item : *array) refs->add(Value::uid(memberReference(item)));
        entry->setValue(Value(refs), "NS.objects");
        entry->setValue(
            Value::uid(array->isMutable() ? classReference("NSMutableArray", {"NSArray"})
                                          : classReference("NSArray", {})),
            "$class");
    } else if (auto set = value.setValue()) {
        auto refs = Array::make();
        for (const auto& item : *set) refs->add(Value::uid(memberReference(item)));
        entry->setValue(Value(refs), "NS.objects");
        entry->setValue(Value::uid(set->isMutable() ? classReference("NSMutableSet", {"NSSet"})
                                                    : classReference("NSSet", {})),
                        "$class");
    } else if (auto dictionary = value.dictionaryValue()) {
        auto keys = Array::make();
        auto refs = Array::make();
        for (const auto& [key, item] : *dictionary) {
            // Keys and values go into parallel arrays, so both must be added in the same pass to
            // stay paired. Equal keys in different dictionaries share one string entry.
            keys->add(Value::uid(reference(Value(key))));
            refs->add(Value::uid(memberReference(item)));
        }
        entry->setValue(Value(keys), "NS.keys");
        entry->setValue(Value(refs), "NS.objects");
        entry->setValue(Value::uid(dictionary->isMutable()
                                       ? classReference("NSMutableDictionary", {"NSDictionary"})
                                       : classReference("NSDictionary", {})),
                        "$class");
    } else if (auto object = value.objectValue()) {
        // Saved because model objects nest: the outer object goes on encoding into its own entry
        // once the inner one is done.
        auto saved = current_;
        current_ = entry;
        object->encodeWithCoder(*this);
        current_ = saved;
        entry->setValue(Value::uid(classReference(object->className(), object->superclassNames())),
                        "$class");
    }
    // Depth counts the collections and objects now open, not the total, so siblings do not add up.
    --depth_;
    objects_->replaceAt(uid, Value(entry));
    return uid;
}

}  // namespace reelkeep::platform
