// CommandLine: what the user asked `reelkeep` to do, read from its arguments, and the usage text.
//
// parse() only reads the arguments; it neither looks at the file system nor prints. Bad input
// gives Action::UsageError with a message that names the option and the value.
//
// Threads: stateless; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace reelkeep {

class CommandLine {
  public:
    // Import: files into the catalogue. Requeue: named elements of the catalogue made again.
    enum class Action { Help, Import, Requeue, UsageError };
    // Which D-Bus bus the run uses: a private one of its own, or the user's session bus.
    enum class Bus { Private, Session };
    // Which importer reads the files first: the AV importer (in its own process through
    // libav*, handing what it cannot read to the FF importer), or only the FF importer.
    enum class Importer { AV, FF };

    struct Options {
        std::vector<std::string> paths;  // import: files and folders, in the order given;
                                         // requeue: the elements named
        // The catalogue file; Catalogue::defaultPath() when not given.
        std::optional<std::string> library;
        // Whether --out was given: the run then exports the catalogue into outputFolder.
        bool exportToFolder = false;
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
        bool importerGiven = false;  // --importer was given
        // requeue --pictures: only the thumbnail and the storyboard are made again.
        bool picturesOnly = false;
        std::optional<std::string> ffImporter;  // the programs; default: beside reelkeep
        std::optional<std::string> avImporter;
        Bus bus = Bus::Private;
    };

    struct Result {
        Action action = Action::UsageError;
        Options options;
        std::string message;  // for Action::UsageError
    };

    // Reads the arguments after the program name.
    static Result parse(const std::vector<std::string>& arguments);

    // The machine's processor count, at least 1 and at most 8.
    static int defaultMaximumOperations();

    // The text that `reelkeep --help` prints.
    static std::string usage();
};

}  // namespace reelkeep
