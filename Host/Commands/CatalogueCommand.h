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

#include <memory>
#include <ostream>
#include <string>

#include "Host/Commands/CommandLine.h"
#include "Host/Status.h"

namespace reelkeep {

class CatalogueCommand {
  public:
    // Runs the command of action; its text for the holder row of the catalogue is commandText.
    //
    // With leftover, a command that only prints what it read (list, show, playlists, keywords,
    // fields) hands its catalogue, opened for reading, to *leftover instead of taking it apart:
    // for a process that ends right after, without the destructors (std::_Exit), so that a
    // catalogue of 100,000 elements is not freed object by object (a third of a second). That is
    // safe for a reader alone: it holds no holder row, has nothing to save and has written
    // nothing; its read lock is a lock the system drops with the process, as it does for a
    // reader that is killed. Commands that write files (export, gallery) or the catalogue are
    // taken apart as before.
    static Status run(CommandLine::Action action, const CommandLine::Options& options,
                      const std::string& commandText, std::ostream& out,
                      std::shared_ptr<void>* leftover = nullptr);
};

}  // namespace reelkeep
