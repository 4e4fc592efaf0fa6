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
#include <string_view>

#include "Platform/Foundation/ModelProperty.h"
#include "Platform/Foundation/Value.h"
#include "Shared/classes/MediaRecord.h"

namespace reelkeep {

class MediaLibrary;

class MediaUserField : public MediaRecord<MediaUserField, 3> {
  public:
    static constexpr std::string_view kClassName = "MediaUserField";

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

    // A new field with the same library object, owner, identifier, name and removed flag: the
    // copy stands for the same field.
    std::shared_ptr<MediaUserField> copy() const;

    Value owner() const { return get(Field::owner); }
    void setOwner(const Value& value) { set(Field::owner, value); }
    Value identifier() const { return get(Field::identifier); }
    void setIdentifier(const Value& value) { set(Field::identifier, value); }
    Value name() const { return get(Field::name); }
    void setName(const Value& value) { set(Field::name, value); }
    bool removed() const { return removed_.load(); }
    void setRemoved(bool removed) {
        removed_.store(removed);
        noteEdit();
    }

    // The archive, the dictionary form ("owner", "identifier", "name" as far as present, and
    // "removed" as a boolean), keyed access, the library reference and generateUUID come from
    // MediaRecord.

  private:
    friend class MediaRecord<MediaUserField, 3>;
    enum class Field : std::size_t { owner, identifier, name };
    using Property = platform::ModelProperty<MediaUserField>;
    static const std::array<Property, 4> kProperties;

    MediaUserField() = default;
    Value removedValue() const { return Value::boolean(removed()); }
    void setRemovedValue(const Value& value) { setRemoved(value.boolValue()); }

    std::atomic<bool> removed_{false};
};

}  // namespace reelkeep
