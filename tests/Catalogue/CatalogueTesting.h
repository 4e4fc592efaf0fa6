// CatalogueTesting: what the catalogue suites share: the options of a writer, SQL run on a file
// through a connection of the test's own, a file's bytes, a program run to its end, and Outcome, an
// open of a catalogue done in a child process (as an unprivileged user where asked and the tests
// run as root), so that a test sees how a run of its own would fare, the holder row included.
//
// Threads: the test's thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Host/Catalogue/Catalogue.h"
#include "Host/Status.h"

namespace reelkeep::test::catalogue {

Catalogue::Options writing(std::string command = "test");
// Runs statements on file, made if missing; a failure is a test failure.
void sql(const std::filesystem::path& file, const std::string& statements);
// The bytes of a file; empty when it cannot be read.
std::string contents(const std::filesystem::path& path);

// What a run of a program gave: its exit status (-1 when killed) and what it wrote.
struct Run {
    int status = -1;
    std::string out;
    std::string err;
};
// Runs the program at path with arguments, standard input closed, and waits for it.
Run run(const std::string& path, const std::vector<std::string>& arguments);
// Starts the program at path with arguments, standard input closed and its output appended to
// log; its process id, for the test to kill and wait for.
pid_t start(const std::string& path, const std::vector<std::string>& arguments,
            const std::filesystem::path& log);

struct Outcome {
    Status::Code code = Status::Code::Failed;
    std::string message;
    bool hasElement = false;    // the library holds the element asked about
    bool hasThumbnail = false;  // and its thumbnail

    // Opens the catalogue at path with access in a child process, as the user nobody when
    // unprivileged is set and the tests run as root, and looks for the element.
    static Outcome of(const std::filesystem::path& path, Catalogue::Access access,
                      const std::string& element, bool unprivileged);
};

}  // namespace reelkeep::test::catalogue
