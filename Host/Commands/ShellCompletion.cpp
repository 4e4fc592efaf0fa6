/*
 * Turns the command tree into completion scripts, built up as plain text. everyCommand flattens
 * the tree into a list, parents before the commands below them, and each generator walks that list
 * to write its branches or rules. The bash and zsh scripts work out at completion time which
 * command the typed words have reached, then offer what belongs to it; the fish script puts a
 * condition on its rules instead. Help texts are shortened by shortHelp and then quoted for the
 * shell.
 */
#include "Host/Commands/ShellCompletion.h"

#include <algorithm>
#include <functional>
#include <set>
#include <vector>

namespace reelkeep {

namespace {

using Command = CommandLine::CommandText;
using Option = CommandLine::OptionText;
using Completes = Option::Completes;

// A command with the names of the commands above it ("playlist create").
struct Placed {
    std::vector<std::string> path;
    // Points into the program's own tree, which must outlive the list.
    const Command* command;
};

std::vector<Placed> everyCommand(const Command& program) {
    std::vector<Placed> all;
    // A std::function, since a plain lambda cannot call itself by name. Each call has its own copy
    // of path, so sibling commands do not see each other's names.
    std::function<void(const Command&, std::vector<std::string>)> visit =
        [&](const Command& command, std::vector<std::string> path) {
            // The program itself comes first, with an empty path; the generators test for that to
            // tell it from the commands below it.
            all.push_back({path, &command});
            for (const Command& sub : command.commands) {
                auto below = path;
                below.push_back(sub.name);
                visit(sub, below);
            }
        };
    visit(program, {});
    return all;
}

std::string joined(const std::vector<std::string>& words, const std::string& between = " ") {
    std::string text;
    for (const auto& word : words) text += (text.empty() ? "" : between) + word;
    return text;
}

// A help text short enough for a shell's list: up to its first clause, at most 70 characters.
std::string shortHelp(const std::string& help) {
    // When neither character is found, find_first_of gives npos and the whole text is kept.
    std::string text = help.substr(0, help.find_first_of(";\n"));
    // The second cut works on what the first left. A cut at position 5 or less is not made: "Show
    // (all)" has " (" at 4 and stays whole.
    for (const char* cut : {" (", ", as "})
        if (const auto at = text.find(cut); at != std::string::npos && at > 5) text.resize(at);
    if (text.size() > 70) {
        // Byte 67 may fall inside a UTF-8 character, so its continuation bytes go first and then
        // one byte more, its lead byte; a complete last character goes too. 80 ASCII letters
        // become 66 and the dots, 69 bytes.
        text.resize(67);
        while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80)
            text.pop_back();
        if (!text.empty()) text.pop_back();
        text += "...";
    }
    return text;
}

// text inside single quotes of a shell.
std::string singleQuoted(const std::string& text) {
    std::string quoted = "'";
    // A single quote cannot be escaped inside single quotes, so the text is closed, an escaped
    // quote added and the text opened again: it's becomes 'it'\''s'.
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The options of every command that take a value, and how their values complete (the same
// name means the same thing wherever it stands).
std::vector<const Option*> valueOptions(const std::vector<Placed>& all) {
    std::vector<const Option*> options;
    // Keyed by an option's first name: the first option met in the walk stands for all later ones
    // of that name. Options without a value are left out, as nothing follows them.
    std::set<std::string> seen;
    for (const Placed& placed : all)
        for (const Option& option : placed.command->options)
            if (!option.value.empty() && seen.insert(option.names.front()).second)
                options.push_back(&option);
    return options;
}

std::vector<std::string> optionNames(const Command& command) {
    std::vector<std::string> names;
    for (const Option& option : command.options)
        for (const std::string& name : option.names) names.push_back(name);
    return names;
}

std::vector<std::string> commandNames(const Command& command) {
    std::vector<std::string> names;
    for (const Command& sub : command.commands) names.push_back(sub.name);
    return names;
}

}  // namespace

std::string ShellCompletion::bash(const Command& program) {
    const auto all = everyCommand(program);
    std::string paths;
    // The alternatives of a case pattern, such as "playlist"|"playlist create". The quotes keep a
    // path with a space one pattern; the program's empty path is left out, since path starts out
    // empty anyway.
    for (const Placed& placed : all)
        if (!placed.path.empty())
            paths += (paths.empty() ? "" : "|") + ("\"" + joined(placed.path) + "\"");
    std::vector<std::string> valued;
    // Every spelling of an option counts here, short or long, because the script compares the
    // typed word as it stands.
    for (const Option* option : valueOptions(all))
        for (const std::string& name : option->names) valued.push_back(name);

    // The script's loop rebuilds the command path from the words before the cursor. After an
    // option that takes a value it steps over the next word, so a value spelled like a command is
    // not taken for one. Other words join the path only if the longer path is a known one:
    // "playlist", then "playlist create".
    std::string text =
        "# bash completion for reelkeep, made by `reelkeep __generate bash` from its own command\n"
        "# line.\n"
        "_reelkeep() {\n"
        "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
        "    local path=\"\" word i opts=\"\" commands=\"\" files=0\n"
        "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
        "        word=${COMP_WORDS[i]}\n"
        "        case $word in\n"
        "            " +
        joined(valued, "|") +
        ") ((i++)); continue ;;\n"
        "        esac\n"
        "        case \"${path:+$path }$word\" in\n"
        "            " +
        paths +
        ") path=\"${path:+$path }$word\" ;;\n"
        "        esac\n"
        "    done\n"
        "    case $prev in\n";
    // When the word before the cursor is one of these options, only its value can come next, so
    // each branch returns before the commands and options below are looked at.
    for (const Option* option : valueOptions(all)) {
        text += "        " + joined(option->names, "|") + ")\n";
        switch (option->completes) {
            case Completes::File:
                // Splitting the answers at line ends alone keeps a file name with spaces one
                // answer; compopt lets bash quote such names itself.
                text +=
                    "            compopt -o filenames 2>/dev/null\n"
                    "            local IFS=$'\\n'; COMPREPLY=($(compgen -f -- \"$cur\"))\n";
                break;
            case Completes::Folder:
                text +=
                    "            compopt -o filenames 2>/dev/null\n"
                    "            local IFS=$'\\n'; COMPREPLY=($(compgen -d -- \"$cur\"))\n";
                break;
            case Completes::Words:
                // The word list is quoted once as a whole; compgen splits it at the spaces.
                text += "            COMPREPLY=($(compgen -W " +
                        singleQuoted(joined(option->words)) + " -- \"$cur\"))\n";
                break;
            case Completes::Nothing:
                // An empty reply offers nothing, for values the user has to make up.
                text += "            COMPREPLY=()\n";
                break;
        }
        text += "            return ;;\n";
    }
    text +=
        "    esac\n"
        "    case $path in\n";
    // One branch per command sets what the last part of the script offers. The program's own
    // branch has the pattern "", which matches while no command is typed yet.
    for (const Placed& placed : all) {
        text += "        \"" + joined(placed.path) + "\")\n";
        text += "            opts=" + singleQuoted(joined(optionNames(*placed.command))) + "\n";
        // commands and files keep the empty and zero defaults from the top of the function when a
        // command has neither, and the tests at the end rely on that.
        if (!placed.command->commands.empty())
            text += "            commands=" + singleQuoted(joined(commandNames(*placed.command))) +
                    "\n";
        if (placed.command->argumentsAreFiles) text += "            files=1\n";
        text += "            ;;\n";
    }
    // The order decides: a word starting with a dash gets options, then commands win over files,
    // and a command with neither offers its options even before a dash is typed.
    text +=
        "    esac\n"
        "    if [[ $cur == -* ]]; then\n"
        "        COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\"))\n"
        "    elif [[ -n $commands ]]; then\n"
        "        COMPREPLY=($(compgen -W \"$commands\" -- \"$cur\"))\n"
        "    elif ((files)); then\n"
        "        compopt -o filenames 2>/dev/null\n"
        "        local IFS=$'\\n'; COMPREPLY=($(compgen -f -- \"$cur\"))\n"
        "    else\n"
        "        COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\"))\n"
        "    fi\n"
        "}\n"
        "complete -F _reelkeep reelkeep\n";
    return text;
}

namespace {

// A description inside an _arguments item: no brackets, colons or quotes unescaped.
std::string zshDescription(const std::string& help) {
    std::string text;
    // These characters end or divide an _arguments item, so each gets a backslash. Single quotes
    // stay as they are, because zshOption passes the result through singleQuoted.
    for (const char c : shortHelp(help)) {
        if (c == '[' || c == ']' || c == ':' || c == '\\') text += '\\';
        text += c;
    }
    return text;
}

std::string zshOption(const Option& option) {
    // The action is the last part of an item's value and tells zsh how to complete it; it is used
    // only if the option takes a value.
    std::string action;
    switch (option.completes) {
        case Completes::File:
            action = "_files";
            break;
        case Completes::Folder:
            action = "_files -/";
            break;
        case Completes::Words:
            action = "(" + joined(option.words) + ")";
            break;
        case Completes::Nothing:
            // A single space tells _arguments that a value is needed but that there are no matches
            // to offer.
            action = " ";
            break;
    }
    std::string value;
    if (!option.value.empty()) {
        // The value's name, without the range or the words the help adds ("N:INT in [1 - 100]").
        std::string message = option.value.substr(0, option.value.find_first_of(":{"));
        std::erase_if(message, [](char c) { return c == '[' || c == ']'; });
        // "N:INT in [1 - 100]" with nothing to complete gives ":N: ". A flag keeps value empty, so
        // zsh expects no word after it.
        value = ":" + message + ":" + action;
    }
    std::string text;
    const std::string description = "[" + zshDescription(option.help) + "]";
    // One name makes one quoted item, in the shape '--name[help]:VALUE:action'.
    if (option.names.size() == 1) return singleQuoted(option.names.front() + description + value);
    // Several names: one item that excludes the others, in braces.
    const std::string names = joined(option.names, ",");
    // The braces stand outside the quotes so that zsh expands them into one item per name: '(-a
    // --all)'{-a,--all}'[help]'. The list in parentheses stops the other spelling from being
    // offered once one is given.
    return singleQuoted("(" + joined(option.names) + ")") + "{" + names + "}" +
           singleQuoted(description + value);
}

}  // namespace

std::string ShellCompletion::zsh(const Command& program) {
    const auto all = everyCommand(program);
    std::string known;
    // Each path is one quoted array element, spaces included, so that the script can look up a
    // whole path at once.
    for (const Placed& placed : all)
        if (!placed.path.empty()) known += " " + singleQuoted(joined(placed.path));
    // The script's loop extends path_ while the longer path is found in known, and start keeps the
    // place of the last command found. The words before it are then dropped and CURRENT moved back
    // to match, so _arguments sees that command as its first word. For "reelkeep playlist create
    // x" with the cursor on x, start is 3 and CURRENT goes from 4 to 2. substr(1) drops the
    // leading space of known, so the program must have at least one command.
    std::string text =
        "#compdef reelkeep\n"
        "# zsh completion for reelkeep, made by `reelkeep __generate zsh` from its own command "
        "line.\n"
        "local -a known=(" +
        known.substr(1) +
        ")\n"
        "local path_=\"\" start=1 i w c\n"
        "for ((i = 2; i < CURRENT; i++)); do\n"
        "  w=${words[i]}\n"
        "  [[ $w == -* ]] && continue\n"
        "  c=${path_:+$path_ }$w\n"
        "  if (( ${known[(Ie)$c]} )); then path_=$c; start=$i; fi\n"
        "done\n"
        "if (( start > 1 )); then\n"
        "  words=(\"${(@)words[start,-1]}\")\n"
        "  (( CURRENT -= start - 1 ))\n"
        "fi\n"
        "case $path_ in\n";
    for (const Placed& placed : all) {
        // The program's own branch gets the pattern '', which matches when no command was found.
        // Each further item continues the same _arguments call after a backslash and a line end.
        text += "  " + singleQuoted(joined(placed.path)) + ")\n    _arguments -s";
        for (const Option& option : placed.command->options)
            text += " \\\n      " + zshOption(option);
        if (!placed.command->commands.empty()) {
            // The commands with their descriptions, as _arguments' ((word\:description)) form.
            std::string list;
            for (const Command& sub : placed.command->commands) {
                std::string description;
                // The description stands in double quotes inside a single-quoted item, so quotes
                // and backslashes become spaces rather than being escaped at two levels.
                for (const char c : shortHelp(sub.help))
                    description += c == '"' || c == '\\' || c == '\'' ? ' ' : c;
                list += " " + sub.name + "\\:\"" + description + "\"";
            }
            // The first argument is one of the commands; what follows it is left to zsh's default
            // completion.
            text += " \\\n      " + singleQuoted("1:command:((" + list.substr(1) + "))") +
                    " \\\n      '*::argument:_default'";
        } else if (placed.command->argumentsAreFiles) {
            text += " \\\n      '*:file:_files'";
        } else if (!placed.command->arguments.empty()) {
            // The trailing space is the action: zsh shows the argument's name and offers no
            // matches.
            text += " \\\n      " + singleQuoted("*:" + placed.command->arguments + ": ");
        }
        text += "\n    ;;\n";
    }
    text += "esac\n";
    return text;
}

std::string ShellCompletion::fish(const Command& program) {
    const auto all = everyCommand(program);
    // The -f rule turns file names off for the whole program; the rules below with -F turn them on
    // again where a path goes.
    std::string text =
        "# fish completion for reelkeep, made by `reelkeep __generate fish` from its own command\n"
        "# line.\n"
        "complete -c reelkeep -f\n";
    for (const Placed& placed : all) {
        // Where this command's words apply: its commands given, and none below it yet.
        std::string condition;
        // For "playlist create" this gives two tests joined by "; and ", so both words must have
        // been typed.
        for (const std::string& name : placed.path)
            condition += (condition.empty() ? "" : "; and ") +
                         std::string("__fish_seen_subcommand_from ") + name;
        const std::string below = joined(commandNames(*placed.command));
        std::string here = condition.empty() ? "__fish_use_subcommand" : condition;
        // Once a command below is typed, its siblings are no longer offered. The program needs no
        // such test, because __fish_use_subcommand already fails after the first command.
        if (!condition.empty() && !below.empty())
            here += "; and not __fish_seen_subcommand_from " + below;
        for (const Command& sub : placed.command->commands)
            text += "complete -c reelkeep -n " + singleQuoted(here) + " -a " + sub.name + " -d " +
                    singleQuoted(shortHelp(sub.help)) + "\n";
        // Options use condition rather than here, so a command's options are still offered after a
        // command below it is typed. The program's options have no condition and apply everywhere.
        for (const Option& option : placed.command->options) {
            text += "complete -c reelkeep";
            if (!placed.path.empty()) text += " -n " + singleQuoted(condition);
            // fish wants names without their dashes: "--sort" becomes " -l sort" and "-s" becomes
            // " -s s".
            for (const std::string& name : option.names)
                text +=
                    name.rfind("--", 0) == 0 ? " -l " + name.substr(2) : " -s " + name.substr(1);
            if (!option.value.empty()) {
                // -r says that a value must follow; -x says the same and also keeps file names out
                // of the offers.
                switch (option.completes) {
                    case Completes::File:
                        text += " -r -F";
                        break;
                    case Completes::Folder:
                        text += " -x -a '(__fish_complete_directories)'";
                        break;
                    case Completes::Words:
                        text += " -x -a " + singleQuoted(joined(option.words));
                        break;
                    case Completes::Nothing:
                        text += " -x";
                        break;
                }
            }
            text += " -d " + singleQuoted(shortHelp(option.help)) + "\n";
        }
        if (placed.command->argumentsAreFiles)
            text += "complete -c reelkeep -n " + singleQuoted(condition) + " -F\n";
    }
    return text;
}

}  // namespace reelkeep
