/*
 * Turns the argument list into a Result: an action with its options, or a message for help and
 * errors. CommandLine::parse deals with a few first words itself and then hands the rest to
 * Parser, which declares the whole command tree to CLI11 and binds the options to the caller's
 * Options and to members of its own. Parsing fills these, a callback records the chosen action,
 * and the steps after it split free words into elements and trailing words, check the combinations
 * that CLI11 is not told of, and copy the options out. The same tree, built without parsing
 * anything, yields the usage text and the description of the commands, so a command or option
 * declared once shows up in all three.
 */
#include "Host/Commands/CommandLine.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <thread>
#include <tuple>
#include <utility>

#include <CLI/CLI.hpp>

#include "Host/Commands/ElementTable.h"
#include "Platform/Foundation/ProcessInfo.h"

namespace reelkeep {

namespace {

// The ranges that the importers and the storyboard layout accept.
constexpr int kMaximumGridCells = 100;
// Bounds --size, whose help names these four cell sizes by number; a fifth size needs both
// changed.
constexpr int kLargestStoryboardSize = 4;
// Bounds --max-ops and also the default worked out from the processors, so the default lies within
// the range the option accepts.
constexpr int kMostOperations = 8;

// The words an option of choices takes, and what each stands for.
template <typename T>
using Choices = std::vector<std::pair<std::string, T>>;
// The words serve the check, the error message and the default shown in help, in this order. The
// completion words in describe() are written out separately and have to be kept in step.
const Choices<CommandLine::Importer> kImporters = {{"av", CommandLine::Importer::AV},
                                                   {"ff", CommandLine::Importer::FF}};
// The value is what Options::picturesAsDisplayed takes; requeue searches this table itself,
// because its MODE may be absent.
const Choices<bool> kPictureModes = {{"displayed", true}, {"stored", false}};
// Bound to --bus through choice(), which also looks up here the word for the default value.
const Choices<CommandLine::Bus> kBuses = {{"private", CommandLine::Bus::Private},
                                          {"session", CommandLine::Bus::Session}};

// A bad value of an option, in this program's words ("--rows takes a whole number from 1 to 100,
// not '0'"). CLI11 puts the option's name before the message of its own validation errors; this
// one comes out of the parse as it stands.
class OptionValueError : public CLI::ParseError {
  public:
    // Derives from ParseError and not from ValidationError: CLI11 catches the latter around a
    // validator and rewraps its text, while this one passes through to the ParseError handler in
    // Parser::parse.
    explicit OptionValueError(std::string message)
        : CLI::ParseError("OptionValueError", std::move(message), CLI::ExitCodes::ValidationError) {
    }
};

// CLI11's check of a value (a range, a set of words, a transformer), which the help shows as it
// describes itself, failing with OptionValueError: failure gives the message for the value.
// read, when given, first takes the text as this program always has and rewrites it so that
// CLI11 reads the same value (CLI11 alone would take " 4", "010" as octal, "0x10" and "nan").
CLI::Validator inOwnWords(CLI::Validator check,
                          std::function<std::string(const std::string&)> failure,
                          bool (*read)(std::string&) = nullptr) {
    // Taken before check is moved into the lambda below; afterwards check no longer has a
    // description to give.
    std::string description = check.get_description();
    CLI::Validator validator(
        [check = std::move(check), failure = std::move(failure), read](std::string& value) {
            // Kept because read and check may both rewrite value. For --rows 0200 the range check
            // sees "200", yet the message quotes '0200' as it was typed.
            const std::string given = value;
            bool good = read == nullptr || read(value);
            if (good) {
                try {
                    // A CLI11 check answers with an empty string when the value is good. Its own
                    // message is dropped, since failure words the error; value is passed by
                    // reference, so that a transformer can replace a word with what it stands for.
                    good = check(value).empty();
                } catch (const CLI::ValidationError&) {
                    good = false;
                }
            }
            // Throwing, instead of returning a message, is what keeps CLI11 from putting its own
            // prefix before the text.
            if (!good) throw OptionValueError(failure(given));
            return std::string();
        },
        std::move(description));
    // Only the value that counts: of an option given twice, the last (the earlier ones are
    // dropped unread, as they always were).
    validator.application_index(0);
    // The returned validator owns copies of the check and the message function, so it may outlive
    // everything it was built from.
    return validator;
}

// A whole number in plain decimal, written back as std::to_string writes it.
bool readWholeNumber(std::string& text) {
    // from_chars takes no leading blank or plus sign and no base prefix: "0x10" stops after the 0,
    // so end falls short of the text and it is refused. "010" is read as 10 and written back as
    // "10". A number too large for int sets error. A negative number passes here and is left to
    // the range check.
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return false;
    text = std::to_string(value);
    return true;
}

// A finite decimal number, written back exactly (as a hexadecimal floating-point constant).
bool readFraction(std::string& text) {
    // The number has to use up the whole text, so "0.5s" is refused, as is an empty one.
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return false;
    // from_chars accepts "inf" and "nan" as numbers, so they are turned away here, before the
    // range check.
    if (!std::isfinite(value)) return false;
    // The hexadecimal form loses no bits, so CLI11 reads back the same double: 0.5 becomes
    // "0x1p-1". The buffer is far larger than any finite double needs in this form.
    char exact[64];
    std::snprintf(exact, sizeof exact, "%a", value);
    text = exact;
    return true;
}

// Both ends belong to the range. The lambda captures by value, because it runs during the parse,
// long after name, lowest and highest are gone. Attach the result with transform(), not check(),
// or the rewritten number does not reach the option.
CLI::Validator wholeNumberIn(const std::string& name, int lowest, int highest) {
    return inOwnWords(
        CLI::Range(lowest, highest),
        [=](const std::string& value) {
            return name + " takes a whole number from " + std::to_string(lowest) + " to " +
                   std::to_string(highest) + ", not '" + value + "'";
        },
        readWholeNumber);
}

// Both 0 and 1 are accepted. As with wholeNumberIn, the rewritten text only takes effect through
// transform().
CLI::Validator fractionOfOne(const std::string& name) {
    return inOwnWords(
        CLI::Range(0.0, 1.0),
        [=](const std::string& value) {
            return name + " takes a number from 0 to 1, not '" + value + "'";
        },
        readFraction);
}

// One of the words of choices, turned into what it stands for; the help lists the words.
template <typename T>
CLI::Validator oneOf(const std::string& name, const Choices<T>& choices) {
    // Builds the list for the error message: two choices give 'av' or 'ff', three would give 'a',
    // 'b' or 'c'.
    std::string words;
    for (std::size_t i = 0; i < choices.size(); ++i) {
        if (i > 0) words += i + 1 == choices.size() ? " or " : ", ";
        words += "'" + choices[i].first + "'";
    }
    // IsMember refuses what the transformer alone would let through: the values themselves.
    CLI::Validator check = CLI::IsMember(choices) & CLI::CheckedTransformer(choices);
    // Without this the combined check would describe itself by both of its parts, and the help
    // would list the choices twice.
    check.description(CLI::IsMember(choices).get_description());
    // words and name are copied into the lambda, and no read function is passed: a word has to
    // match as it was typed.
    return inOwnWords(std::move(check), [=](const std::string& value) {
        return name + " takes " + words + ", not '" + value + "'";
    });
}

// The orders of list --sort.
Choices<std::string> sortChoices() {
    // Each key stands for itself, so the option ends up holding the word. That is why --sort can
    // use check(), which discards rewrites, where the other choices need transform().
    Choices<std::string> choices;
    for (const auto& key : ElementTable::sortKeys()) choices.push_back({key, key});
    return choices;
}

// Anything but empty.
CLI::Validator nonEmpty(const std::string& name, const std::string& what) {
    // The word "empty" only signals failure and is not shown, as inOwnWords replaces it with the
    // message below. The blank description adds nothing to the option's help.
    return inOwnWords(CLI::Validator(
                          [](const std::string& value) {
                              return value.empty() ? std::string("empty") : std::string();
                          },
                          ""),
                      [=](const std::string&) { return name + " needs " + what; });
}

// For errors found outside Parser. The options in the result stay at their defaults, so a caller
// has only the action and the message to go by.
CommandLine::Result usageError(std::string message) {
    CommandLine::Result result;
    result.action = CommandLine::Action::UsageError;
    result.message = std::move(message);
    return result;
}

// The word of choices that stands for value.
template <typename T>
std::string wordOf(const Choices<T>& choices, T value) {
    // The reverse of oneOf's lookup, used to show a default in help: true in kPictureModes gives
    // "displayed". If two words stood for the same value, the first would be shown.
    for (const auto& [word, meaning] : choices)
        if (meaning == value) return word;
    // A value missing from the table gives an empty word, so the help would then show no default;
    // each value a default can take needs its entry.
    return {};
}

// Used both as the footer of the program's help and by CommandLine::exitStatuses(), so the two
// cannot differ.
constexpr const char* kExitStatuses =
    "Exit status: 0 success (an import also when some files could not be read: they are marked\n"
    "\"error\": true and counted in the summary); 1 the run failed or was interrupted; 2 a usage\n"
    "error; 3 an element, playlist, field or path that is not there; 4 a value that does not do\n"
    "(a predicate that does not parse or names no key or field, a name that names several\n"
    "elements); 5 the catalogue is held by another run (with --no-wait); 6 the catalogue file is\n"
    "damaged, another program's or newer (it is left as it is).\n";

// The whole command line of reelkeep, parsed into options.
class Parser {
  public:
    // CLI11 keeps references to the members of options and of this object, and the callbacks keep
    // this. So options has to outlive the parser, and the parser has to stay where it was built.
    // The order of the declarations matters as well: it sets the order in the help, the order in
    // which positional words are filled, and what a subcommand inherits.
    explicit Parser(CommandLine::Options& options)
        : options_(options), app_(description(), "reelkeep") {
        // Exactly one command per run; fallthrough() then lets the program's own options, such as
        // --library, stand after the command too. Subcommands copy this setting and the help flag
        // when they are made, so both have to be set before the first of them.
        app_.require_subcommand(1);
        app_.fallthrough();
        app_.set_help_flag("-h,--help", "show this text (after a command: that command's)");
        app_.set_version_flag("--version", CommandLine::version(), "show the version of reelkeep");
        app_.add_option("--library", library_,
                        "the catalogue file (default $XDG_DATA_HOME/reelkeep/library.reelkeep)")
            ->option_text("FILE");
        // Held as a negative and turned round in parse(), where it becomes Options::wait.
        app_.add_flag("--no-wait", noWait_,
                      "while another run changes the catalogue, give up after a few seconds "
                      "(status 5) instead of waiting for it to finish");

        // The paths are not marked as required here: CommandLine::parse refuses an import without
        // any, in its own words.
        auto* import = command("import", CommandLine::Action::Import,
                               "imports video files and folders into the catalogue: the facts, a "
                               "thumbnail and a storyboard of each; with --out, exports them too");
        import->add_option("paths", options_.paths, "video files and folders, searched recursively")
            ->option_text("PATH...");
        addImportOptions(import, true);

        // The elements land in arguments_ first. takeBulk hands them on without its usual checks,
        // because --pictures may have swallowed the first of them.
        auto* requeue =
            command("requeue", CommandLine::Action::Requeue,
                    "reads elements of the catalogue again, now; with --pictures only "
                    "their thumbnail and storyboard (after a change of --pictures or of "
                    "the grid)");
        bulk(requeue, "requeue", 0, "ELEMENT...", "the elements");
        // Takes no word or one. No check is attached, since the word that follows may be an
        // element instead of a MODE, so the choices are put into the type name by hand. The
        // pointer is kept because only count() tells that --pictures was given without a word.
        requeuePictures_ =
            requeue
                ->add_option("--pictures", requeueMode_,
                             "only the pictures, as MODE when given (as import's --pictures)")
                ->expected(0, 1)
                ->type_name("[MODE:" + CLI::IsMember(kPictureModes).get_description() + "]");
        addImportOptions(requeue, false);

        // listing() leaves the command at the back of lists_, which the next statements rely on:
        // another listing() call between them would attach these options to the wrong command.
        listing(command("list", CommandLine::Action::List,
                        "lists the elements: name, running time, resolution, codecs, "
                        "status (--show chooses the columns)"));
        lists_.back()
            ->add_option("--playlist", playlist_, "only the elements of this playlist")
            ->option_text("NAME");
        where(lists_.back(), "only the elements that match it; fields by name");
        // Joined with bars for the help. The check below and the completions draw on the same
        // ElementTable::sortKeys(), so a new key needs no change here.
        std::string keys;
        for (const auto& key : ElementTable::sortKeys()) keys += (keys.empty() ? "" : "|") + key;
        lists_.back()
            ->add_option("--sort", options_.sort,
                         "the order: name (the default, as people read them: \"clip 2\" before "
                         "\"clip 10\"), duration, size, date (the file's last change), created, "
                         "imported or resolution; unknown values last")
            ->check(oneOf("--sort", sortChoices()))
            ->option_text(keys);
        lists_.back()->add_flag("--reverse", options_.reverse, "the order turned round");
        // Unlike --sort, --show gets no check: a column may also be the name of a user field,
        // which the parser cannot know.
        std::string columns;
        for (const auto& column : ElementTable::knownColumns())
            columns += (columns.empty() ? "" : ", ") + column;
        lists_.back()
            ->add_option("--show", columns_,
                         "the table's columns, separated by commas (default "
                         "name,time,resolution,codecs,status): " +
                             columns + ", or a field's name")
            ->option_text("COLUMNS");
        element(command("show", CommandLine::Action::Show, "shows everything known of one element"),
                false);
        // command() has just put show at the back of apps_, so this gives --json to show. The line
        // has to follow directly, before another command is made.
        listing(apps_.back());
        element(command("rename", CommandLine::Action::Rename,
                        "renames an element's file (its name without the extension)"),
                false);
        // Declared after the element, so the first word after rename is the element and the second
        // the new name.
        apps_.back()->add_option("name", options_.name, "the new name")->required();
        bulk(command("trash", CommandLine::Action::Trash, "moves elements into the trash"), "trash",
             0, "ELEMENT...", "the elements");
        bulk(command("restore", CommandLine::Action::Restore,
                     "moves elements from the trash back into the catalogue"),
             "restore", 0, "ELEMENT...", "the elements (with --where: of those in the trash)");
        // One trailing word: in "rating a b 4" the elements are a and b, and 4 is the rating,
        // which takeBulk checks.
        bulk(command("rating", CommandLine::Action::Rating,
                     "sets the rating of elements, 0 to 5 (0: none), which --where reads as "
                     "rating"),
             "rating", 1, "ELEMENT... N", "the elements, then the rating");
        command("empty-trash", CommandLine::Action::EmptyTrash,
                "forgets the elements in the trash and their pictures")
            ->add_flag("--files", options_.trashFiles,
                       "also move their video files to the user's trash");

        listing(command("playlists", CommandLine::Action::Playlists, "lists the playlists"));
        auto* playlist = app_.add_subcommand("playlist", "makes, changes and deletes playlists");
        // The group word has no action and no callback of its own; the action comes from the one
        // nested command it requires.
        playlist->require_subcommand(1);
        auto* create = command(playlist, "create", CommandLine::Action::PlaylistCreate,
                               "makes a playlist; with --where a smart one");
        // Create is not registered with bulk(), so takeBulk leaves it alone, and --where stays
        // optional and may stand beside the name.
        create->add_option("name", options_.name, "its name")->required();
        where(create, "the elements it shows; fields by name");
        for (const auto& [word, action, help] :
             {std::tuple{"add", CommandLine::Action::PlaylistAdd, "adds elements to a playlist"},
              std::tuple{"remove", CommandLine::Action::PlaylistRemove,
                         "takes elements out of a playlist"}}) {
            auto* sub = command(playlist, word, action, help);
            // Has to be declared before bulk(), because positional words are filled in order of
            // declaration: the first word is the playlist, the rest go to arguments_.
            sub->add_option("name", options_.name, "the playlist")->required();
            bulk(sub, std::string("playlist ") + word + " NAME", 0, "ELEMENT...", "the elements");
        }
        for (const auto& [word, action, help] :
             {std::tuple{"delete", CommandLine::Action::PlaylistDelete, "deletes a playlist"},
              std::tuple{"repair", CommandLine::Action::PlaylistRepair,
                         "drops what a smart playlist's rule says of removed fields"}}) {
            command(playlist, word, action, help)
                ->add_option("name", options_.name, "the playlist")
                ->required();
        }

        listing(command("keywords", CommandLine::Action::Keywords, "lists the keywords"));
        auto* keyword =
            app_.add_subcommand("keyword", "puts keywords on elements and takes them off");
        keyword->require_subcommand(1);
        for (const auto& [word, action, help] :
             {std::tuple{"add", CommandLine::Action::KeywordAdd, "puts a keyword on elements"},
              std::tuple{"remove", CommandLine::Action::KeywordRemove,
                         "takes a keyword off elements"}}) {
            // "keyword add a b holiday" puts holiday into Options::name and leaves a and b as the
            // elements.
            bulk(command(keyword, word, action, help), std::string("keyword ") + word, 1,
                 "ELEMENT... WORD", "the elements, then the keyword");
        }

        listing(command("fields", CommandLine::Action::Fields,
                        "lists the user fields, the removed ones too"));
        auto* field = app_.add_subcommand("field", "sets user fields, removes and restores them");
        field->require_subcommand(1);
        // Two trailing words: "field set a b Year 2016" gives the elements a and b, the name Year
        // and the value 2016.
        bulk(command(field, "set", CommandLine::Action::FieldSet,
                     "sets the value of a field (made when new) of elements"),
             "field set", 2, "ELEMENT... FIELD VALUE",
             "the elements, then the field's name and the value (empty takes it away)");
        for (const auto& [word, action, help] :
             {std::tuple{"remove", CommandLine::Action::FieldRemove,
                         "removes a field; its values are kept"},
              std::tuple{"restore", CommandLine::Action::FieldRestore,
                         "brings a removed field back"}}) {
            command(field, word, action, help)
                ->add_option("field", options_.name, "the field's name")
                ->required();
        }

        for (const auto& [word, action, help] :
             {std::tuple{"export", CommandLine::Action::Export,
                         "writes the pictures and an index.json of the catalogue into a folder"},
              std::tuple{"gallery", CommandLine::Action::Gallery,
                         "writes a web page of the catalogue into a folder"}}) {
            // Collected beside import's --out, so that one test after the parse tells whether a
            // folder was given. All of them write to the same outputFolder, which works because
            // only one command runs.
            outs_.push_back(
                command(word, action, help)
                    ->add_option("--out", options_.outputFolder, "the folder (made if missing)")
                    ->type_name("FOLDER")
                    ->transform(nonEmpty("--out", "a folder"))
                    ->required());
        }
        // Set last: a subcommand takes its parent's footer when it is made, and the statuses
        // belong in the program's help alone.
        app_.footer(kExitStatuses);
    }

