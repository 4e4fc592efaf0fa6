// JSONText: the JSON text of a nlohmann::json value, valid whatever bytes its strings hold.
//
// A Linux file name may hold any bytes, and nlohmann refuses strings that are not UTF-8. Here
// each byte that is not part of well-formed UTF-8 is written as the escaped lone surrogate
// "\udc80" + (byte - 0x80), which Python reads back as that byte (os.fsencode) and browsers keep
// as a lone surrogate (StrayBytes::Surrogates); or, for a page that a browser's script reads and
// writes again, whose serializers may fail on a lone surrogate, as the replacement character
// U+FFFD (StrayBytes::Replaced). Everything else is nlohmann's own text. Reals that are not finite
// are written as null (nlohmann's way).
//
// Threads: stateless; any thread.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace reelkeep {

class JSONText {
  public:
    enum class StrayBytes { Surrogates, Replaced };
    // Indented two spaces per level, or on one line with indent -1.
    static std::string dump(const nlohmann::json& value, int indent = 2,
                            StrayBytes stray = StrayBytes::Surrogates);
};

}  // namespace reelkeep
