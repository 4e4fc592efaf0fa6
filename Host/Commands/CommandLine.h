// CommandLine: what the user asked `reelkeep` to do, read from its arguments (with CLI11: one
// subcommand each, with its own help), and the usage text.
//
// The ranges and choices of the options are CLI11's checks, which the help shows as they stand
// (`--rows N:INT in [1 - 100]=4`, `--bus BUS:{private,session}=private`); a value they refuse
// gives this program's own message. The tools' paths are only read here: whether a program is
// there is found out when the run starts.
//
// parse() only reads the arguments; it neither looks at the file system nor prints. Bad input
// gives Action::UsageError with a message that names the option and the value; --help (or
// `help`) gives Action::Help with the help text of the command it follows, --version gives it
// with the version line.
//
// Threads: stateless; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace reelkeep {

class CommandLine {
  public:
    enum class Action {
        Help,
        UsageError,
        Import,
        Requeue,
        List,
        Show,
        Rename,
        Trash,
        Restore,
        EmptyTrash,
        Playlists,
        PlaylistCreate,
        PlaylistAdd,
        PlaylistRemove,
        PlaylistDelete,
        PlaylistRepair,
        Keywords,
        KeywordAdd,
        KeywordRemove,
        Fields,
        FieldSet,
        Rating,
        FieldRemove,
        FieldRestore,
        Export,
        Gallery,
        // The build's `reelkeep __generate bash|zsh|fish|man` (Options::name): a shell's
        // completion script or the manual page, on standard output.
        Generate,
    };
    // Which D-Bus bus the run uses: a private one of its own, or the user's session bus.
    enum class Bus { Private, Session };
    // Which importer reads the files first: the AV importer (in its own process through
    // libav*, handing what it cannot read to the FF importer), or only the FF importer.
    enum class Importer { AV, FF };

    struct Options {
        std::vector<std::string> paths;  // files and folders, in the order given
        std::string outputFolder = "reelkeep-out";
        float thumbnailPosition = 0.5f;  // fraction of the running time, 0 to 1
        int storyboardRows = 4;          // 1 to 100
        int storyboardColumns = 5;       // 1 to 100
        int storyboardSize = 2;          // cell size code, 1 to 4
        int maximumOperations = 1;       // 1 to 8; defaultMaximumOperations() unless given
        // Pictures as a player shows them (--pictures displayed), or the stored frame
        // (--pictures stored).
        bool picturesAsDisplayed = true;
        std::optional<std::string> ffmpeg;
        std::optional<std::string> ffprobe;
        Importer importer = Importer::AV;
        bool importerGiven = false;             // --importer was given
        std::optional<std::string> ffImporter;  // the programs; default: beside reelkeep
        std::optional<std::string> avImporter;
        Bus bus = Bus::Private;

        // The catalogue file (--library); Catalogue::defaultPath() when not given.
        std::optional<std::string> library;
        // A command that changes the catalogue waits for the run that holds it; with
        // --no-wait it is refused when the holder has not finished within a few seconds.
        bool wait = true;
        // Listings as JSON (--json).
        bool json = false;
        // list --sort KEY (one of ElementTable::sortKeys()), --reverse, --show COLUMNS.
        std::string sort = "name";
        bool reverse = false;
        std::optional<std::string> columns;
        // list --playlist NAME, list --where and playlist create --where PREDICATE.
        std::optional<std::string> playlist;
        std::optional<std::string> where;
        // The NAME of rename, playlist, keyword and field commands; the WORD of keyword add and
        // remove; the FIELD of field commands.
        std::string name;
        // The VALUE of field set; the N of rating.
        std::string value;
        // The ELEMENTs named, in order (none when --where chooses them).
        std::vector<std::string> elements;
        // empty-trash --files: the video files go to the user's trash too.
        bool trashFiles = false;
        // import --out: the run ends with an export of the catalogue into outputFolder.
        bool exportToFolder = false;
        // requeue --pictures: only the thumbnail and the storyboard are made again.
        bool picturesOnly = false;
    };

    struct Result {
        Action action = Action::UsageError;
        Options options;
        std::string message;  // the problem for UsageError, the help text for Help
    };

    // Reads the arguments after the program name.
    static Result parse(const std::vector<std::string>& arguments);

    // The machine's processor count, at least 1 and at most 8.
    static int defaultMaximumOperations();

    // What the command line takes, as its own parser describes it: for the shell completions
    // and the manual page, which are made from it so that they cannot fall behind.
    struct OptionText {
        std::vector<std::string> names;  // "--rows", "-h"
        std::string value;               // what it takes ("N"); empty for a flag
        std::string help;
        // What the shell offers for its value: one of words, a file, a folder, or nothing.
        enum class Completes { Nothing, Words, File, Folder } completes = Completes::Nothing;
        std::vector<std::string> words;
    };
    struct CommandText {
        std::string name;  // "" for reelkeep itself; "create" under "playlist"
        std::string help;
        std::string arguments;  // what follows its options ("ELEMENT... WORD"), if anything
        bool argumentsAreFiles = false;
        std::vector<OptionText> options;
        std::vector<CommandText> commands;
    };
    static CommandText description();
    // The program's own words beside the commands: what it is, and its exit statuses.
    static std::string about();
    static std::string exitStatuses();
    // "reelkeep 0.1", as --version tells it.
    static std::string version();

    // The text that `reelkeep --help` prints: every command with its options.
    static std::string usage();
};

}  // namespace reelkeep
