// The shell completions and the manual page, made from the command line's own description: bash
// offers what the parser takes (run in bash as completion runs), zsh and fish read their scripts,
// and the manual page names every command and option of the help and reads without a warning
// of groff.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "Host/Commands/CommandLine.h"
#include "Host/Commands/ManPage.h"
#include "Host/Commands/ShellCompletion.h"
#include "tests/support/TemporaryDirectory.h"

namespace reelkeep {
namespace {

namespace fs = std::filesystem;

struct Outcome {
    // Stays -1 when there is no exit status to report.
    int status = -1;
    std::string out;
};

// Reads in binary so that bytes come back unchanged. A file that can't be opened gives an empty
// string, not an error.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each call writes the same out.txt again, so the text is read back before returning. The
// redirection is added at the end of the command: in a pipeline it catches the last program only.
// The folder's path is put between single quotes and must not hold one itself.
Outcome run(const std::string& command, const fs::path& folder) {
    const fs::path out = folder / "out.txt";
    const int status = std::system((command + " >'" + out.string() + "' 2>&1").c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readAll(out)};
}

// The stream is a temporary that is flushed and closed at the end of its statement, so a shell
// started right after this returns sees the whole text.
fs::path written(const fs::path& folder, const std::string& name, const std::string& text) {
    const fs::path path = folder / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Every option name and command path of the description.
void collect(const CommandLine::CommandText& command, const std::string& path,
             std::set<std::string>& commands, std::set<std::string>& options) {
    // The program itself comes in with an empty path. It adds no command, but its own options are
    // still collected.
    if (!path.empty()) commands.insert(path);
    for (const auto& option : command.options)
        for (const auto& name : option.names) options.insert(name);
    // Paths grow by one word a level: "playlist" and its sub-command "create" give "playlist
    // create".
    for (const auto& sub : command.commands)
        collect(sub, path.empty() ? sub.name : path + " " + sub.name, commands, options);
}

TEST(ShellFiles, BashOffersWhatTheParserTakes) {
    test::TemporaryDirectory folder;
    ASSERT_FALSE(folder.path().empty());
    const fs::path script =
        written(folder.path(), "reelkeep", ShellCompletion::bash(CommandLine::description()));
    // Gives the last case something to complete: "vid" must grow to the path of this folder.
    fs::create_directories(folder.path() / "videos");
    struct Case {
        std::string line;  // what was typed, up to the cursor
        // A set, so neither the order nor a repeated offer matters, but one offer too many or too
        // few fails.
        std::set<std::string> offered;
    };
    // A space at the end of a line means that a new, empty word is being completed, so all
    // sub-commands of playlist are due. In the line with --library, the option's value must not be
    // taken for the command.
    for (const Case& c : std::vector<Case>{
             {"reelkeep li", {"list"}},
             {"reelkeep pl", {"playlist", "playlists"}},
             {"reelkeep playlist ", {"create", "add", "remove", "delete", "repair"}},
             {"reelkeep list --s", {"--sort", "--show"}},
             {"reelkeep list --sort r", {"resolution"}},
             {"reelkeep --library /tmp/l list --rev", {"--reverse"}},
             {"reelkeep keyword add --w", {"--where"}},
             {"reelkeep import --importer ", {"av", "ff"}},
             {"reelkeep import --pictures s", {"stored"}},
             {"reelkeep --ver", {"--version"}},
             {"reelkeep import " + (folder.path() / "vid").string(),
              {(folder.path() / "videos").string()}},
         }) {
        // The words as bash splits them, the last one the one being completed.
        std::string words = "COMP_WORDS=(", line = c.line;
        std::size_t count = 0;
        // Splits at each single space and keeps an empty last word. "reelkeep playlist " becomes
        // 'reelkeep' 'playlist' '', so count is 3 and COMP_CWORD is 2.
        for (std::size_t start = 0;;) {
            const std::size_t space = line.find(' ', start);
            // At the last word space is npos, and substr cuts the huge length down to what is left
            // of the line.
            words += "'" + line.substr(start, space - start) + "' ";
            ++count;
            if (space == std::string::npos) break;
            start = space + 1;
        }
        words += ")";
        // The completion function is called directly after its script is read, with the variables
        // bash would have set. It answers in COMPREPLY, printed here one entry a line.
        const std::string program = ". '" + script.string() + "'; " + words +
                                    "; COMP_CWORD=" + std::to_string(count - 1) +
                                    "; _reelkeep; printf '%s\\n' \"${COMPREPLY[@]}\"";
        const fs::path file = written(folder.path(), "complete.sh", program);
        const Outcome outcome = run("bash '" + file.string() + "'", folder.path());
        EXPECT_EQ(outcome.status, 0) << c.line << ": " << outcome.out;
        std::set<std::string> offered;
        // Reads the offers back line by line. Empty lines are skipped, because printf still prints
        // one newline when COMPREPLY is empty. Messages of bash are in the same output, so they
        // would count as offers and fail the comparison.
        for (std::size_t start = 0; start < outcome.out.size();) {
            const std::size_t end = outcome.out.find('\n', start);
            if (end > start) offered.insert(outcome.out.substr(start, end - start));
            start = end == std::string::npos ? outcome.out.size() : end + 1;
        }
        EXPECT_EQ(offered, c.offered) << c.line;
    }
}

TEST(ShellFiles, ZshAndFishReadTheirScripts) {
    test::TemporaryDirectory folder;
    ASSERT_FALSE(folder.path().empty());
    const auto program = CommandLine::description();
    // A shell that is not installed is passed over without marking the test as skipped.
    if (::access("/usr/bin/zsh", X_OK) == 0) {
        const fs::path script = written(folder.path(), "_reelkeep", ShellCompletion::zsh(program));
        // With -n zsh only parses the script and runs none of it, so this finds syntax errors but
        // not wrong offers.
        const Outcome outcome = run("zsh -n '" + script.string() + "'", folder.path());
        EXPECT_EQ(outcome.status, 0) << outcome.out;
    }
    if (::access("/usr/bin/fish", X_OK) == 0) {
        const fs::path script =
            written(folder.path(), "reelkeep.fish", ShellCompletion::fish(program));
        // fish completes the line as it would on a tab.
        const Outcome outcome =
            run("HOME='" + folder.path().string() + "' fish --no-config -c \". '" +
                    script.string() + "'; complete --do-complete 'reelkeep list --so'\"",
                folder.path());
        EXPECT_EQ(outcome.status, 0) << outcome.out;
        // Only the start is compared, as fish may print a description after the word.
        EXPECT_EQ(outcome.out.rfind("--sort", 0), 0u) << outcome.out;
        // The same question for a sub-command's name instead of an option.
        const Outcome words =
            run("HOME='" + folder.path().string() + "' fish --no-config -c \". '" +
                    script.string() + "'; complete --do-complete 'reelkeep playlist cr'\"",
                folder.path());
        EXPECT_EQ(words.out.rfind("create", 0), 0u) << words.out;
    }
}

TEST(ShellFiles, TheManualPageTellsEveryCommandAndOptionOfTheHelp) {
    const auto program = CommandLine::description();
    const std::string page = ManPage::roff(program, CommandLine::version());
    std::set<std::string> commands, options;
    // What the page must hold is gathered from the description it was made from, so a new command
    // or option is checked without a change here.
    collect(program, "", commands, options);
    const std::string help = CommandLine::usage();
    for (const auto& command : commands) {
        EXPECT_NE(page.find(".SS \"reelkeep " + ManPage::escaped(command) + "\""),
                  std::string::npos)
            << command;
        // The help is searched for the last word only: "playlist create" looks for "create". For a
        // command of one word rfind gives npos, and npos + 1 wraps to 0, which keeps the whole
        // name.
        EXPECT_NE(help.find(command.substr(command.rfind(' ') + 1)), std::string::npos)
            << command << " is in the page but not in --help";
    }
    for (const auto& option : options) {
        // The page holds names in their escaped form, the help holds them plain, so the two
        // searches differ.
        EXPECT_NE(page.find("\\fB" + ManPage::escaped(option) + "\\fR"), std::string::npos)
            << option;
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
    EXPECT_NE(page.find(".SH \"EXIT STATUS\""), std::string::npos);
    // The page has to open with a roff comment.
    EXPECT_EQ(page.rfind(".\\\"", 0), 0u);

    // Comes after the checks of the text, so that those run even where groff is missing.
    if (::access("/usr/bin/groff", X_OK) != 0) GTEST_SKIP() << "groff is missing";
    test::TemporaryDirectory folder;
    ASSERT_FALSE(folder.path().empty());
    const fs::path file = written(folder.path(), "reelkeep.1", page);
    // -ww turns on all warnings and -z drops the formatted page, so whatever is left in the output
    // is a complaint.
    const Outcome checked = run("groff -man -Tutf8 -ww -z '" + file.string() + "'", folder.path());
    EXPECT_EQ(checked.status, 0) << checked.out;
    EXPECT_EQ(checked.out, "") << "groff warns";
    if (::access("/usr/bin/man", X_OK) != 0 || ::access("/usr/bin/col", X_OK) != 0) return;
    // The fixed width keeps line breaks from depending on the terminal, and col -b removes
    // overstriking, which would otherwise split the words searched for.
    const Outcome shown = run("MANWIDTH=80 man -l '" + file.string() + "' | col -b", folder.path());
    EXPECT_NE(shown.out.find("reelkeep list [OPTIONS]"), std::string::npos) << shown.out;
}

}  // namespace
}  // namespace reelkeep
