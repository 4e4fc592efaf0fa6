// MediaUserKeyword: the definition of one keyword (a named tag) that users attach to their
// videos. A library holds its keywords by identifier; an element lists the identifiers of its
// keywords in MediaElement::userKeywords.
//
// The record is archived as class "MediaUserKeyword" with "identifier" and "name" (object
// encoding), in that order; `library` is never archived and is set again by the library that
// takes the keyword in.
//
// Ownership: held by std::shared_ptr (the library's userKeywords owns it); it refers to its
// library weakly. No value equality: keywords are matched by identifier.
// Threads: the string fields are read and set whole under the keyword's own lock; `library` is
// for the thread that uses the library.
#pragma once

#include <array>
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

class MediaUserKeyword : public platform::Object {
  public:
    using Value = platform::Value;

    // A blank keyword: every field absent.
    static std::shared_ptr<MediaUserKeyword> make();
    // A new keyword of library: `library`, a new `identifier`, the given `name`. Blank without a
    // library.
    static std::shared_ptr<MediaUserKeyword> initWithLibrary(
        const std::shared_ptr<MediaLibrary>& library, const Value& name);
    // Decodes a keyword from the unarchiver's current object, starting from a blank one.
    static std::shared_ptr<MediaUserKeyword> initWithCoder(platform::KeyedUnarchiver& coder);
    // Adds the class to an unarchiver's allow-list.
    static void allowInArchive(platform::KeyedUnarchiver::Classes& classes);

    std::string className() const override { return "MediaUserKeyword"; }
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;

    std::shared_ptr<MediaLibrary> library() const;
    void setLibrary(const std::shared_ptr<MediaLibrary>& library);
    Value identifier() const { return get(Field::identifier); }
    void setIdentifier(const Value& value) { set(Field::identifier, value); }
    Value name() const { return get(Field::name); }
    void setName(const Value& value) { set(Field::name, value); }

    // "identifier" and "name", as far as present.
    std::shared_ptr<platform::Dictionary> dictionaryRepresentation() const;
    std::string description() const override;

    // Keyed access to the archived fields by name; other keys read as absent, writes ignored.
    Value valueForKey(std::string_view key) const override;
    void setValueForKey(const Value& value, std::string_view key) override;

    // A new random UUID in its 36-character upper-case text form.
    static std::string generateUUID();

  private:
    enum class Field : std::size_t { identifier, name, count };
    using Property = platform::ModelProperty<MediaUserKeyword>;
    static const std::array<Property, 2> kProperties;

    MediaUserKeyword() = default;
    Value get(Field field) const;
    void set(Field field, const Value& value);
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
};

}  // namespace reelkeep
