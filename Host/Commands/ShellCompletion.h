// ShellCompletion: the completion scripts of bash, zsh and fish for reelkeep, made from the
// command line's own description (CommandLine::description), so that every command and option
// the parser takes is offered, with the words an option takes (--sort, --importer, ...), files
// and folders where a path goes.
//
// The build runs `reelkeep __generate bash|zsh|fish` to write them; `cmake --install` puts them
// where the shells look (share/bash-completion/completions/reelkeep,
// share/zsh/site-functions/_reelkeep, share/fish/vendor_completions.d/reelkeep.fish).
//
// Threads: stateless; any thread.
#pragma once

#include <string>

#include "Host/Commands/CommandLine.h"

namespace reelkeep {

class ShellCompletion {
  public:
    static std::string bash(const CommandLine::CommandText& program);
    static std::string zsh(const CommandLine::CommandText& program);
    static std::string fish(const CommandLine::CommandText& program);
};

}  // namespace reelkeep