    CommandLine::Result parse(const std::vector<std::string>& arguments) {
        CommandLine::Result result;
        // Looks ahead for the first word that is not an option, so that a mistyped command is
        // named as such before CLI11 sees the line. The scan ends at the first known command; the
        // words after it are CLI11's business.
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            const std::string& argument = arguments[i];
            if (argument == "--library") {
                // The word after --library is its file and must not be taken for a command. The
                // form --library=FILE is a single word and is skipped below with the other
                // options.
                ++i;
                continue;
            }
            // An empty word does not count as an option; it is looked up like a command and
            // reported as unknown.
            if (!argument.empty() && argument[0] == '-') continue;
            // Given a filter, get_subcommands searches all declared commands; without one it
            // returns those that were parsed, as takeBulk uses it.
            const auto known = app_.get_subcommands(
                [&](const CLI::App* sub) { return sub->get_name() == argument; });
            if (known.empty()) {
                result.message = "unknown command '" + argument + "'";
                return result;
            }
            break;
        }
        // The help and version signals derive from ParseError too, so their handlers have to stand
        // before the general one, or a request for help would come out as an error.
        try {
            // This overload of CLI11's parse takes the words from the back of the vector, so they
            // have to be handed over in reverse.
            std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
            app_.parse(reversed);
        } catch (const CLI::CallForHelp&) {
            result.action = CommandLine::Action::Help;
            result.message = helpOfParsed();
            return result;
        } catch (const CLI::CallForAllHelp&) {
            result.action = CommandLine::Action::Help;
            result.message = usage();
            return result;
        } catch (const CLI::CallForVersion& version) {
            result.action = CommandLine::Action::Help;
            result.message = std::string(version.what()) + "\n";
            return result;
        } catch (const CLI::ParseError& error) {
            result.message = error.what();
            return result;
        }
        // Set by the callback of the command that was parsed. takeBulk depends on it, and the
        // requeue step below depends on the elements that takeBulk stores.
        result.action = action_;
        if (auto error = takeBulk()) {
            result.action = CommandLine::Action::UsageError;
            result.message = *error;
            return result;
        }
        if (action_ == CommandLine::Action::Requeue) {
            // --pictures takes the word after it when there is one: a MODE, or else the first
            // element.
            if (requeuePictures_->count() > 0) {
                // With "requeue --pictures stored clip" the word is a MODE, which sets
                // picturesAsDisplayed to false and leaves clip as the element. With "requeue
                // --pictures a b" it is not, so a goes back in front of b and the elements keep
                // the order they were typed in.
                options_.picturesOnly = true;
                if (!requeueMode_.empty()) {
                    const auto mode = std::find_if(
                        kPictureModes.begin(), kPictureModes.end(),
                        [&](const auto& choice) { return choice.first == requeueMode_; });
                    if (mode != kPictureModes.end()) {
                        options_.picturesAsDisplayed = mode->second;
                    } else {
                        options_.elements.insert(options_.elements.begin(), requeueMode_);
                    }
                }
            }
            // True in the two wrong cases: no elements and no predicate (true == true), or both
            // (false == false). Exactly one of them makes the sides differ and passes.
            if (options_.elements.empty() == !where_) {
                result.action = CommandLine::Action::UsageError;
                result.message = where_ ? "requeue takes ELEMENT... or --where PREDICATE, not both"
                                        : "requeue needs ELEMENT... or --where PREDICATE";
                return result;
            }
        }
        // Asks whether an option was typed, not what it holds, since a field with a default looks
        // the same either way.
        const auto given = [](const std::vector<CLI::Option*>& options) {
            return std::any_of(options.begin(), options.end(),
                               [](const CLI::Option* option) { return option->count() > 0; });
        };
        // These can only be worked out after the parse. importerGiven separates an --importer that
        // was typed from the default, even when both name the same tool.
        options_.exportToFolder = given(outs_);
        options_.importerGiven = given(importers_);
        options_.library = library_;
        options_.wait = !noWait_;
        options_.playlist = playlist_;
        options_.where = where_;
        options_.columns = columns_;
        // Copied, so the result does not depend on this parser or on the Options it was bound to.
        // The earlier returns, for help and errors, leave the result's options untouched.
        result.options = options_;
        return result;
    }

