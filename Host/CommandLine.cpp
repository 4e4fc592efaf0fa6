/*
 * Turns the argument list into a Result: a command with its options and paths, a request for help,
 * or a usage error with its message. parse goes through the arguments once from left to right,
 * finds each option's value and hands both to applyOption, which checks the value and stores it.
 * The first bad argument ends the walk, and as usageError builds a fresh Result, no half-read
 * options come back with an error. Only the text is judged here, not whether a path or program
 * exists.
 */
#include "Host/CommandLine.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <thread>

namespace reelkeep {

namespace {

// The ranges that the importers and the storyboard layout accept.
constexpr int kMaximumGridCells = 100;
// Sizes are numbered from 1, and usage() tells the cell size behind each number, so a change here
// needs one in that text too.
constexpr int kLargestStoryboardSize = 4;
// Bounds both --max-ops and the default taken from the processor count, so the default is a value
// that the option itself would accept.
constexpr int kMostOperations = 8;

// from_chars takes neither leading spaces nor a plus sign, and reports a number too large for int
// as an error.
std::optional<int> integerIn(const std::string& text, int lowest, int highest) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up: '12' passes, while '12x' stops at the x and is refused.
    // Empty text fails through the error code.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (value < lowest || value > highest) return std::nullopt;
    return value;
}

std::optional<double> fractionIn(const std::string& text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return {};
    // from_chars also reads 'nan' and 'inf'. NaN would slip through both comparisons, as each is
    // false for it, so isfinite has to catch it. Both ends of the range are allowed.
    if (!std::isfinite(value) || value < 0 || value > 1) return std::nullopt;
    return value;
}

CommandLine::Result usageError(std::string message) {
    CommandLine::Result result;
    result.action = CommandLine::Action::UsageError;
    result.message = std::move(message);
    return result;
}

// Reads one option's value into options; an error message when the value is bad.
std::optional<std::string> applyOption(const std::string& name, const std::string& value,
                                       CommandLine::Options& options) {
    // The field is written only after the check, so a refused value leaves it as it was. For
    // --rows 0 the message reads: --rows takes a whole number from 1 to 100, not '0'.
    auto integer = [&](int& field, int lowest, int highest) -> std::optional<std::string> {
        const auto parsed = integerIn(value, lowest, highest);
        if (!parsed)
            return name + " takes a whole number from " + std::to_string(lowest) + " to " +
                   std::to_string(highest) + ", not '" + value + "'";
        field = *parsed;
        return std::nullopt;
    };
    // The optional stays unset unless the option is given, which keeps 'not given' apart from a
    // path. An empty value is an error and not a way back to the default.
    auto path = [&](std::optional<std::string>& field) -> std::optional<std::string> {
        if (value.empty()) return name + " needs a path";
        field = value;
        return std::nullopt;
    };
    if (name == "--out") {
        if (value.empty()) return std::string("--out needs a folder");
        options.outputFolder = value;
        // The folder and the wish to export are set together; there is no separate option for the
        // second.
        options.exportToFolder = true;
    } else if (name == "--library") {
        if (value.empty()) return std::string("--library needs a file");
        options.library = value;
    } else if (name == "--position") {
        const auto parsed = fractionIn(value);
        if (!parsed) return "--position takes a number from 0 to 1, not '" + value + "'";
        // Narrowed only after the range check. Rounding to float cannot leave the range, as 0 and
        // 1 are exact in both types.
        options.thumbnailPosition = static_cast<float>(*parsed);
    } else if (name == "--rows") {
        return integer(options.storyboardRows, 1, kMaximumGridCells);
    } else if (name == "--columns") {
        return integer(options.storyboardColumns, 1, kMaximumGridCells);
    } else if (name == "--size") {
        return integer(options.storyboardSize, 1, kLargestStoryboardSize);
    } else if (name == "--max-ops") {
        return integer(options.maximumOperations, 1, kMostOperations);
    } else if (name == "--ffmpeg") {
        return path(options.ffmpeg);
    } else if (name == "--ffprobe") {
        return path(options.ffprobe);
    } else if (name == "--importer") {
        // Records that the option was used at all, so that an explicit 'av' can be told from the
        // default.
        options.importerGiven = true;
        if (value == "av") {
            options.importer = CommandLine::Importer::AV;
        } else if (value == "ff") {
            options.importer = CommandLine::Importer::FF;
        } else {
            return "--importer takes 'av' or 'ff', not '" + value + "'";
        }
    } else if (name == "--ff-importer") {
        return path(options.ffImporter);
    } else if (name == "--av-importer") {
        return path(options.avImporter);
    } else if (name == "--pictures") {
        if (value == "displayed") {
            options.picturesAsDisplayed = true;
        } else if (value == "stored") {
            options.picturesAsDisplayed = false;
        } else {
            return "--pictures takes 'displayed' or 'stored', not '" + value + "'";
        }
    } else if (name == "--bus") {
        if (value == "private") {
            options.bus = CommandLine::Bus::Private;
        } else if (value == "session") {
            options.bus = CommandLine::Bus::Session;
        } else {
            return "--bus takes 'private' or 'session', not '" + value + "'";
        }
    }
    // A name that no branch knows also ends here, without an error. parse therefore asks
    // takesValue first.
    return std::nullopt;
}

// This list and the branches of applyOption must name the same options. One missing here is
// refused as unknown even if applyOption handles it; one that is only here would swallow its value
// and change nothing.
bool takesValue(const std::string& name) {
    static const char* const kValueOptions[] = {
        "--out",         "--position", "--rows",     "--columns",  "--size",
        "--max-ops",     "--ffmpeg",   "--ffprobe",  "--importer", "--ff-importer",
        "--av-importer", "--bus",      "--pictures", "--library"};
    return std::find(std::begin(kValueOptions), std::end(kValueOptions), name) !=
           std::end(kValueOptions);
}

}  // namespace

