// reelkeep: the command-line host. `reelkeep import PATH...` has the importers read every video
// file given into the catalogue: its facts, a thumbnail and a storyboard; `reelkeep requeue`
// has them read elements of the catalogue again.
#include <cstdio>
#include <string>
#include <vector>

#include "Host/CommandLine.h"
#include "Host/ImportCommand.h"

int main(int argc, char** argv) {
    using reelkeep::CommandLine;
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const CommandLine::Result parsed = CommandLine::parse(arguments);
    switch (parsed.action) {
        case CommandLine::Action::Help:
            std::fputs(CommandLine::usage().c_str(), stdout);
            return 0;
        case CommandLine::Action::UsageError:
            std::fprintf(stderr, "reelkeep: %s\nTry 'reelkeep --help'.\n", parsed.message.c_str());
            return 2;
        case CommandLine::Action::Import:
            return reelkeep::ImportCommand::run(parsed.options);
        case CommandLine::Action::Requeue:
            return reelkeep::ImportCommand::requeue(parsed.options);
    }
    return 2;
}
