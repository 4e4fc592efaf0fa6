// Runs a python3 script for interoperability tests: python3's plistlib is an outside reader and
// writer of binary property lists (it understands UIDs, so keyed archives too).
//
// Header-only; any test thread.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace reelkeep::test {

inline bool havePython() {
    return std::system("python3 -c 'import plistlib' >/dev/null 2>&1") == 0;
}

// Writes bytes to a new temporary file and returns its path.
inline std::string writeTemporaryFile(const std::vector<std::uint8_t>& bytes) {
    char name[] = "/tmp/reelkeep-test-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return {};
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    close(fd);
    return name;
}

// Runs `python3 -c script arg` and returns what it printed, or nothing when it failed.
inline std::optional<std::string> runPython(const std::string& script,
                                            const std::string& arg = "") {
    const std::string scriptPath =
        writeTemporaryFile(std::vector<std::uint8_t>(script.begin(), script.end()));
    const std::string command = "python3 '" + scriptPath + "' '" + arg + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string output;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    const int status = pclose(pipe);
    unlink(scriptPath.c_str());
    if (status != 0) return std::nullopt;
    return output;
}

inline std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace reelkeep::test
