/*
 * Resolves a program name to the path of an executable file. locate takes the path it was given,
 * or else hands $PATH to findOnPath; both ways end in isExecutableFile, while besideThisProgram
 * builds its path without that test.
 */
#include "Host/ImportRun/ToolLocator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace reelkeep {

namespace fs = std::filesystem;

bool ToolLocator::isExecutableFile(const std::string& path) {
    struct stat status {};
    // access alone would accept a folder, whose execute permission means that it may be entered.
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> ToolLocator::findOnPath(std::string_view name,
                                                   std::string_view searchPath) {
    while (true) {
        const std::size_t colon = searchPath.find(':');
        // At the last entry colon is npos and substr takes the rest. In "/usr/bin::bin" the first
        // entry is tried, and the empty one and "bin" are passed over.
        const std::string_view folder = searchPath.substr(0, colon);
        if (!folder.empty() && folder.front() == '/') {
            const std::string candidate = (fs::path(folder) / name).lexically_normal().string();
            if (isExecutableFile(candidate)) return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        searchPath.remove_prefix(colon + 1);
    }
}

std::optional<std::string> ToolLocator::besideThisProgram(std::string_view name) {
    std::error_code error;
    // The kernel provides this link to the running executable, so the result does not depend on
    // how the program was called.
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return (self.parent_path() / name).string();
}

std::optional<std::string> ToolLocator::locate(std::string_view name,
                                               const std::optional<std::string>& given,
                                               std::string& error) {
    if (given) {
        std::error_code absoluteError;
        // A bare name given here is taken from the working folder, not looked up on PATH.
        const std::string path = fs::absolute(*given, absoluteError).lexically_normal().string();
        if (absoluteError || !isExecutableFile(path)) {
            error = std::string(name) + " " + *given + " is missing or not an executable file";
            return std::nullopt;
        }
        return path;
    }
    const char* searchPath = std::getenv("PATH");
    // getenv gives null when PATH is unset, and a string_view must not be made from null.
    if (auto found = findOnPath(name, searchPath ? searchPath : "")) return found;
    error = std::string(name) + " was not found on PATH; install it or name it with --" +
            std::string(name) + " PATH";
    return std::nullopt;
}

}  // namespace reelkeep
