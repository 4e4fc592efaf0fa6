/*
 * Checks how CommandLine::parse turns a list of argument strings into an action, a set of options
 * and a message. Accepted command lines are checked through the action and the option fields, help
 * and version requests through the returned text, and refused ones through Action::UsageError and
 * its message. Most tests walk a table of rows, calling parse once per row, so the rows share no
 * state and can be added or reordered freely. One refusal test looks for a fragment of the
 * message, while the last compares whole messages, so rewording a refusal may break only the
 * latter.
 */
#include "Host/Commands/CommandLine.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace reelkeep {
namespace {

using Args = std::vector<std::string>;
using Options = CommandLine::Options;

TEST(CommandLine, DefaultsOfAnImport) {
    // The list starts with the command itself; no program name comes before it.
    const CommandLine::Result result = CommandLine::parse({"import", "videos"});
    // The message is streamed so that an unexpected usage error explains itself, and ASSERT stops
    // here because the options are only worth reading once the action is right.
    ASSERT_EQ(result.action, CommandLine::Action::Import) << result.message;
    const Options& options = result.options;
    EXPECT_EQ(options.paths, Args{"videos"});
    EXPECT_EQ(options.outputFolder, "reelkeep-out");
    EXPECT_FLOAT_EQ(options.thumbnailPosition, 0.5f);
    EXPECT_EQ(options.storyboardRows, 4);
    EXPECT_EQ(options.storyboardColumns, 5);
    EXPECT_EQ(options.storyboardSize, 2);
    // The expected value comes from the same function that supplies the default, so no fixed
    // number is written here. The two bounds below keep that default inside what --max-ops
    // accepts: 8 is taken and 9 is refused in the tables further down.
    EXPECT_EQ(options.maximumOperations, CommandLine::defaultMaximumOperations());
    EXPECT_GE(options.maximumOperations, 1);
    EXPECT_LE(options.maximumOperations, 8);
    // These four are tested for being present at all, so a path that was not given must stay unset
    // rather than be filled in with some default.
    EXPECT_FALSE(options.ffmpeg || options.ffprobe || options.ffImporter || options.avImporter);
    EXPECT_EQ(options.importer, CommandLine::Importer::AV);
    EXPECT_EQ(options.bus, CommandLine::Bus::Private);
    EXPECT_TRUE(options.picturesAsDisplayed);
}

TEST(CommandLine, EachOptionIsTaken) {
    struct Case {
        const char* label;
        Args arguments;
        // Each predicate receives the options as const, so the generic lambdas, written with
        // auto&, can read them but not alter them.
        std::function<bool(const Options&)> holds;
    };
    // Several rows repeat an option on purpose. Since av and displayed are the defaults, giving ff
    // or stored first shows that the later value really replaced the earlier one. In the row about
    // the last of two, --rows 0 and --bus=system would each be refused alone, yet the line passes
    // because only 5 and session count. The value 010 must give 10, where an octal reading would
    // give 8.
    const std::vector<Case> cases = {
        {"--out",
         {"import", "--out", "/x/y", "a"},
         [](auto& o) { return o.outputFolder == "/x/y"; }},
        {"--out=", {"import", "--out=o", "a"}, [](auto& o) { return o.outputFolder == "o"; }},
        {"--position",
         {"import", "--position", "0.25", "a"},
         [](auto& o) { return o.thumbnailPosition == 0.25f; }},
        {"--position 0",
         {"import", "--position=0", "a"},
         [](auto& o) { return o.thumbnailPosition == 0; }},
        {"--position 1",
         {"import", "--position=1", "a"},
         [](auto& o) { return o.thumbnailPosition == 1; }},
        {"--rows",
         {"import", "--rows", "100", "a"},
         [](auto& o) { return o.storyboardRows == 100; }},
        {"--columns",
         {"import", "--columns=1", "a"},
         [](auto& o) { return o.storyboardColumns == 1; }},
        {"--size", {"import", "--size", "4", "a"}, [](auto& o) { return o.storyboardSize == 4; }},
        {"--max-ops",
         {"import", "--max-ops", "8", "a"},
         [](auto& o) { return o.maximumOperations == 8; }},
        {"--ffmpeg",
         {"import", "--ffmpeg", "/opt/ff", "a"},
         [](auto& o) { return o.ffmpeg == "/opt/ff"; }},
        {"--ffprobe", {"import", "--ffprobe=p", "a"}, [](auto& o) { return o.ffprobe == "p"; }},
        {"--importer ff",
         {"import", "--importer", "ff", "a"},
         [](auto& o) { return o.importer == CommandLine::Importer::FF; }},
        {"--importer av",
         {"import", "--importer=ff", "--importer=av", "a"},
         [](auto& o) { return o.importer == CommandLine::Importer::AV; }},
        {"--ff-importer",
         {"import", "--ff-importer", "/opt/f", "a"},
         [](auto& o) { return o.ffImporter == "/opt/f" && !o.avImporter; }},
        {"--av-importer",
         {"import", "--av-importer=v", "a"},
         [](auto& o) { return o.avImporter == "v" && !o.ffImporter; }},
        {"--bus session",
         {"import", "--bus", "session", "a"},
         [](auto& o) { return o.bus == CommandLine::Bus::Session; }},
        {"--bus private",
         {"import", "--bus=private", "a"},
         [](auto& o) { return o.bus == CommandLine::Bus::Private; }},
        {"--pictures stored",
         {"import", "--pictures", "stored", "a"},
         [](auto& o) { return !o.picturesAsDisplayed; }},
        {"--pictures displayed",
         {"import", "--pictures=stored", "--pictures=displayed", "a"},
         [](auto& o) { return o.picturesAsDisplayed; }},
        {"options among paths",
         {"import", "a", "--rows", "2", "b"},
         [](auto& o) {
             // The 2 belongs to --rows, so it must not turn up among the paths, and a and b keep
             // their order although an option stands between them.
             return o.paths == Args{"a", "b"} && o.storyboardRows == 2;
         }},
        {"-- ends the options",
         {"import", "--", "--rows", "-x"},
         [](auto& o) {
             // After the bare -- even the name of a real option is a path, so the row count stays
             // at its default of 4.
             return o.paths == Args{"--rows", "-x"} && o.storyboardRows == 4;
         }},
        {"- is a path", {"import", "-"}, [](auto& o) { return o.paths == Args{"-"}; }},
        {"--library",
         {"import", "--library", "/c/lib", "a"},
         [](auto& o) { return o.library == "/c/lib" && !o.exportToFolder; }},
        {"--out exports", {"import", "--out", "o", "a"}, [](auto& o) { return o.exportToFolder; }},
        {"--importer given",
         {"import", "--importer", "av", "a"},
         [](auto& o) { return o.importerGiven; }},
        {"--rows in decimal",
         {"import", "--rows", "010", "a"},
         [](auto& o) { return o.storyboardRows == 10; }},
        {"the last of twice counts",
         {"import", "--rows", "0", "--rows", "5", "--bus=system", "--bus=session", "a"},
         [](auto& o) { return o.storyboardRows == 5 && o.bus == CommandLine::Bus::Session; }},
        {"--position exactly",
         {"import", "--position", "0.1", "a"},
         [](auto& o) { return o.thumbnailPosition == static_cast<float>(0.1); }},
        {"requeue",
         {"requeue", "clip", "ABC-1"},
         [](auto& o) {
             // Without --pictures a requeue is not limited to pictures, and the positional
             // arguments land in elements, not in paths as they do for import.
             return o.elements == Args{"clip", "ABC-1"} && !o.picturesOnly;
         }},
        {"requeue --pictures",
         {"requeue", "--pictures", "clip"},
         [](auto& o) {
             // The mode after --pictures is optional for requeue: clip is neither displayed nor
             // stored, so it is kept as an element and the mode stays displayed.
             return o.elements == Args{"clip"} && o.picturesOnly && o.picturesAsDisplayed;
         }},
        {"requeue --pictures stored",
         {"requeue", "--pictures", "stored", "clip", "--library=l"},
         [](auto& o) {
             // Here the word after --pictures is a valid mode, so it is consumed as one and only
             // clip remains as an element.
             return o.elements == Args{"clip"} && o.picturesOnly && !o.picturesAsDisplayed &&
                    o.library == "l";
         }},
        {"requeue --pictures=displayed",
         {"requeue", "--pictures=displayed", "--rows", "2", "clip"},
         [](auto& o) { return o.picturesOnly && o.picturesAsDisplayed && o.storyboardRows == 2; }},
    };
    for (const Case& c : cases) {
        const CommandLine::Result result = CommandLine::parse(c.arguments);
        // The expected action is derived from the first argument, so a row for a command other
        // than import or requeue would need this choice extended.
        const auto expected = c.arguments[0] == "requeue" ? CommandLine::Action::Requeue
                                                          : CommandLine::Action::Import;
        // A failure here leaves the whole test, so the rows after it are not run.
        ASSERT_EQ(result.action, expected) << c.label << ": " << result.message;
        EXPECT_TRUE(c.holds(result.options)) << c.label;
    }
}

TEST(CommandLine, ChangesTakeSeveralElementsOrWhere) {
    using Action = CommandLine::Action;
    struct Case {
        Args arguments;
        Action action;
        Args elements;
        // What these hold depends on the command: name is the keyword, the field or the playlist,
        // and value is the field's new value or the rating, kept as text. Both stay empty where
        // the command has no such argument.
        std::string name, value;
        // Unset means that --where was not given, which is distinct from a predicate that is an
        // empty string.
        std::optional<std::string> where;
    };
    // Commands taking several elements find their fixed arguments by position. For field set the
    // last two are the field and its value, so a, b, Year and an empty string give elements a and
    // b, name Year and an empty value. For keyword the last one is the word, while for playlist
    // the name comes first. With --where the elements are empty and only the fixed arguments
    // remain.
    const std::vector<Case> cases = {
        {{"trash", "a"}, Action::Trash, {"a"}, "", "", {}},
        {{"trash", "a", "b"}, Action::Trash, {"a", "b"}, "", "", {}},
        {{"restore", "--where", "rating == 0"}, Action::Restore, {}, "", "", "rating == 0"},
        {{"keyword", "add", "a", "beach"}, Action::KeywordAdd, {"a"}, "beach", "", {}},
        {{"keyword", "remove", "a", "b", "c", "beach"},
         Action::KeywordRemove,
         {"a", "b", "c"},
         "beach",
         "",
         {}},
        {{"keyword", "add", "--where", "Year > 2016", "new"},
         Action::KeywordAdd,
         {},
         "new",
         "",
         "Year > 2016"},
        {{"field", "set", "a", "Year", "1962"}, Action::FieldSet, {"a"}, "Year", "1962", {}},
        {{"field", "set", "a", "b", "Year", ""}, Action::FieldSet, {"a", "b"}, "Year", "", {}},
        {{"field", "set", "Director", "Varda", "--where", "name BEGINSWITH 'Cleo'"},
         Action::FieldSet,
         {},
         "Director",
         "Varda",
         "name BEGINSWITH 'Cleo'"},
        {{"rating", "a", "b", "5"}, Action::Rating, {"a", "b"}, "", "5", {}},
        {{"rating", "--where", "rating == 0", "0"}, Action::Rating, {}, "", "0", "rating == 0"},
        {{"playlist", "add", "Picks", "a", "b"}, Action::PlaylistAdd, {"a", "b"}, "Picks", "", {}},
        {{"playlist", "remove", "Picks", "--where", "rating < 2"},
         Action::PlaylistRemove,
         {},
         "Picks",
         "",
         "rating < 2"},
        {{"requeue", "--where", "status == 4"}, Action::Requeue, {}, "", "", "status == 4"},
    };
    for (const Case& c : cases) {
        std::string label;
        // The brackets keep empty arguments and those with spaces visible in a failure, as in
        // [field][set][a][b][Year][].
        for (const std::string& argument : c.arguments) label += "[" + argument + "]";
        const CommandLine::Result result = CommandLine::parse(c.arguments);
        ASSERT_EQ(result.action, c.action) << label << ": " << result.message;
        EXPECT_EQ(result.options.elements, c.elements) << label;
        EXPECT_EQ(result.options.name, c.name) << label;
        EXPECT_EQ(result.options.value, c.value) << label;
        EXPECT_EQ(result.options.where, c.where) << label;
    }
}

TEST(CommandLine, HelpWhereverAsked) {
    // Help is recognised as an option, as a command of its own, and after a command that already
    // has its path.
    for (const Args& arguments :
         {Args{"--help"}, Args{"-h"}, Args{"help"}, Args{"import", "a", "--help"}}) {
        EXPECT_EQ(CommandLine::parse(arguments).action, CommandLine::Action::Help)
            << arguments.back();
    }
    for (const char* command : {"import", "list", "playlist", "gallery", "Exit status"})
        EXPECT_NE(CommandLine::usage().find(command), std::string::npos) << command;
    // The ranges, choices and defaults, in the whole usage and in the command's own help.
    const std::string importHelp = CommandLine::parse({"import", "--help"}).message;
    // Both texts must carry the same facts, so the general usage cannot drift from the help of
    // import without failing here.
    for (const std::string& help : {CommandLine::usage(), importHelp}) {
        // Each fragment pairs a range or a set of choices with its default, such as 1 to 100 with
        // 4 for the rows. The range 1 to 8 stands without one, because that default is computed by
        // a function.
        for (const char* shown :
             {"[0 - 1]=0.5", "[1 - 100]=4", "[1 - 100]=5", "[1 - 4]=2", "[1 - 8]",
              "{displayed,stored}=displayed", "{av,ff}=av", "{private,session}=private"})
            EXPECT_NE(help.find(shown), std::string::npos) << shown << " in:\n" << help;
    }
    // A bare requeue is a usage error for lack of elements, yet with -h it still returns its help.
    // The square brackets show the mode as optional.
    EXPECT_NE(CommandLine::parse({"requeue", "-h"}).message.find("[MODE:{displayed,stored}]"),
              std::string::npos);
    // Help also works one level down, on a subcommand, and describes that subcommand's own
    // options.
    const CommandLine::Result help = CommandLine::parse({"playlist", "create", "--help"});
    EXPECT_EQ(help.action, CommandLine::Action::Help);
    EXPECT_NE(help.message.find("--where"), std::string::npos) << help.message;
    // The exit statuses are the program's, told once: not in every command's help.
    for (const Args& arguments :
         {Args{"list", "--help"}, Args{"playlist", "create", "--help"}, Args{"import", "--help"}}) {
        const std::string text = CommandLine::parse(arguments).message;
        EXPECT_EQ(text.find("Exit status"), std::string::npos) << arguments.front() << text;
    }
    // The version is reported through the same action as help, so the text to show is in message
    // in both cases.
    const CommandLine::Result version = CommandLine::parse({"--version"});
    EXPECT_EQ(version.action, CommandLine::Action::Help);
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // test for a prefix.
    EXPECT_EQ(version.message.rfind("reelkeep ", 0), 0u) << version.message;
    EXPECT_EQ(version.message.back(), '\n');
}

TEST(CommandLine, BadInputIsAUsageErrorThatSaysWhat) {
    struct Case {
        Args arguments;
        const char* mentioned;  // the message names the option or the problem
    };
    // The numeric rows sit just outside the limits that the earlier table accepts: 0 and 101 for
    // --rows, 0 and 5 for --size, 9 for --max-ops. The nan row matters because NaN compares false
    // with everything, so a check for below 0 or above 1 would let it through. Choices are words
    // only, so 1 for --importer and 0 for --pictures are refused.
    const std::vector<Case> cases = {
        {{}, "no command"},
        {{"frobnicate", "a"}, "frobnicate"},
        {{"export"}, "--out"},
        {{"list", "--where"}, "--where"},
        {{"rename", "clip"}, "name"},
        {{"playlist"}, "subcommand"},
        {{"import"}, "at least one"},
        {{"import", ""}, "empty path"},
        {{"import", "--frobnicate", "a"}, "--frobnicate"},
        {{"import", "-x", "a"}, "-x"},
        {{"import", "a", "--rows"}, "--rows"},
        {{"import", "--rows", "0", "a"}, "--rows"},
        {{"import", "--rows", "101", "a"}, "101"},
        {{"import", "--rows", "4x", "a"}, "4x"},
        {{"import", "--rows", " 4", "a"}, "--rows"},
        {{"import", "--columns", "-1", "a"}, "--columns"},
        {{"import", "--columns", "abc", "a"}, "abc"},
        {{"import", "--size", "0", "a"}, "--size"},
        {{"import", "--size", "5", "a"}, "--size"},
        {{"import", "--size", "2.0", "a"}, "--size"},
        {{"import", "--max-ops", "0", "a"}, "--max-ops"},
        {{"import", "--max-ops", "9", "a"}, "--max-ops"},
        {{"import", "--position", "-0.1", "a"}, "--position"},
        {{"import", "--position", "1.01", "a"}, "--position"},
        {{"import", "--position", "nan", "a"}, "nan"},
        {{"import", "--position", "inf", "a"}, "--position"},
        {{"import", "--position=", "a"}, "--position"},
        {{"import", "--position", "0.5s", "a"}, "0.5s"},
        {{"import", "--bus", "system", "a"}, "system"},
        {{"import", "--importer", "/usr/bin/reelkeep-importer-ff", "a"}, "'av' or 'ff'"},
        {{"import", "--av-importer=", "a"}, "--av-importer"},
        {{"import", "--pictures", "rotated", "a"}, "rotated"},
        {{"import", "a", "--pictures"}, "--pictures"},
        {{"import", "--out=", "a"}, "--out"},
        {{"import", "--ffmpeg=", "a"}, "--ffmpeg"},
        {{"import", "--library=", "a"}, "--library"},
        {{"import", "--rows", "0x10", "a"}, "0x10"},
        {{"import", "--importer", "1", "a"}, "--importer"},
        {{"import", "--pictures", "0", "a"}, "--pictures"},
        {{"requeue", "--size", "9", "clip"}, "--size"},
        {{"requeue"}, "needs ELEMENT... or --where PREDICATE"},
        {{"requeue", "a", "--where", "rating > 3"}, "not both"},
        {{"keyword", "add", "beach"}, "needs ELEMENT... WORD or --where PREDICATE WORD"},
        {{"field", "set", "a", "Year"}, "needs ELEMENT... FIELD VALUE"},
        {{"trash", "a", "--where", "rating > 3"}, "not both"},
        {{"trash"}, "trash needs ELEMENT..."},
        {{"rating", "a", "6"}, "0 to 5"},
        {{"rating", "a"}, "rating needs ELEMENT... N"},
        {{"list", "--sort", "colour"}, "--sort"},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const std::string& argument : c.arguments) label += "[" + argument + "]";
        const CommandLine::Result result = CommandLine::parse(c.arguments);
        // EXPECT lets the loop go on, so one run reports every row that fails.
        EXPECT_EQ(result.action, CommandLine::Action::UsageError) << label;
        EXPECT_NE(result.message.find(c.mentioned), std::string::npos)
            << label << ": " << result.message;
    }
}