    // Every command with all its options, their ranges, choices and defaults.
    std::string usage() { return app_.help("", CLI::AppFormatMode::All); }

    CommandLine::CommandText describe() const { return describe(app_); }

    static std::string about() { return description(); }

  private:
    // Shown at the head of the help, in the description of the whole program and through about(),
    // so the wording has to suit all three.
    static std::string description() {
        return "reelkeep keeps a catalogue of video files: their facts, thumbnails and "
               "storyboards, in playlists, with keywords and fields of your own.\n"
               "ELEMENT is an element's identifier or the file name of one element (with or "
               "without its extension). A PREDICATE compares keys and values, e.g.\n"
               "  'pixelsWide >= 1920 AND videoCodec == \"h264\"'  or  'Director == \"Varda\"'\n"
               "A field whose name has a space goes in backquotes ('`Shot on` == \"Pixel 8\"'); "
               "a number or an ISO date compares field values and dates as such\n"
               "  ('Year > 2016', 'modifiedDate < \"2024-01-01\"'). Commands that change "
               "elements take several ELEMENTs or --where PREDICATE.";
    }

    // Gives import (withOutAndPictures) or requeue (without) the options of how the files are
    // read: each with the check that CLI11 runs and shows in the help, and its default.
    void addImportOptions(CLI::App* target, bool withOutAndPictures) {
        // Binds an option to its field and lets the last one win when it is given twice. The
        // returned pointer belongs to CLI11's app and stays valid as long as the parser does, so
        // it can be chained on or stored.
        const auto add = [&](const char* name, auto& field, const char* value, const char* help) {
            return target->add_option(name, field, help)
                ->type_name(value)
                ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        };
        // The lowest value is 1 for every number made here. transform() matters: it lets the
        // rewritten decimal reach the field, where check() would only test a copy.
        const auto number = [&](const char* name, int& field, int highest, const char* help) {
            return add(name, field, "N", help)->transform(wholeNumberIn(name, 1, highest));
        };
        // The default is shown as its word; captured from the field, it would appear as the bare
        // value behind the word. default_str only changes the text shown and leaves the field
        // alone.
        const auto choice = [&](const char* name, auto& field, const char* value,
                                const auto& choices, const char* help) {
            return add(name, field, value, help)
                ->transform(oneOf(name, choices))
                ->default_str(wordOf(choices, field));
        };
        // The tools are looked for when the run starts, not here: only an empty path is refused.
        const auto path = [&](const char* name, std::optional<std::string>& field,
                              const char* help) {
            add(name, field, "PATH", help)->transform(nonEmpty(name, "a path"));
        };
        if (withOutAndPictures) {
            // Optional here, unlike the --out of export and gallery: an import without it just
            // does not export.
            outs_.push_back(
                add("--out", options_.outputFolder, "FOLDER",
                    "afterwards, export the catalogue into FOLDER (made if missing) as `reelkeep "
                    "export` does: NAME.thumbnail.jpg, NAME.storyboard.jpg, index.json")
                    ->transform(nonEmpty("--out", "a folder")));
        }
        // The default shown is read from the field as it stands while the parser is built, so the
        // defaults in Options are the one place to change them.
        add("--position", options_.thumbnailPosition, "X",
            "where the thumbnail is taken, a fraction of the running time")
            ->transform(fractionOfOne("--position"))
            ->capture_default_str();
        number("--rows", options_.storyboardRows, kMaximumGridCells, "storyboard rows")
            ->capture_default_str();
        number("--columns", options_.storyboardColumns, kMaximumGridCells, "storyboard columns")
            ->capture_default_str();
        number("--size", options_.storyboardSize, kLargestStoryboardSize,
               "storyboard cell size: 1 = 128x72, 2 = 160x90, 3 = 192x108, 4 = 224x126")
            ->capture_default_str();
        // No default is captured: it depends on the processors of the machine, so the help puts it
        // in words.
        number("--max-ops", options_.maximumOperations, kMostOperations,
               "how many files the importer works on at once (default: the processors the run "
               "may use, at most 8)");
        // requeue has declared a --pictures of its own, with an optional MODE, before it comes
        // here; CLI11 throws when the same name is added to one command twice.
        if (withOutAndPictures) {
            choice("--pictures", options_.picturesAsDisplayed, "MODE", kPictureModes,
                   "displayed: pictures as a player shows them, phone videos turned upright and "
                   "anamorphic ones at their display aspect; stored: the frames as the file "
                   "stores them, neither turned nor stretched");
        }
        path("--ffmpeg", options_.ffmpeg, "the ffmpeg program (default: ffmpeg found on PATH)");
        path("--ffprobe", options_.ffprobe, "the ffprobe program (default: ffprobe found on PATH)");
        // Kept so that parse() can tell a typed --importer from the default, for import and
        // requeue alike.
        importers_.push_back(
            choice("--importer", options_.importer, "TOOL", kImporters,
                   "av: read files in-process through libav* with the AV importer, which hands "
                   "what it cannot read to the FF importer; ff: read every file with the FF "
                   "importer, which runs ffprobe and ffmpeg"));
        path("--ff-importer", options_.ffImporter,
             "the FF importer program (default: reelkeep-importer-ff beside reelkeep)");
        path("--av-importer", options_.avImporter,
             "the AV importer program (default: reelkeep-importer-av beside reelkeep)");
        choice("--bus", options_.bus, "BUS", kBuses,
               "private: run on a private D-Bus bus of this run's own; session: run on the "
               "user's session bus, using the importers already running there (those that do "
               "not run are started); refused while another Reelkeep host runs there");
    }

