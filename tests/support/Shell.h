// Small helpers for tests that run programs through the shell (ffmpeg to make media, the
// installed commands): a command line's exit status, a path quoted for it, a file's text.
//
// Header-only; any test thread.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace reelkeep::test {

// Runs a shell command line; its exit status, or -1 when it did not exit (a signal).
inline int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The path in single quotes, for a command line (the tests' paths hold no quote).
inline std::string shellQuoted(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
}

// The whole file as it is, or empty when it cannot be read.
inline std::string text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace reelkeep::test
