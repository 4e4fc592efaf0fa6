// DurationFormatter: turns a running time in seconds into clock text for display ("0:05",
// "1:02:03", "1:01:01:01" for days) and clock text typed by a user back into whole seconds.
//
// Formatting reads the number as a 32-bit float and cuts fractions off; the thresholds of one
// minute, hour and day compare that float. Parsing takes the last four ":"-separated components
// as days:hours:minutes:seconds (further ones on the left are ignored), each the decimal integer
// at its start (0 if there is none), and adds them up as a 32-bit integer that wraps around on
// overflow. Nothing is refused.
//
// No state: any thread may use any instance.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/Formatter.h"
#include "Platform/Foundation/Value.h"

namespace reelkeep {

class DurationFormatter : public platform::Formatter {
  public:
    // The clock text of the number's value; an absent object (or one that is no number) counts
    // as 0. Values below a minute, negative ones too, show as "0:ss".
    std::optional<std::string> stringForObjectValue(const platform::Value& object) const override;

    // Always answers true and never writes an error text; stores the integer number of seconds
    // in objectValue when given.
    bool getObjectValue(platform::Value* objectValue, std::optional<std::string_view> string,
                        std::string* errorDescription) const override;
};

}  // namespace reelkeep