    // Only commands that do something are made here, not the groups playlist, keyword and field,
    // so a nested command sets action_ once. CLI11 runs the callback when the command has been
    // parsed.
    CLI::App* command(CLI::App* parent, const char* name, CommandLine::Action action,
                      const char* help) {
        auto* sub = parent->add_subcommand(name, help);
        sub->callback([this, action] { action_ = action; });
        apps_.push_back(sub);
        return sub;
    }
    CLI::App* command(const char* name, CommandLine::Action action, const char* help) {
        return command(&app_, name, action, help);
    }
    void listing(CLI::App* sub) {
        // Each listing command has its own flag, but all of them set the same field.
        sub->add_flag("--json", options_.json, "as JSON");
        lists_.push_back(sub);
    }
    void where(CLI::App* sub, const char* help) {
        sub->add_option("--where", where_, help)->option_text("PREDICATE");
    }
    void element(CLI::App* sub, bool many) {
        if (many) {
            sub->add_option("elements", options_.elements, "the elements")
                ->required()
                ->option_text("ELEMENT...");
        } else {
            // Stored as a list of one, so that a command on a single element reads
            // Options::elements just as the bulk commands do.
            sub->add_option_function<std::string>(
                   "element", [this](const std::string& value) { options_.elements = {value}; },
                   "the element")
                ->required()
                ->option_text("ELEMENT");
        }
    }
    // A command that changes elements: ELEMENT... or --where PREDICATE, then trailing words
    // (the keyword; the field and the value; the rating), which usage names.
    void bulk(CLI::App* sub, std::string name, std::size_t trailing, const char* usage,
              const char* help) {
        // Not marked as required, since --where may take the place of the elements; takeBulk
        // counts the words once it is known whether a predicate was given.
        sub->add_option("arguments", arguments_, help)->option_text(usage);
        sub->add_option("--where", where_,
                        "in place of ELEMENT...: the elements that match it (see `reelkeep "
                        "--help`)")
            ->option_text("PREDICATE");
        // Keyed by the command's address, which is stable because app_ owns the commands. usage
        // has to begin with "ELEMENT...", as takeBulk replaces that part in its message.
        bulks_[sub] = {std::move(name), trailing, usage};
    }

