// MediaRecord: what the model's records (elements, user fields, keywords) have in common: their
// fields held as Values, each read and set whole under the record's own lock; the weak reference
// to their library; and the archive, the dictionary form and keyed access, all driven from the
// record's one property table.
//
// A record class R derives from MediaRecord<R, number of Value fields> and gives, for
// MediaRecord (a friend) to use: `static constexpr std::string_view kClassName`, `static const
// std::array<ModelProperty<R>, K> kProperties` (whose accessors may be getField<F> and
// setField<F> for R's own field enumeration), and `static std::shared_ptr<R> make()` for a blank
// record.
//
// Ownership: records are held by std::shared_ptr; the library owns its members, which refer to
// it weakly. Threads: the field accessors and the library reference are safe from any thread;
// the collections a field shares are not synchronised.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/Array.h"
#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/KeyedUnarchiver.h"
#include "Platform/Foundation/ModelProperty.h"
#include "Platform/Foundation/Object.h"
#include "Platform/Foundation/Set.h"
#include "Platform/Foundation/UUID.h"
#include "Platform/Foundation/Value.h"

namespace reelkeep {

class MediaLibrary;

template <class Record, std::size_t FieldCount>
class MediaRecord : public platform::Object {
  public:
    using Value = platform::Value;

    // Decodes a record from the unarchiver's current object: a blank record whose properties are
    // set through their setters in table order.
    static std::shared_ptr<Record> initWithCoder(platform::KeyedUnarchiver& coder) {
        auto record = Record::make();
        Properties::decode(*record, Record::kProperties, coder);
        return record;
    }
    // Adds the class to an unarchiver's allow-list.
    static void allowInArchive(platform::KeyedUnarchiver::Classes& classes) {
        classes[std::string(Record::kClassName)] =
            [](platform::KeyedUnarchiver& coder) -> std::shared_ptr<platform::Object> {
            return initWithCoder(coder);
        };
    }
    // A new random UUID in its 36-character upper-case text form.
    static std::string generateUUID() { return platform::UUID::generate(); }

    std::string className() const override { return std::string(Record::kClassName); }
    void encodeWithCoder(platform::KeyedArchiver& coder) const override {
        Properties::encode(record(), Record::kProperties, coder);
    }

    std::shared_ptr<MediaLibrary> library() const {
        std::lock_guard lock(mutex_);
        return library_.lock();
    }
    void setLibrary(const std::shared_ptr<MediaLibrary>& library) {
        std::lock_guard lock(mutex_);
        library_ = library;
    }

    // The table's keys in order, those with absent values left out, booleans always present;
    // each value is the record's own object (shared collections are the live ones).
    std::shared_ptr<platform::Dictionary> dictionaryRepresentation() const {
        return Properties::dictionary(record(), Record::kProperties);
    }
    // A mark of the record's present state, appended to mark: it differs after any change of a
    // field, and of a collection that a field holds, so a holder that kept it can tell later that
    // the record is as it was without archiving it. False when that cannot be told: a field's
    // collection holds collections or objects, whose changes the mark does not follow.
    bool appendStateMark(std::vector<std::uint64_t>& mark) const override {
        std::lock_guard lock(mutex_);
        mark.push_back(edits_);
        auto scalar = [](const Value& value) {
            const auto kind = value.kind();
            return kind != Value::Kind::Array && kind != Value::Kind::Dictionary &&
                   kind != Value::Kind::Set && kind != Value::Kind::Object;
        };
        for (const Value& field : fields_) {
            switch (field.kind()) {
                case Value::Kind::Array: {
                    const auto* array = field.borrow<platform::Array>();
                    mark.push_back(array->mutations());
                    for (const Value& item : *array)
                        if (!scalar(item)) return false;
                    break;
                }
                case Value::Kind::Dictionary: {
                    const auto* dictionary = field.borrow<platform::Dictionary>();
                    mark.push_back(dictionary->mutations());
                    for (const auto& [key, item] : *dictionary)
                        if (!scalar(item)) return false;
                    break;
                }
                case Value::Kind::Set: {
                    const auto* set = field.borrow<platform::Set>();
                    mark.push_back(set->mutations());
                    for (const Value& item : *set)
                        if (!scalar(item)) return false;
                    break;
                }
                case Value::Kind::Object:
                    return false;
                default:
                    break;
            }
        }
        return true;
    }
    // The text of the dictionary form, for diagnostics.
    std::string description() const override {
        return Value(dictionaryRepresentation()).description();
    }

    // Keyed access to the table's properties by name; other keys read as absent and are ignored
    // on write.
    Value valueForKey(std::string_view key) const override {
        const auto* property = Properties::find(Record::kProperties, key);
        return property ? (record().*property->get)() : Value();
    }
    void setValueForKey(const Value& value, std::string_view key) override {
        const auto* property = Properties::find(Record::kProperties, key);
        if (property) (static_cast<Record&>(*this).*property->set)(value);
    }

  protected:
    using Properties = platform::ModelProperties<Record>;

    MediaRecord() = default;

    // The field of a record's field enumeration, read or replaced whole under the lock.
    template <class Field>
    Value get(Field field) const {
        std::lock_guard lock(mutex_);
        return fields_[static_cast<std::size_t>(field)];
    }
    template <class Field>
    void set(Field field, const Value& value) {
        std::lock_guard lock(mutex_);
        fields_[static_cast<std::size_t>(field)] = value;
        ++edits_;
    }
    // Replaces a field by what update makes of its current value, in one step under the lock.
    template <class Field, class Update>
    void update(Field field, Update&& update) {
        std::lock_guard lock(mutex_);
        auto& stored = fields_[static_cast<std::size_t>(field)];
        stored = update(stored);
        ++edits_;
    }
    // For state a record keeps outside its fields (a flag of its own): counts as a change of a
    // field for appendStateMark.
    void noteEdit() {
        std::lock_guard lock(mutex_);
        ++edits_;
    }
    // Accessors for property tables.
    template <auto F>
    Value getField() const {
        return get(F);
    }
    template <auto F>
    void setField(const Value& value) {
        set(F, value);
    }

  private:
    const Record& record() const { return static_cast<const Record&>(*this); }

    // Guarded by mutex_.
    mutable std::mutex mutex_;
    std::array<Value, FieldCount> fields_;
    std::weak_ptr<MediaLibrary> library_;
    std::uint64_t edits_ = 0;  // changes of the fields
};

}  // namespace reelkeep
