// reelkeep-thumbnailer: a freedesktop.org thumbnailer for video files (see ThumbnailerCommand).
#include <signal.h>
#include <stdarg.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "Thumbnailer/classes/ThumbnailerCommand.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

// The last word on time: a run that outlasts its limit by this much (a library call that does
// not look at the deadline) ends here, before any output was written.
constexpr unsigned kHardStopSeconds = reelkeep::ThumbnailerCommand::kTimeLimit.count() + 2;

void stopNow(int) {
    static const char message[] = "reelkeep-thumbnailer: time limit reached\n";
    (void)!write(STDERR_FILENO, message, sizeof message - 1);
    _exit(reelkeep::ThumbnailerCommand::kFailed);
}

void ignoreLog(void*, int, const char*, va_list) {}

}  // namespace

int main(int argc, char** argv) {
    // Standard error carries our one line; libav's own messages about a damaged file are noise
    // in a desktop's log. Its demuxers also log at trace level for every sample of an index
    // (tens of thousands of calls for a long MP4): a callback that does nothing spares those
    // the default one's work.
    av_log_set_level(AV_LOG_QUIET);
    av_log_set_callback(ignoreLog);
    signal(SIGALRM, stopNow);
    alarm(kHardStopSeconds);
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return reelkeep::ThumbnailerCommand::run(arguments, std::cout, std::cerr, [] { alarm(0); });
}