    // Splits the words of the command given into its elements and its trailing words; the
    // problem when they do not fit.
    std::optional<std::string> takeBulk() {
        // Follows the parsed commands down to the innermost, for instance from the program through
        // keyword to add, since that is the one bulk() registered.
        const CLI::App* given = &app_;
        for (;;) {
            const auto parsed = given->get_subcommands();
            if (parsed.empty()) break;
            given = parsed.front();
        }
        const auto found = bulks_.find(given);
        // A command without bulk arguments has already had its words stored by CLI11, so there is
        // nothing to split.
        if (found == bulks_.end()) return std::nullopt;
        const Bulk& bulk = found->second;
        if (action_ == CommandLine::Action::Requeue) {
            // Its --pictures may take the first element; requeue's own check follows.
            options_.elements = arguments_;
            return std::nullopt;
        }
        // With a predicate, only the trailing words may remain: "rating --where P 4" has one and
        // passes, "rating --where P clip 4" has two and is refused.
        if (where_ && arguments_.size() > bulk.trailing)
            return bulk.name + " takes ELEMENT... or --where PREDICATE, not both";
        // Without a predicate at least one element has to precede the trailing words, hence <= in
        // place of <: "rating 4" has one word where two are needed.
        if (where_ ? arguments_.size() < bulk.trailing : arguments_.size() <= bulk.trailing) {
            // Turns "ELEMENT... WORD" into "--where PREDICATE WORD", so the message offers both
            // forms in full.
            std::string withWhere = bulk.usage;
            withWhere.replace(0, std::string("ELEMENT...").size(), "--where PREDICATE");
            return bulk.name + " needs " + bulk.usage + " or " + withWhere;
        }
        // The checks above make sure there are at least as many words as trailing ones, so this
        // stays within the vector. With --where it equals begin(), and no elements are added.
        const auto split = arguments_.end() - static_cast<std::ptrdiff_t>(bulk.trailing);
        options_.elements.insert(options_.elements.end(), arguments_.begin(), split);
        const std::vector<std::string> trailing(split, arguments_.end());
        // rating is registered with one trailing word, so trailing[0] exists. Exactly one
        // character from 0 to 5 is accepted, which refuses "05" and "+3"; the digit is passed on
        // as text.
        if (action_ == CommandLine::Action::Rating) {
            if (trailing[0].size() != 1 || trailing[0][0] < '0' || trailing[0][0] > '5')
                return "rating takes a whole number from 0 to 5 after the elements, not '" +
                       trailing[0] + "'";
            options_.value = trailing[0];
        } else if (trailing.size() >= 1) {
            // Reached only with trailing words, so that playlist add and remove, which have none,
            // keep the playlist's name that CLI11 put into this field.
            options_.name = trailing[0];
            if (trailing.size() == 2) options_.value = trailing[1];
        }
        return std::nullopt;
    }

