// CatalogueCommand: the commands over the catalogue (list, show, rename, trash, restore,
// empty-trash, playlists and playlist ..., keywords and keyword ..., fields and field ...,
// export, gallery), from the parsed options to their outcome.
//
// Each command opens the catalogue (Options::library, else Catalogue::defaultPath()), for reading
// when it only shows, else for writing; checks everything it was given before it changes
// anything, so that on an error the catalogue is as it was; changes the library; and saves in one
// transaction. What it shows goes to out (a listing as text, or as JSON with --json); a failure
// comes back as the Status, whose message says what was wrong.
//
// ELEMENT is an element's identifier, or a file name (with or without its extension) that names
// exactly one element. Fields are named by their names, in commands and in predicates; the
// command turns names into the fields' identifiers.
//
// Threads: the main thread, one command at a time.
#pragma once

#include <ostream>
#include <string>

#include "Host/Commands/CommandLine.h"
#include "Host/Status.h"

namespace reelkeep {

class CatalogueCommand {
  public:
    // Runs the command of action; its text for the holder row of the catalogue is commandText.
    static Status run(CommandLine::Action action, const CommandLine::Options& options,
                      const std::string& commandText, std::ostream& out);
};

}  // namespace reelkeep
