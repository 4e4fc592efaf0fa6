// reelkeep: the command-line host: `reelkeep import PATH...` has the importers read the facts, a
// thumbnail and a storyboard of every video file given into the catalogue, `reelkeep requeue`
// has them read elements again; the other commands work on the catalogue.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "Host/Commands/CatalogueCommand.h"
#include "Host/Commands/CommandLine.h"
#include "Host/Commands/ImportCommand.h"
#include "Host/Commands/ManPage.h"
#include "Host/Commands/ShellCompletion.h"

int main(int argc, char** argv) {
    using reelkeep::CommandLine;
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const CommandLine::Result parsed = CommandLine::parse(arguments);
    switch (parsed.action) {
        case CommandLine::Action::Help:
            std::fputs(parsed.message.c_str(), stdout);
            return 0;
        case CommandLine::Action::UsageError:
            std::fprintf(stderr, "reelkeep: %s\nTry 'reelkeep --help'.\n", parsed.message.c_str());
            return 2;
        case CommandLine::Action::Import:
            return reelkeep::ImportCommand::run(parsed.options);
        case CommandLine::Action::Requeue:
            return reelkeep::ImportCommand::requeue(parsed.options);
        case CommandLine::Action::Generate: {
            using reelkeep::ShellCompletion;
            const CommandLine::CommandText program = CommandLine::description();
            const std::string& what = parsed.options.name;
            const std::string text = what == "bash"  ? ShellCompletion::bash(program)
                                     : what == "zsh" ? ShellCompletion::zsh(program)
                                     : what == "fish"
                                         ? ShellCompletion::fish(program)
                                         : reelkeep::ManPage::roff(program, CommandLine::version());
            std::fputs(text.c_str(), stdout);
            return std::ferror(stdout) ? 1 : 0;
        }
        default: {
            std::string commandText = "reelkeep";
            for (const std::string& argument : arguments) commandText += " " + argument;
            // What a command that only printed read goes with the process (CatalogueCommand).
            std::shared_ptr<void> leftover;
            const reelkeep::Status status = reelkeep::CatalogueCommand::run(
                parsed.action, parsed.options, commandText, std::cout, &leftover);
            std::cout.flush();
            if (!status) std::fprintf(stderr, "reelkeep: %s\n", status.message().c_str());
            if (leftover) {
                std::fflush(stdout);
                std::fflush(stderr);
                std::_Exit(status.exitStatus());
            }
            return status.exitStatus();
        }
    }
}