    // One command as the shells and the manual page are told it.
    CommandLine::CommandText describe(const CLI::App& app) const {
        using Option = CommandLine::OptionText;
        CommandLine::CommandText text;
        // The program itself is recognised by address and gets an empty name, which tells it apart
        // from the commands below it.
        text.name = &app == &app_ ? "" : app.get_name();
        text.help = &app == &app_ ? description() : app.get_description();
        for (const CLI::Option* option : app.get_options()) {
            // The option text wins when there is one, because CLI11 adds the descriptions of the
            // checks to the type name.
            const std::string shown = option->get_option_text().empty() ? option->get_type_name()
                                                                        : option->get_option_text();
            if (option->get_positional()) {
                // Positional words are joined in the order they were declared; they make up the
                // argument line and do not appear among the options.
                text.arguments += (text.arguments.empty() ? "" : " ") + shown;
                text.argumentsAreFiles = text.argumentsAreFiles || app.get_name() == "import";
                continue;
            }
            Option described;
            for (const auto& name : option->get_lnames()) described.names.push_back("--" + name);
            for (const auto& name : option->get_snames()) described.names.push_back("-" + name);
            described.help = option->get_description();
            // A flag takes no items, so its value stays empty. requeue's --pictures takes up to
            // one and so counts as having a value.
            if (option->get_items_expected_max() > 0) described.value = shown;
            // Long names were added first, so this is "--help" for an option that also has a short
            // form. A non-positional option has at least one name, so front() is valid.
            const std::string& name = described.names.front();
            // Completion goes by name, not by type: a new option that takes a file, a folder or
            // fixed words has to be added here, or it is described without completion.
            if (name == "--library" || name == "--ffmpeg" || name == "--ffprobe" ||
                name == "--ff-importer" || name == "--av-importer") {
                described.completes = Option::Completes::File;
            } else if (name == "--out") {
                described.completes = Option::Completes::Folder;
            } else if (name == "--importer" || name == "--pictures" || name == "--bus" ||
                       name == "--sort" || name == "--show") {
                described.completes = Option::Completes::Words;
                // Written out by hand, so a word added to kImporters, kPictureModes or kBuses has
                // to be added here as well; --sort and --show take theirs from ElementTable.
                if (name == "--importer") described.words = {"av", "ff"};
                if (name == "--pictures") described.words = {"displayed", "stored"};
                if (name == "--bus") described.words = {"private", "session"};
                if (name == "--sort") described.words = ElementTable::sortKeys();
                if (name == "--show") described.words = ElementTable::knownColumns();
            }
            text.options.push_back(std::move(described));
        }
        // The filter accepts everything, and passing one is the point: without it only parsed
        // commands would come back, and here nothing has been parsed.
        for (const CLI::App* sub :
             app.get_subcommands([](const CLI::App* candidate) { return candidate != nullptr; }))
            text.commands.push_back(describe(*sub));
        return text;
    }

