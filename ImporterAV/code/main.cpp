// Reelkeep Importer AV: serves the host's requests by reading files in-process through libav*,
// and hands what it cannot read to Reelkeep Importer FF.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

extern "C" {
#include <libavutil/log.h>
}

#include "ImporterAV/classes/ImporterAVAppDelegate.h"
#include "Platform/Application/Application.h"
#include "Platform/Events/Identifiers.h"

namespace {

// Blocks of at least this many bytes are mapped of their own.
constexpr int kLargeBlock = 1 << 20;

}  // namespace

int main() {
    // The Application first: it blocks the termination signals before any thread exists.
    reelkeep::platform::Application application(reelkeep::platform::avImporterIdentifier());
    // libav's messages name no file and come by the thousand for a damaged one: a file that
    // cannot be read is handed to the FF importer, whose log says why.
    av_log_set_level(AV_LOG_QUIET);
    // Frames and pictures (a megabyte and more) are mapped and unmapped, never kept in malloc's
    // arenas once freed: the frame memory budget counts what the process holds, and a heap
    // would hold on to the peak of every thread that decoded.
    (void)mallopt(M_MMAP_THRESHOLD, kLargeBlock);
    const auto delegate = std::make_shared<reelkeep::ImporterAVAppDelegate>();
    application.setDelegate(delegate.get());
    const int status = application.run();
    // Queued and running operations are abandoned: end at once, without unwinding their workers.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}
