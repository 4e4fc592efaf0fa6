/*
 * Builds the manual page as one string of roff, section by section: fixed sections are written in
 * place, and the command sections come from a recursive walk over the command tree. Plain text
 * passes through the escaping method on its way in, either directly or by way of the helpers for
 * fonts and paragraphs, while the roff requests themselves are appended raw. Requests count only
 * at the start of a line, so every piece must end its line before the next request is added.
 */
#include "Host/Commands/ManPage.h"

#include <functional>
#include <vector>

namespace reelkeep {

namespace {

using Command = CommandLine::CommandText;
using Option = CommandLine::OptionText;

// Takes plain text: text escaped beforehand would be escaped twice, and "\-" would print its
// backslash.
std::string bold(const std::string& text) { return "\\fB" + ManPage::escaped(text) + "\\fR"; }
std::string italic(const std::string& text) { return "\\fI" + ManPage::escaped(text) + "\\fR"; }

// A paragraph of text: roff fills it; blank lines and leading blanks would break it.
std::string paragraph(const std::string& text) {
    std::string out;
    std::string line;
    // The added newline flushes the last line, so text without a final newline loses nothing and
    // the result ends its line.
    for (const char c : text + "\n") {
        if (c != '\n') {
            line += c;
            continue;
        }
        std::size_t start = line.find_first_not_of(' ');
        // Escaped line by line after trimming, because a dot or quote is special at the start of
        // each output line: "  .log" becomes "\&.log".
        if (start != std::string::npos) out += ManPage::escaped(line.substr(start)) + "\n";
        line.clear();
    }
    return out;
}

// Appends a subsection for this command, then those of its subcommands, depth first. path holds
// the names below the program and is empty for the program itself. A command that only groups
// others, with subcommands and no options, gets no subsection of its own.
void describe(const Command& command, const std::vector<std::string>& path, std::string& out) {
    if (command.commands.empty() || !command.options.empty()) {
        std::string heading = "reelkeep";
        for (const auto& name : path) heading += " " + name;
        out += ".SS \"" + ManPage::escaped(heading) + "\"\n";
        std::string synopsis = bold("reelkeep");
        for (const auto& name : path) synopsis += " " + bold(name);
        if (!command.options.empty()) synopsis += " [" + italic("OPTIONS") + "]";
        if (!command.commands.empty()) synopsis += " " + italic("COMMAND");
        if (!command.arguments.empty()) synopsis += " " + italic(command.arguments);
        // The program's own words stand in DESCRIPTION; the help option is told once, there.
        out += synopsis + "\n" + (path.empty() ? "" : ".br\n" + paragraph(command.help));
        for (const Option& option : command.options) {
            // front() needs each option to have at least one name.
            if (!path.empty() && option.names.front() == "--help") continue;
            std::string names;
            for (const auto& name : option.names) names += (names.empty() ? "" : ", ") + bold(name);
            // .TP takes the next line as the tag and what follows as its indented text, so all
            // names and the value stay on one line.
            out += ".TP\n" + names + (option.value.empty() ? "" : " " + italic(option.value)) +
                   "\n" + paragraph(option.help);
        }
    }
    for (const Command& sub : command.commands) {
        // A copy for each subcommand, so that siblings do not inherit each other's names.
        auto below = path;
        below.push_back(sub.name);
        describe(sub, below, out);
    }
}

}  // namespace

std::string ManPage::escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            // A bare hyphen may be set as a typographic one, which breaks options copied from the
            // page; "--out" becomes "\-\-out".
            out += "\\-";
        } else {
            out += c;
        }
    }
    // \& prints nothing but keeps the dot or quote from starting a request.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
    return out;
}

std::string ManPage::roff(const Command& program, const std::string& version) {
    std::string out =
        ".\\\" The manual page of reelkeep, made by `reelkeep __generate man` from its own\n"
        ".\\\" command line.\n";
    out += ".TH REELKEEP 1 \"\" \"" + escaped(version) + "\" \"User Commands\"\n";
    // Written raw, with its hyphen already escaped: whatis and apropos index this line by the
    // "name \- description" form.
    out +=
        ".SH NAME\nreelkeep \\- keep a catalogue of video files: facts, thumbnails, storyboards\n";
    out += ".SH SYNOPSIS\n" + bold("reelkeep") + " [" + bold("--library") + " " + italic("FILE") +
           "] " + italic("COMMAND") + " [" + italic("OPTIONS") + "] [" + italic("ARGUMENTS") +
           "]\n.br\n" + bold("reelkeep") + " " + bold("--help") + " | " + bold("--version") + "\n";
    out += ".SH DESCRIPTION\n" + paragraph(CommandLine::about());
    out += ".SH COMMANDS\n";
    std::string commands;
    describe(program, {}, commands);
    out += commands;
    out += ".SH \"EXIT STATUS\"\n" + paragraph(CommandLine::exitStatuses());
    out += ".SH ENVIRONMENT\n.TP\n" + bold("XDG_DATA_HOME") + "\n" +
           paragraph(
               "where the catalogue is kept unless --library names another: "
               "$XDG_DATA_HOME/reelkeep/library.reelkeep (~/.local/share when unset); "
               "empty-trash --files moves files into $XDG_DATA_HOME/Trash") +
           ".TP\n" + bold("PATH") + "\n" +
           paragraph("where ffmpeg and ffprobe are found unless --ffmpeg and --ffprobe name them");
    out += ".SH FILES\n.TP\n" + italic("~/.local/share/reelkeep/library.reelkeep") + "\n" +
           paragraph("the catalogue: one SQLite file") + ".TP\n" +
           italic("~/.local/share/reelkeep/library.reelkeep.log") + "\n" +
           paragraph("the importers' messages, kept to 1 MiB");
    out += ".SH EXAMPLES\n";
    for (const auto& [command, what] : std::vector<std::pair<const char*, const char*>>{
             {"reelkeep import ~/Videos", "reads every video file below ~/Videos"},
             {"reelkeep list --sort size --reverse", "the largest first"},
             {"reelkeep list --where 'Year > 2016 AND orientation == \"portrait\"'",
              "upright videos of a field Year after 2016"},
             {"reelkeep keyword add --where '`Shot on` == \"Pixel 8\"' phone",
              "a keyword on every element that a field with a space in its name chooses"},
             {"reelkeep gallery --out ~/gallery", "a web page of the catalogue"}}) {
        out += ".TP\n" + bold(command) + "\n" + paragraph(what);
    }
    // .BR alternates bold and roman and joins its arguments without spaces, giving "ffmpeg(1),".
    out += ".SH \"SEE ALSO\"\n.BR ffmpeg (1),\n.BR ffprobe (1)\n";
    return out;
}

}  // namespace reelkeep
