#include "Host/Commands/ImportCommand.h"

#include <signal.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

#include "Host/Catalogue/Catalogue.h"
#include "Host/Catalogue/CatalogueExport.h"
#include "Host/Catalogue/CatalogueFingerprinter.h"
#include "Host/Commands/ElementFinder.h"
#include "Host/Commands/ElementPredicate.h"
#include "Host/Commands/ElementView.h"
#include "Host/Commands/TerminalText.h"
#include "Host/ImportRun/ImportSession.h"
#include "Host/ImportRun/MovedFileFinder.h"
#include "Host/ImportRun/ProgressReporter.h"
#include "Host/ImportRun/ToolLocator.h"
#include "Host/ImportRun/VideoFileFinder.h"
#include "Platform/Application/Application.h"
#include "Platform/Application/SdHandles.h"
#include "Platform/Events/BusNames.h"
#include "Platform/Events/Identifiers.h"
#include "Platform/Foundation/Array.h"
#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/PathUtilities.h"
#include "Platform/Foundation/Predicate.h"
#include "Platform/Process/BusDaemon.h"
#include "Shared/classes/MediaElement.h"
#include "Shared/classes/MediaLibrary.h"

namespace reelkeep {

using platform::Value;

namespace {

constexpr const char* kFFImporterProgram = "reelkeep-importer-ff";
constexpr const char* kAVImporterProgram = "reelkeep-importer-av";
constexpr const char* kStandardDaemon = "/usr/bin/dbus-daemon";

void report(const std::string& message) {
    std::fprintf(stderr, "reelkeep: %s\n", ProgressReporter::printable(message).c_str());
}

int failure(const Status& status) {
    report(status.message());
    return status.exitStatus();
}

int failure(const std::string& message) { return failure(Status::failed(message)); }

// program given by option, else found beside reelkeep.
std::optional<std::string> locateImporter(const char* program, const char* option,
                                          const std::optional<std::string>& given,
                                          std::string& error) {
    if (given) return ToolLocator::locate(program, given, error);
    const auto beside = ToolLocator::besideThisProgram(program);
    if (beside && ToolLocator::isExecutableFile(*beside)) return beside;
    error = std::string(program) + " was not found beside reelkeep" +
            (beside ? " (" + *beside + ")" : std::string()) + "; name it with " + option + " PATH";
    return std::nullopt;
}

std::string daemonProgram() {
    const char* searchPath = std::getenv("PATH");
    return ToolLocator::findOnPath("dbus-daemon", searchPath ? searchPath : "")
        .value_or(kStandardDaemon);
}

// A host already on the session bus would lose its deliveries to us from the moment our
// application queues for the name, so look before the application starts. Empty when the way
// is clear; the session checks again once it runs, for a host that started meanwhile.
std::string sessionBusProblem() {
    sd_bus* raw = nullptr;
    const int opened = sd_bus_open_user(&raw);
    if (opened < 0) return std::string("cannot reach the session bus: ") + std::strerror(-opened);
    const platform::SdBusPtr bus(raw);
    if (!platform::BusNames::queuedOwners(bus.get(), platform::hostApplicationIdentifier()).empty())
        return ImportSession::anotherHostMessage();
    return {};
}

std::string commandText(const char* command, const CommandLine::Options& options) {
    std::string text = std::string("reelkeep ") + command;
    for (const auto* list : {&options.paths, &options.elements}) {
        for (const std::string& word : *list) {
            if (text.size() > 200) return text + " ...";
            text += " " + word;
        }
    }
    return text;
}

Status openCatalogue(const char* command, const CommandLine::Options& options,
                     const std::shared_ptr<platform::NotificationCenter>& center,
                     std::shared_ptr<Catalogue>* catalogue) {
    Catalogue::Options open;
    open.access = Catalogue::Access::Write;
    open.command = commandText(command, options);
    open.notificationCenter = center;
    open.waitForHolder = options.wait;
    open.waiting = [](const std::string& message) {
        std::fprintf(stderr, "reelkeep: %s\n", TerminalText::escaped(message).c_str());
    };
    return Catalogue::open(options.library.value_or(Catalogue::defaultPath()), open, catalogue);
}

// Each element once, in order (unprocessedElements lists an element held twice twice).
std::vector<std::shared_ptr<MediaElement>> unfinished(const MediaLibrary& library) {
    std::vector<std::shared_ptr<MediaElement>> elements;
    std::set<std::string> seen;
    for (const auto& element : library.unprocessedElements())
        if (element->identifier().isString() &&
            seen.insert(element->identifier().stringValue()).second)
            elements.push_back(element);
    return elements;
}

// Sends elements to the importers and takes in what they deliver; then the export, if asked.
int runSession(const std::shared_ptr<Catalogue>& catalogue,
               const std::shared_ptr<platform::NotificationCenter>& center,
               std::vector<std::shared_ptr<MediaElement>> elements,
               const CommandLine::Options& options, std::size_t alreadyHeld) {
    auto exported = [&](int status) {
        // What finding duplicates needs and older runs did not make: fingerprints of stored
        // storyboards, content hashes of present files.
        if (status == 0) {
            CatalogueFingerprinter::Counts made;
            if (Status done = CatalogueFingerprinter::makeMissing(*catalogue, &made); !done)
                return failure(done);
        }
        if (!options.exportToFolder) return status;
        CatalogueExport::Counts counts;
        if (Status written =
                CatalogueExport::write(*catalogue->library(), options.outputFolder, &counts);
            !written)
            return failure(written);
        report("exported " + std::to_string(counts.elements) + " elements and " +
               std::to_string(counts.pictures) + " pictures into " + options.outputFolder);
        return status;
    };
    if (elements.empty()) {
        report(alreadyHeld > 0 ? "nothing to import: " + std::to_string(alreadyHeld) +
                                     (alreadyHeld == 1 ? " file is" : " files are") +
                                     " already in the catalogue " + catalogue->path()
                               : "nothing to import");
        return exported(0);
    }

    std::string error;
    const auto ffmpeg = ToolLocator::locate("ffmpeg", options.ffmpeg, error);
    if (!ffmpeg) return failure(error);
    const auto ffprobe = ToolLocator::locate("ffprobe", options.ffprobe, error);
    if (!ffprobe) return failure(error);
    const auto ffImporter =
        locateImporter(kFFImporterProgram, "--ff-importer", options.ffImporter, error);
    if (!ffImporter) return failure(error);
    // The AV importer reads the new elements unless --importer ff, and always its own.
    const std::string av = platform::avImporterIdentifier();
    const bool needsAV = std::any_of(elements.begin(), elements.end(), [&](const auto& element) {
        const Value tool = element->tool();
        const std::string name = tool.isString() ? tool.stringValue() : std::string();
        return name == av || (name != platform::ffImporterIdentifier() &&
                              options.importer == CommandLine::Importer::AV);
    });
    std::optional<std::string> avImporter;
    if (needsAV) {
        avImporter = locateImporter(kAVImporterProgram, "--av-importer", options.avImporter, error);
        if (!avImporter) return failure(error);
    }

    ImportSession::Setup setup;
    setup.catalogue = catalogue;
    setup.notificationCenter = center;
    setup.elements = std::move(elements);
    setup.options = options;
    setup.ffImporter = *ffImporter;
    setup.avImporter = avImporter.value_or(std::string());
    setup.ffmpeg = *ffmpeg;
    setup.ffprobe = *ffprobe;
    setup.ffmpegBookmark = MediaElement::bookmarkDataWithPath(*ffmpeg);
    setup.ffprobeBookmark = MediaElement::bookmarkDataWithPath(*ffprobe);
    setup.logPath = catalogue->path() + ".log";
    setup.alreadyHeld = alreadyHeld;
    if (setup.ffmpegBookmark.isAbsent() || setup.ffprobeBookmark.isAbsent())
        return failure("cannot make bookmark data of ffmpeg and ffprobe");

    if (options.bus == CommandLine::Bus::Session) {
        if (const std::string problem = sessionBusProblem(); !problem.empty())
            return failure(problem);
    }

    // Declared before the application, so that the bus outlives the application's connection.
    std::unique_ptr<platform::BusDaemon> bus;
    // From here on SIGINT and SIGTERM are held for the application's loop, which ends the run
    // cleanly, stopping what it started.
    platform::Application application(platform::hostApplicationIdentifier());
    if (options.bus == CommandLine::Bus::Private) {
        bus = platform::BusDaemon::start(daemonProgram(), error);
        if (!bus) return failure(error);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
    }
    ImportSession session(std::move(setup));
    application.setDelegate(&session);
    application.run();
    const Status status = session.status();
    return exported(status.isOk() ? 0 : status.exitStatus());
}

}  // namespace

int ImportCommand::run(const CommandLine::Options& options) {
    // A file size limit makes a write fail with EFBIG, as a full disk does; the run reports it
    // rather than being killed in the middle of a save.
    ::signal(SIGXFSZ, SIG_IGN);
    const VideoFileFinder::Result found = VideoFileFinder::find(options.paths);
    for (const std::string& warning : found.warnings) report("skipped " + warning);
    if (!found.errors.empty()) {
        for (const std::string& error : found.errors) report(error);
        return Status::notFound("").exitStatus();
    }
    if (found.files.empty())
        return failure(Status::notFound("no video files found in the paths given"));

    const auto center = std::make_shared<platform::NotificationCenter>();
    std::shared_ptr<Catalogue> catalogue;
    if (Status opened = openCatalogue("import", options, center, &catalogue); !opened)
        return failure(opened);
    const auto library = catalogue->library();
    library->beginImport();
    // A file of the run that changed since its element read it is read again into that
    // element, with its bookmark made anew, rather than becoming a second element.
    const std::set<std::string> given(found.files.begin(), found.files.end());
    std::vector<std::shared_ptr<MediaElement>> changed;
    auto isGiven = [&](const MediaElement& element) {
        return given.count(element.path().stringValue()) > 0;
    };
    for (const auto& element : library->changedElements(isGiven))
        if (given.count(element->path().stringValue())) {
            element->setBookmark(MediaElement::bookmarkDataWithPath(element->path().stringValue()));
            changed.push_back(element);
        }
    if (!changed.empty()) {
        library->requeueElements(changed);
        report(std::to_string(changed.size()) + (changed.size() == 1 ? " file" : " files") +
               " changed since " + (changed.size() == 1 ? "it was" : "they were") +
               " read: read again into " +
               (changed.size() == 1 ? "its element" : "their elements"));
    }
    std::vector<std::shared_ptr<MediaElement>> elements;
    elements.reserve(found.files.size());
    for (const std::string& path : found.files)
        elements.push_back(MediaElement::initWithLibrary(library, Value(path)));
    // The library says what it queued: the files it did not hold yet.
    std::size_t queued = 0;
    const auto observer = center->addObserver(
        MediaLibrary::LibraryDidQueueElementsNotification(),
        [&](const platform::NotificationCenter::Notification& notification) {
            const auto set =
                notification.userInfo
                    ? notification.userInfo->valueForKey(MediaLibrary::LibraryElementSetKey)
                    : Value();
            if (const auto array = set.arrayValue()) queued += array->count();
        });
    // Files moved to another disk: their elements follow them, found by content.
    const MovedFileFinder::Result moved = MovedFileFinder::moveFound(*library, elements);
    for (const auto& move : moved.moves)
        report("moved " + move.from + " to " + move.to +
               " (the same content; keywords, fields and playlists kept)");
    for (const auto& ambiguity : moved.ambiguities) {
        std::string elements, files;
        for (const auto& element : ambiguity.elements)
            elements += (elements.empty() ? "" : ", ") + element->path().stringValue();
        for (const auto& file : ambiguity.files) files += (files.empty() ? "" : ", ") + file;
        report("not moved: " + files + (ambiguity.files.size() == 1 ? " has" : " have") +
               " the content of the missing " + elements + "; which is which is not clear, so " +
               (ambiguity.files.size() == 1 ? "it comes" : "they come") + " in as new");
    }
    library->queueElements(moved.remaining);
    if (Status saved = catalogue->save(); !saved) return failure(saved);
    return runSession(catalogue, center, unfinished(*library), options,
                      found.files.size() - queued - changed.size() - moved.moves.size());
}

int ImportCommand::requeue(const CommandLine::Options& options) {
    ::signal(SIGXFSZ, SIG_IGN);
    const auto center = std::make_shared<platform::NotificationCenter>();
    std::shared_ptr<Catalogue> catalogue;
    if (Status opened = openCatalogue("requeue", options, center, &catalogue); !opened)
        return failure(opened);
    const auto library = catalogue->library();
    std::vector<std::shared_ptr<MediaElement>> elements;
    std::set<std::string> seen;
    if (options.where) {
        // Every element but those in the trash that matches.
        std::shared_ptr<const platform::Predicate> predicate;
        if (Status parsed = ElementPredicate::parse(*library, *options.where, &predicate); !parsed)
            return failure(parsed);
        std::vector<std::shared_ptr<MediaElement>> candidates;
        for (const auto* dictionary : {&library->elements(), &library->error(), &library->queue()})
            for (const auto& [identifier, value] : **dictionary)
                if (!library->trash()->contains(identifier) && seen.insert(identifier).second)
                    if (auto element = value.objectAs<MediaElement>())
                        candidates.push_back(element);
        elements = ElementView::filter(candidates, *predicate, *library);
    }
    for (const std::string& given : options.elements) {
        std::shared_ptr<MediaElement> element;
        if (Status named = ElementFinder::find(*library, given, &element); !named)
            return failure(named);
        if (seen.insert(element->identifier().stringValue()).second) elements.push_back(element);
    }
    // An element whose file changed since it was read is that file's now: its bookmark is made
    // anew, and it is read whole.
    std::set<std::string> changed;
    auto isRequeued = [&](const MediaElement& element) {
        return seen.count(element.identifier().stringValue()) > 0;
    };
    for (const auto& element : library->changedElements(isRequeued))
        changed.insert(element->identifier().stringValue());
    // What the elements keep when only their pictures are made again.
    struct Kept {
        Value tool;
        bool properties;
    };
    std::vector<Kept> kept;
    for (const auto& element : elements) {
        const bool renewed = changed.count(element->identifier().stringValue()) > 0;
        if (renewed)
            element->setBookmark(MediaElement::bookmarkDataWithPath(element->path().stringValue()));
        kept.push_back(
            {element->tool(), !renewed && !element->requiresAssets(MediaAssetProperties)});
    }
    library->requeueElements(elements);
    if (options.picturesOnly) {
        const std::string ff = platform::ffImporterIdentifier();
        for (std::size_t i = 0; i < elements.size(); ++i) {
            const std::string tool =
                kept[i].tool.isString() ? kept[i].tool.stringValue() : std::string();
            // The FF importer refuses an element another importer has read: with --importer ff
            // such an element is read whole.
            const bool readWhole = options.importerGiven &&
                                   options.importer == CommandLine::Importer::FF && tool != ff;
            if (!kept[i].properties || readWhole || elements[i]->error()) continue;
            elements[i]->setTool(kept[i].tool);
            elements[i]->addAssets(MediaAssetProperties);
        }
    }
    if (Status saved = catalogue->save(); !saved) return failure(saved);
    report("requeued " + std::to_string(elements.size()) +
           (elements.size() == 1 ? " element" : " elements") +
           (options.picturesOnly ? " for their pictures" : ""));
    // Run the requeued ones now, with whatever else an earlier run left unfinished.
    return runSession(catalogue, center, unfinished(*library), options, 0);
}

}  // namespace reelkeep