    // The help of the deepest command given; of reelkeep itself, the whole usage.
    std::string helpOfParsed() {
        // By the time CLI11 signals a request for help, the commands before it on the line are
        // already recorded as parsed, so this finds the one the user asked about.
        const CLI::App* deepest = &app_;
        for (;;) {
            const auto parsed = deepest->get_subcommands();
            if (parsed.empty()) break;
            deepest = parsed.front();
        }
        return deepest == &app_ ? usage() : deepest->help();
    }

    // Belongs to the caller; the options write straight into it during the parse.
    CommandLine::Options& options_;
    CLI::App app_;
    // Plain pointers into app_, which owns the commands. Like lists_, it is only used to reach the
    // command made last.
    std::vector<CLI::App*> apps_;
    std::vector<CLI::App*> lists_;
    // Stays at UsageError unless a command's callback runs.
    CommandLine::Action action_ = CommandLine::Action::UsageError;
    CLI::Option* requeuePictures_ = nullptr;
    std::vector<CLI::Option*> outs_;       // every --out: given, the run exports
    std::vector<CLI::Option*> importers_;  // every --importer
    // Holds whatever word followed requeue's --pictures, be it a MODE or an element; empty when
    // none did.
    std::string requeueMode_;
    std::optional<std::string> library_;
    bool noWait_ = false;
    std::optional<std::string> playlist_;
    // Shared by list, playlist create and the bulk commands. Being optional, it tells a predicate
    // that was not given from an empty one, which the either-or checks rely on.
    std::optional<std::string> where_;
    std::optional<std::string> columns_;
    // What takeBulk needs to know of a command: its name for messages, how many words follow the
    // elements, and how those words are written in usage.
    struct Bulk {
        std::string name;
        std::size_t trailing = 0;
        std::string usage;
    };
    std::map<const CLI::App*, Bulk> bulks_;
    // The words of a bulk command as they were typed, before takeBulk splits them.
    std::vector<std::string> arguments_;
};  // namespace

}  // namespace

