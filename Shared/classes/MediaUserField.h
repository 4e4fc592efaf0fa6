// MediaUserField: the definition of one field that users add to their videos (a named text value
// per element). A library holds its fields by identifier; elements keep their values for a field
// in MediaElement::userFields under that identifier.
//
// The record is archived as class "MediaUserField" with "owner", "identifier", "name" (object
// encoding) and "removed" (boolean encoding), in that order; `library` is never archived and is
// set again by the library that takes the field in. A removed field is inactive but stays
// defined, so the values that elements hold for it keep their meaning.
//
// Ownership: held by std::shared_ptr (the library's userFields owns it); it refers to its library
// weakly. No value equality: fields are matched by identifier.
// Threads: the string fields are read and set whole under the field's own lock, `removed` is
// atomic; `library` is for the thread that uses the library.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/KeyedUnarchiver.h"
#include "Platform/Foundation/ModelProperty.h"
#include "Platform/Foundation/Object.h"
#include "Platform/Foundation/Value.h"

namespace reelkeep {

class MediaLibrary;

class MediaUserField : public platform::Object {
  public:
    using Value = platform::Value;

    // A blank field: every field absent, `removed` false.
    static std::shared_ptr<MediaUserField> make();
    // A new field of library: `library`, `owner` (the library's identifier), a new `identifier`,
    // `name` "Untitled", `removed` false, set in that order. Blank without a library.
    static std::shared_ptr<MediaUserField> initWithLibrary(
        const std::shared_ptr<MediaLibrary>& library);
    // A new field of library with the given name and a new identifier; `owner` stays absent.
    // Blank without a library. The library's createFieldWithName makes its fields this way.
    static std::shared_ptr<MediaUserField> initWithLibrary(
        const std::shared_ptr<MediaLibrary>& library, const Value& name);
    // Decodes a field from the unarchiver's current object, starting from a blank one.
    static std::shared_ptr<MediaUserField> initWithCoder(platform::KeyedUnarchiver& coder);
    // Adds the class to an unarchiver's allow-list.
    static void allowInArchive(platform::KeyedUnarchiver::Classes& classes);

    // A new field with the same library object, owner, identifier, name and removed flag: the
    // copy stands for the same field.
    std::shared_ptr<MediaUserField> copy() const;

    std::string className() const override { return "MediaUserField"; }
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;

    std::shared_ptr<MediaLibrary> library() const;
    void setLibrary(const std::shared_ptr<MediaLibrary>& library);
    Value owner() const { return get(Field::owner); }
    void setOwner(const Value& value) { set(Field::owner, value); }
    Value identifier() const { return get(Field::identifier); }
    void setIdentifier(const Value& value) { set(Field::identifier, value); }
    Value name() const { return get(Field::name); }
    void setName(const Value& value) { set(Field::name, value); }
    bool removed() const { return removed_.load(); }
    void setRemoved(bool removed) { removed_.store(removed); }

    // "owner", "identifier", "name" as far as present, and "removed" as a boolean.
    std::shared_ptr<platform::Dictionary> dictionaryRepresentation() const;
    std::string description() const override;

    // Keyed access to the archived fields by name; other keys read as absent, writes ignored.
    Value valueForKey(std::string_view key) const override;
    void setValueForKey(const Value& value, std::string_view key) override;

    // A new random UUID in its 36-character upper-case text form.
    static std::string generateUUID();

  private:
    enum class Field : std::size_t { owner, identifier, name, count };
    using Property = platform::ModelProperty<MediaUserField>;
    static const std::array<Property, 4> kProperties;

    MediaUserField() = default;
    Value get(Field field) const;
    void set(Field field, const Value& value);
    Value removedValue() const { return Value::boolean(removed()); }
    void setRemovedValue(const Value& value) { setRemoved(value.boolValue()); }
    template <Field F>
    Value getField() const {
        return get(F);
    }
    template <Field F>
    void setField(const Value& value) {
        set(F, value);
    }

    // Guarded by mutex_: the string fields and the library reference.
    mutable std::mutex mutex_;
    std::array<Value, static_cast<std::size_t>(Field::count)> fields_;
    std::weak_ptr<MediaLibrary> library_;
    std::atomic<bool> removed_{false};
};

}  // namespace reelkeep
