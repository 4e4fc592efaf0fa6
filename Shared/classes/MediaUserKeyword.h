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
#include <string_view>

#include "Platform/Foundation/ModelProperty.h"
#include "Platform/Foundation/Value.h"
#include "Shared/classes/MediaRecord.h"

namespace reelkeep {

class MediaLibrary;

class MediaUserKeyword : public MediaRecord<MediaUserKeyword, 2> {
  public:
    static constexpr std::string_view kClassName = "MediaUserKeyword";

    // A blank keyword: every field absent.
    static std::shared_ptr<MediaUserKeyword> make();
    // A new keyword of library: `library`, a new `identifier`, the given `name`. Blank without a
    // library.
    static std::shared_ptr<MediaUserKeyword> initWithLibrary(
        const std::shared_ptr<MediaLibrary>& library, const Value& name);
    Value identifier() const { return get(Field::identifier); }
    void setIdentifier(const Value& value) { set(Field::identifier, value); }
    Value name() const { return get(Field::name); }
    void setName(const Value& value) { set(Field::name, value); }

    // The archive, the dictionary form ("identifier" and "name" as far as present), keyed
    // access, the library reference and generateUUID come from MediaRecord.

  private:
    friend class MediaRecord<MediaUserKeyword, 2>;
    enum class Field : std::size_t { identifier, name };
    using Property = platform::ModelProperty<MediaUserKeyword>;
    static const std::array<Property, 2> kProperties;

    MediaUserKeyword() = default;
};

}  // namespace reelkeep