int CommandLine::defaultMaximumOperations() {
    const unsigned processors = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the number is not known, which the clamp raises to 1;
    // 6 processors give 6, and 16 give 8.
    return std::clamp(static_cast<int>(processors), 1, kMostOperations);
}

CommandLine::Result CommandLine::parse(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return usageError("no command given");
    // The list starts with the command, without the program's name. The bare word help is
    // understood only in this place: in 'import help' it is a path.
    const std::string& command = arguments[0];
    if (command == "--help" || command == "-h" || command == "help") {
        Result result;
        result.action = Action::Help;
        return result;
    }
    if (command != "import" && command != "requeue")
        return usageError("unknown command '" + command + "'");
    const bool requeue = command == "requeue";

    Result result;
    result.action = requeue ? Action::Requeue : Action::Import;
    // Set at run time because it depends on the machine; a --max-ops further on overwrites it. An
    // option given twice keeps its last value in the same way.
    result.options.maximumOperations = defaultMaximumOperations();
    bool optionsEnded = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // A lone '-' counts as a path. An empty argument does too for now, which also keeps
        // argument[0] from being read on an empty string; the check after the loop refuses it.
        if (optionsEnded || argument == "-" || argument.empty() || argument[0] != '-') {
            result.options.paths.push_back(argument);
            continue;
        }
        if (argument == "--") {
            // From here on everything is a path, also names that begin with a dash: 'import --
            // --rows' has the one path '--rows', and a second '--' would be a path as well.
            optionsEnded = true;
            continue;
        }
        // Help drops what was read before it, but only if the walk gets this far: in 'import
        // --rows 0 --help' the bad row count is reported instead.
        if (argument == "--help" || argument == "-h") {
            Result help;
            help.action = Action::Help;
            return help;
        }
        const std::size_t equals = argument.find('=');
        // Splits at the first equals sign only, so '--out=a=b' is the option --out with the value
        // 'a=b'. Without one, equals is npos and substr returns the whole argument.
        const std::string name = argument.substr(0, equals);
        // requeue --pictures [MODE]: pictures only, in the mode when one follows.
        if (requeue && name == "--pictures") {
            // Handled before the general case because the value is optional here. For import,
            // --pictures goes on to the code below and must have one.
            result.options.picturesOnly = true;
            std::string mode;
            if (equals != std::string::npos) {
                mode = argument.substr(equals + 1);
            } else if (i + 1 < arguments.size() &&
                       (arguments[i + 1] == "displayed" || arguments[i + 1] == "stored")) {
                // The next argument is taken only if it is exactly one of the two modes: in
                // 'requeue --pictures clip.mp4' the file name stays an element. An element that is
                // itself called 'stored' can be given after '--'.
                mode = arguments[++i];
            }
            // No mode, or an empty one as in '--pictures=', leaves picturesAsDisplayed at its
            // default. Any other word after the equals sign gets the error message of applyOption.
            if (!mode.empty())
                if (auto error = applyOption(name, mode, result.options)) return usageError(*error);
            continue;
        }
        if (!takesValue(name)) return usageError("unknown option '" + name + "'");
        std::string value;
        if (equals != std::string::npos) {
            value = argument.substr(equals + 1);
        } else if (i + 1 < arguments.size()) {
            // The next argument is taken whatever it looks like: '--position -1' reaches the range
            // check as -1, and '--out --help' names a folder called '--help'.
            value = arguments[++i];
        } else {
            return usageError(name + " needs a value");
        }
        if (auto error = applyOption(name, value, result.options)) return usageError(*error);
    }
    // Checked after the loop, since paths and options may come in any order.
    if (result.options.paths.empty())
        return usageError(requeue ? "requeue needs at least one element"
                                  : "import needs at least one file or folder");
    // One empty path refuses the whole command, even when the others are good. An unset shell
    // variable in quotes arrives like this.
    if (std::find(result.options.paths.begin(), result.options.paths.end(), "") !=
        result.options.paths.end())
        return usageError("an empty path was given");
    return result;
}

