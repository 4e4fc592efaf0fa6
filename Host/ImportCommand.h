// ImportCommand: `reelkeep import`, from the parsed options to the exit status.
//
// Finds the video files and the tools, prepares the output folder, starts the private bus (by
// default), points DBUS_SESSION_BUS_ADDRESS at the chosen bus and runs the application under
// the host identifier with an ImportSession as its delegate; afterwards stops the bus it
// started. Setup failures are reported on standard error and give status 1.
//
// Threads: call from main() on the main thread, before any other thread exists.
#pragma once

#include "Host/CommandLine.h"

namespace reelkeep {

class ImportCommand {
  public:
    static int run(const CommandLine::Options& options);
};

}  // namespace reelkeep