// 16 processors give 8, and a count below 1 still gives 1.
int CommandLine::defaultMaximumOperations() {
    return std::clamp(platform::ProcessInfo::activeProcessorCount(), 1, kMostOperations);
}

// The cases ahead of the parser are those CLI11 would not treat as wanted here. Their order
// counts: the first word may only be looked at once the list is known not to be empty.
CommandLine::Result CommandLine::parse(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return usageError("no command given");
    // The build's own command, which writes the shell completions and the manual page; not in
    // the help.
    if (arguments[0] == "__generate") {
        Result result;
        // Takes exactly one word after it, which travels to the caller in Options::name.
        if (arguments.size() != 2 || (arguments[1] != "bash" && arguments[1] != "zsh" &&
                                      arguments[1] != "fish" && arguments[1] != "man"))
            return usageError("__generate takes bash, zsh, fish or man");
        result.action = Action::Generate;
        result.options.name = arguments[1];
        return result;
    }
    // Only as the first word, and whatever follows is ignored: "help list" shows the whole usage,
    // while "list --help" shows that of list.
    if (arguments[0] == "help") {
        Result result;
        result.action = Action::Help;
        result.message = usage();
        return result;
    }
    // CLI11 would take the next argument as the value of "--name=".
    for (const std::string& argument : arguments) {
        // Words after a bare -- are not options, so a file name there may end in an equals sign.
        if (argument == "--") break;
        // More than three characters means at least one letter between the dashes and the sign:
        // "--where=" is reported as "--where needs a value".
        if (argument.size() > 3 && argument.rfind("--", 0) == 0 && argument.back() == '=')
            return usageError(argument.substr(0, argument.size() - 1) + " needs a value");
    }
    Options options;
    // Set before the parse, so that a --max-ops on the line replaces it.
    options.maximumOperations = defaultMaximumOperations();
    Parser parser(options);
    Result result = parser.parse(arguments);
    if (result.action == Action::Import) {
        // Reached only when everything else parsed, so errors in the options are reported ahead of
        // missing paths.
        if (result.options.paths.empty())
            return usageError("import needs at least one file or folder");
        if (std::find(result.options.paths.begin(), result.options.paths.end(), "") !=
            result.options.paths.end())
            return usageError("an empty path was given");
    }
    return result;
}

// Building the parser is enough to print the help. The default Options supply the defaults shown,
// and nothing is parsed.
std::string CommandLine::usage() {
    Options options;
    return Parser(options).usage();
}

// Walks the same tree that parse() uses, so what it describes matches what is accepted.
CommandLine::CommandText CommandLine::description() {
    Options options;
    return Parser(options).describe();
}

std::string CommandLine::about() { return Parser::about(); }

std::string CommandLine::exitStatuses() { return kExitStatuses; }

std::string CommandLine::version() { return std::string("reelkeep ") + REELKEEP_VERSION; }

}  // namespace reelkeep