std::string CommandLine::usage() {
    // Ranges, defaults and cell sizes are written out by hand in this text and not taken from the
    // constants above, so both must be changed together. The waiting time near the end also rests
    // on the default grid: 4 x 5 is 20 cells, which at 60 s each is 20 of the 22 minutes named.
    return "Usage: reelkeep import [OPTIONS] PATH...\n"
           "       reelkeep requeue [--pictures [MODE]] [OPTIONS] ELEMENT...\n"
           "       reelkeep --help\n"
           "\n"
           "import reads every video file given into the catalogue: its facts, a thumbnail and\n"
           "a storyboard (a grid of frames taken at even steps). Folders are searched\n"
           "recursively for video files by extension (mp4, m4v, mov, mkv, webm, avi, wmv, flv,\n"
           "mpg, mpeg, ts, m2ts, mts, 3gp, ogv, mxf, dv and the like); hidden entries and\n"
           "symbolic links to folders are skipped. Files named directly are always taken; a\n"
           "symbolic link stands for the file it leads to. Files the catalogue holds already\n"
           "(also moved or renamed ones) are skipped, and what an earlier run left unfinished\n"
           "is read now. The catalogue is saved after every result, so a run that is stopped\n"
           "loses nothing that arrived.\n"
           "\n"
           "requeue reads elements of the catalogue again, ELEMENT being an identifier or the\n"
           "file name (with or without extension) of one element; with --pictures only the\n"
           "thumbnail and the storyboard are made again (say after a change of --pictures or of\n"
           "the grid), with MODE (displayed or stored) as --pictures MODE of import.\n"
           "\n"
           "Options:\n"
           "  --library FILE    the catalogue (default $XDG_DATA_HOME/reelkeep/library.reelkeep,\n"
           "                    made if missing); the importers' messages go to FILE.log\n"
           "  --out FOLDER      afterwards, export the catalogue into FOLDER (made if missing):\n"
           "                    NAME.thumbnail.jpg, NAME.storyboard.jpg and index.json\n"
           "  --position X      where the thumbnail is taken, a fraction of the running time\n"
           "                    from 0 to 1 (default 0.5)\n"
           "  --rows N          storyboard rows, 1 to 100 (default 4)\n"
           "  --columns N       storyboard columns, 1 to 100 (default 5)\n"
           "  --size N          storyboard cell size: 1 = 128x72, 2 = 160x90, 3 = 192x108,\n"
           "                    4 = 224x126 (default 2)\n"
           "  --max-ops N       how many files the importer works on at once, 1 to 8\n"
           "                    (default: the number of processors, at most 8)\n"
           "  --pictures MODE   displayed: pictures as a player shows them, phone videos\n"
           "                    turned upright and anamorphic ones at their display aspect\n"
           "                    (the default); stored: the frames as the file stores them,\n"
           "                    neither turned nor stretched\n"
           "  --ffmpeg PATH     the ffmpeg program (default: ffmpeg found on PATH)\n"
           "  --ffprobe PATH    the ffprobe program (default: ffprobe found on PATH)\n"
           "  --importer av     read new files in-process through libav* with the AV importer,\n"
           "                    which hands what it cannot read to the FF importer (the\n"
           "                    default)\n"
           "  --importer ff     read new and requeued files with the FF importer, which runs\n"
           "                    ffprobe and ffmpeg (a file goes on to the importer that read\n"
           "                    it first)\n"
           "  --ff-importer PATH  the FF importer program (default: reelkeep-importer-ff\n"
           "                    beside reelkeep)\n"
           "  --av-importer PATH  the AV importer program (default: reelkeep-importer-av\n"
           "                    beside reelkeep)\n"
           "  --bus private     run on a private D-Bus bus of this run's own (the default)\n"
           "  --bus session     run on the user's session bus, using the importers already\n"
           "                    running there (those that do not run are started); refused\n"
           "                    while another Reelkeep host runs there\n"
           "  -h, --help        show this text\n"
           "\n"
           "Progress is shown on standard error: one updating line on a terminal, with an\n"
           "estimate of the time left, otherwise a line per finished file. An importer that\n"
           "ends during a run is started again; a file that brings the AV importer down twice\n"
           "is read by the FF importer. The run gives up when the importers answer nothing\n"
           "for longer than the slowest step may take (a storyboard: one ffmpeg run of up to\n"
           "60 s per cell, so 22 minutes for 4 x 5).\n"
           "\n"
           "Exit status: 0 when every file was processed, also when some could not be read\n"
           "(they are kept among the unreadable files and counted in the summary); 1 when the\n"
           "run failed or was interrupted (a full disk, a tool); 2 for a usage error; 3 for a\n"
           "path or element that is not there; 4 for a name that names several elements; 5\n"
           "when another run holds the catalogue; 6 for a damaged, foreign or newer catalogue.\n";
}

}  // namespace reelkeep
