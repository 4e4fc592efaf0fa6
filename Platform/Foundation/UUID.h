// UUID: new random identifiers in the platform's 36-character upper-case text form
// (8-4-4-4-12 hexadecimal digits joined by "-").
//
// Threads: any thread.
#pragma once

#include <string>

namespace reelkeep::platform {

class UUID {
  public:
    // A new random (version 4) UUID as text, e.g. "1B4E28BA-2FA1-11D2-883F-0016D3CCA427".
    static std::string generate();
};

}  // namespace reelkeep::platform
