// Formatter: the base of the classes that turn values into text for display and text typed by a
// user back into values (the platform's formatter class). A subclass overrides both directions.
//
// Threads: as the subclass says; a formatter without state may be used from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/Value.h"

namespace reelkeep::platform {

class Formatter {
  public:
    virtual ~Formatter() = default;

    // The text that shows object, or nothing when the formatter cannot show it.
    virtual std::optional<std::string> stringForObjectValue(const Value& object) const = 0;

    // Reads string (nothing: no text at all). On success answers true and, when objectValue is
    // given, stores the value there. On failure answers false and, when errorDescription is
    // given, may store there what was wrong. Both places are borrowed for the call only.
    virtual bool getObjectValue(Value* objectValue, std::optional<std::string_view> string,
                                std::string* errorDescription) const = 0;
};

}  // namespace reelkeep::platform