// The refusals of values in this program's own words, as they have always read.
TEST(CommandLine, RefusedValuesReadAsTheyAlwaysHave) {
    // Refused values are quoted exactly as typed, including the leading space in ' 4', and the
    // choices are case-sensitive, so FF is not ff. An empty argument after --ffprobe is told that
    // a path is needed, while --ffmpeg= with nothing after the sign is told that a value is
    // needed.
    const std::vector<std::pair<Args, std::string>> cases = {
        {{"import", "--rows", "101", "a"}, "--rows takes a whole number from 1 to 100, not '101'"},
        {{"import", "--columns", " 4", "a"},
         "--columns takes a whole number from 1 to 100, not ' 4'"},
        {{"requeue", "--max-ops", "9", "c"}, "--max-ops takes a whole number from 1 to 8, not '9'"},
        {{"import", "--size", "2.0", "a"}, "--size takes a whole number from 1 to 4, not '2.0'"},
        {{"import", "--position", "nan", "a"}, "--position takes a number from 0 to 1, not 'nan'"},
        {{"import", "--importer", "FF", "a"}, "--importer takes 'av' or 'ff', not 'FF'"},
        {{"import", "--pictures", "true", "a"},
         "--pictures takes 'displayed' or 'stored', not 'true'"},
        {{"import", "--bus", "system", "a"}, "--bus takes 'private' or 'session', not 'system'"},
        {{"import", "--ffprobe", "", "a"}, "--ffprobe needs a path"},
        {{"import", "--out", "", "a"}, "--out needs a folder"},
        {{"gallery", "--out", ""}, "--out needs a folder"},
        {{"import", "--ffmpeg=", "a"}, "--ffmpeg needs a value"},
    };
    for (const auto& [arguments, message] : cases) {
        const CommandLine::Result result = CommandLine::parse(arguments);
        // The expected message doubles as the label that identifies the failing row.
        EXPECT_EQ(result.action, CommandLine::Action::UsageError) << message;
        // The comparison is for the whole text, so an added prefix, usage hint or final newline
        // would fail here.
        EXPECT_EQ(result.message, message);
    }
}

}  // namespace
}  // namespace reelkeep
