// ToolLocator: finds the programs a run starts or hands over: ffmpeg, ffprobe, dbus-daemon and
// the importer.
//
// A program counts when it is a regular file (symbolic links followed) that this process may
// execute. Paths come out absolute.
//
// Threads: stateless; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace reelkeep {

class ToolLocator {
  public:
    // given (made absolute) when one is given, else name looked up on $PATH. Nothing, with a
    // message in error, when it is missing or not executable.
    static std::optional<std::string> locate(std::string_view name,
                                             const std::optional<std::string>& given,
                                             std::string& error);

    // The first directory of searchPath (a $PATH-style list) that holds an executable name.
    // Only absolute directories are searched: an empty or relative entry would make the
    // outcome depend on the working folder.
    static std::optional<std::string> findOnPath(std::string_view name,
                                                 std::string_view searchPath);

    // The program name in the folder of the running executable.
    static std::optional<std::string> besideThisProgram(std::string_view name);

    static bool isExecutableFile(const std::string& path);
};

}  // namespace reelkeep
