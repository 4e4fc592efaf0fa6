// ImportCommand: `reelkeep import` and `reelkeep requeue`, from the parsed options to the exit
// status.
//
// import: finds the video files, opens the catalogue for writing, begins an import batch, makes
// an element for each file and queues them (files the catalogue holds already are skipped and
// counted), saves, and runs an ImportSession on every unfinished element of the catalogue (the
// new ones and those an earlier run left). With --out it then exports the catalogue into that
// folder: each element's pictures and an index.json.
// requeue: puts the named elements (by identifier or unique file name) back into the queue,
// whole or for their pictures only, saves, and runs the session in the same way.
//
// Either starts the private bus (by default) and runs the application under the host
// identifier; afterwards stops what it started. Failures are reported on standard error and
// give the exit status of their Status kind.
//
// Threads: call from main() on the main thread, before any other thread exists.
#pragma once

#include "Host/Commands/CommandLine.h"

namespace reelkeep {

class ImportCommand {
  public:
    static int run(const CommandLine::Options& options);
    static int requeue(const CommandLine::Options& options);
};

}  // namespace reelkeep
