// Reelkeep Importer FF: serves the host's requests by running ffprobe and ffmpeg.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "ImporterFF/classes/ImporterFFAppDelegate.h"
#include "Platform/Application/Application.h"
#include "Platform/Events/Identifiers.h"

int main() {
    // The Application first: it blocks the termination signals before any thread exists.
    reelkeep::platform::Application application(reelkeep::platform::ffImporterIdentifier());
    const auto delegate = std::make_shared<reelkeep::ImporterFFAppDelegate>();
    application.setDelegate(delegate.get());
    const int status = application.run();
    // Queued and running operations are abandoned: end at once, without unwinding their workers.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}
