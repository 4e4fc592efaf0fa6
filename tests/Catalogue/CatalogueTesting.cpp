/*
 * Helpers that do their risky work in forked children, so that a test can kill a program, collect
 * its output or give up root without harming its own process. One starts a program and hands back
 * its process id at once, another waits for it and gathers both output streams through pipes. The
 * check of how a catalogue opens also forks: the child opens the file and sends a short text
 * report through a pipe, which the parent decodes after reaping it. Small file and SQL helpers
 * prepare and compare the catalogues under test.
 */
#include "tests/Catalogue/CatalogueTesting.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "Shared/classes/MediaElement.h"
#include "Shared/classes/MediaLibrary.h"

namespace reelkeep::test::catalogue {

namespace {

// The user and group ids of nobody.
constexpr uid_t kNobody = 65534;

// Returns true only at end of file, which on a pipe comes once every write end is closed. Bytes
// read before an error stay in the string.
bool readAll(int fd, std::string& into) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        into.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace

Catalogue::Options writing(std::string command) {
    Catalogue::Options options;
    options.access = Catalogue::Access::Write;
    options.command = std::move(command);
    options.patience = std::chrono::milliseconds(200);
    return options;
}

// A failed assertion returns from this function only; the calling test goes on unless it checks
// for a fatal failure.
void sql(const std::filesystem::path& file, const std::string& statements) {
    sqlite3* database = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &database), SQLITE_OK);
    char* error = nullptr;
    const int code = sqlite3_exec(database, statements.c_str(), nullptr, nullptr, &error);
    // Copied before SQLite's buffer is freed. The result is asserted last, so the database is
    // closed even when a statement fails.
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(database);
    ASSERT_EQ(code, SQLITE_OK) << message;
}

std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The caller must reap the returned process with waitpid. If the program cannot be executed, the
// child exits with 127.
pid_t start(const std::string& path, const std::vector<std::string>& arguments,
            const std::filesystem::path& log) {
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_RDONLY);
        // Appending keeps the output of earlier runs that used the same log.
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::dup2(null, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        std::vector<char*> argv{const_cast<char*>(path.c_str())};
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execv(path.c_str(), argv.data());
        ::_exit(127);
    }
    return child;
}

Run run(const std::string& path, const std::vector<std::string>& arguments) {
    // Close-on-exec: the program keeps only the ends it was given, so that it meets the end of
    // its output when the test stops reading.
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        std::vector<char*> argv{const_cast<char*>(path.c_str())};
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execv(path.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    Run result;
    // Both at once: a program may fill either pipe before it closes the other.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* into[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up also sets revents, without POLLIN; the read below then returns 0 and the
            // pipe is closed.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                into[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                // poll ignores negative descriptors, so a finished pipe no longer wakes the loop.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // An exit code of 127 can mean that execv failed; -1 means that a signal ended the program.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

Outcome Outcome::of(const std::filesystem::path& path, Catalogue::Access access,
                    const std::string& element, bool unprivileged) {
    int pipe[2];
    if (::pipe(pipe) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        // Groups go first and the user last: after setuid the process lacks the privilege to
        // change its groups.
        if (unprivileged && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            ::_exit(2);
        Catalogue::Options options =
            access == Catalogue::Access::Write ? writing() : Catalogue::Options{};
        std::shared_ptr<Catalogue> catalogue;
        const Status status = Catalogue::open(path.string(), options, &catalogue);
        // The report is one character for the code, two flags, then the message: "310no" is read
        // back as code 3, element found, no thumbnail, message "no".
        std::string report(1, static_cast<char>('0' + static_cast<int>(status.code())));
        bool hasElement = false, hasThumbnail = false;
        if (catalogue) {
            if (const auto found = catalogue->library()->elementWithIdentifier(element)) {
                hasElement = true;
                hasThumbnail = found->thumbnailData().kind() == platform::Value::Kind::Data;
            }
        }
        report += hasElement ? '1' : '0';
        report += hasThumbnail ? '1' : '0';
        report += status.message();
        // _exit runs no destructors, so the catalogue is released by hand.
        catalogue.reset();
        std::size_t sent = 0;
        while (sent < report.size()) {
            const ssize_t wrote = ::write(pipe[1], report.data() + sent, report.size() - sent);
            if (wrote <= 0) break;
            sent += static_cast<std::size_t>(wrote);
        }
        ::_exit(0);
    }
    ::close(pipe[1]);
    std::string report;
    // Read before waitpid, as a child blocked on a full pipe would never exit.
    readAll(pipe[0], report);
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    Outcome outcome;
    // Three characters are the least a whole report has, as the message may be empty. The status
    // shown is the raw wait status: on Linux, exit code 2 appears as 512.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || report.size() < 3) {
        outcome.message = "the opening process failed (status " + std::to_string(status) + ")";
        return outcome;
    }
    outcome.code = static_cast<Status::Code>(report[0] - '0');
    outcome.hasElement = report[1] == '1';
    outcome.hasThumbnail = report[2] == '1';
    outcome.message = report.substr(3);
    return outcome;
}

}  // namespace reelkeep::test::catalogue
