// ThumbnailerCommand: the program reelkeep-thumbnailer, as a desktop's thumbnailer entry runs
// it: `reelkeep-thumbnailer -s SIZE -i INPUT -o OUTPUT [--position F]`. It writes one PNG to
// OUTPUT and nothing else, reads no settings, and needs no home folder and no bus, so that it
// runs in a desktop's sandbox.
//
// Exit status: 0 with the PNG written; 1 when the input cannot be thumbnailed or OUTPUT cannot
// be written (then nothing is written, and one line on standard error says why); 2 for a usage
// error (the line says which).
//
// Threads: the main thread; run once.
#pragma once

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace reelkeep {

class ThumbnailerCommand {
  public:
    static constexpr int kSucceeded = 0;
    static constexpr int kFailed = 1;
    static constexpr int kUsage = 2;
    // All the work of one run, from the start to the PNG written.
    static constexpr std::chrono::seconds kTimeLimit{10};

    // Runs the program with its arguments (without the program name); errors go to errors,
    // help and the version to output. beforeWriting, when given, is called once the picture is
    // ready, just before the output is written (the program stops its hard time limit there,
    // so that the limit never leaves a temporary file behind).
    static int run(const std::vector<std::string>& arguments, std::ostream& output,
                   std::ostream& errors, const std::function<void()>& beforeWriting = {});
};

}  // namespace reelkeep
