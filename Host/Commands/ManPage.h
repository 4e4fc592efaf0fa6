// ManPage: the manual page reelkeep(1), in the roff of man(7) as Debian ships manual pages, made
// from the command line's own description (CommandLine::description): NAME, SYNOPSIS,
// DESCRIPTION, one subsection per command with its options, PREDICATES, EXIT STATUS, ENVIRONMENT,
// FILES and EXAMPLES.
//
// The build runs `reelkeep __generate man` to write it; `cmake --install` puts it in
// share/man/man1/reelkeep.1.
//
// Threads: stateless; any thread.
#pragma once

#include <string>

#include "Host/Commands/CommandLine.h"

namespace reelkeep {

class ManPage {
  public:
    static std::string roff(const CommandLine::CommandText& program, const std::string& version);
    // text with roff's special characters escaped (backslashes, hyphens, a leading dot or quote).
    static std::string escaped(const std::string& text);
};

}  // namespace reelkeep
