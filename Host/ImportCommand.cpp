/*
 * Takes an import from the parsed options to its exit status: it checks what the run needs and
 * then hands the work to an ImportSession inside the application's event loop. The input files,
 * the tools, the bookmark data and the session bus are looked at first, and the output folder and
 * the private bus come after them, so a wrong path or a missing tool ends the command before
 * anything is started. A step that fails puts its reason on standard error and returns 1. Once the
 * loop has ended, the session supplies the status.
 */
#include "Host/ImportCommand.h"

#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Host/ImportSession.h"
#include "Host/OutputFolder.h"
#include "Host/ProgressReporter.h"
#include "Host/ToolLocator.h"
#include "Host/VideoFileFinder.h"
#include "Platform/Application/Application.h"
#include "Platform/Application/SdHandles.h"
#include "Platform/Events/BusNames.h"
#include "Platform/Events/Identifiers.h"
#include "Platform/Process/BusDaemon.h"
#include "Shared/classes/MediaElement.h"

namespace reelkeep {

namespace {

constexpr const char* kFFImporterProgram = "reelkeep-importer-ff";
constexpr const char* kAVImporterProgram = "reelkeep-importer-av";
constexpr const char* kStandardDaemon = "/usr/bin/dbus-daemon";

void report(const std::string& message) {
    std::fprintf(stderr, "reelkeep: %s\n", ProgressReporter::printable(message).c_str());
}

int failure(const std::string& message) {
    report(message);
    return 1;
}

// program given by option, else found beside reelkeep.
std::optional<std::string> locateImporter(const char* program, const char* option,
                                          const std::optional<std::string>& given,
                                          std::string& error) {
    // A path given by option is final: if it does not work, the error is returned and the importer
    // beside reelkeep is not tried instead.
    if (given) return ToolLocator::locate(program, given, error);
    const auto beside = ToolLocator::besideThisProgram(program);
    if (beside && ToolLocator::isExecutableFile(*beside)) return beside;
    // The path that was tried is shown in brackets when there is one; besideThisProgram() can also
    // come back empty.
    error = std::string(program) + " was not found beside reelkeep" +
            (beside ? " (" + *beside + ")" : std::string()) + "; name it with " + option + " PATH";
    return std::nullopt;
}

std::string daemonProgram() {
    // getenv gives null when PATH is unset, and a std::string must not be made from null. With
    // nothing found on the path, the standard place is used without checking here that the program
    // exists.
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
    // sd-bus returns failures as negative errno values, so the sign is turned for strerror.
    if (opened < 0) return std::string("cannot reach the session bus: ") + std::strerror(-opened);
    const platform::SdBusPtr bus(raw);
    if (!platform::BusNames::queuedOwners(bus.get(), platform::hostApplicationIdentifier()).empty())
        return ImportSession::anotherHostMessage();
    return {};
}

}  // namespace

int ImportCommand::run(const CommandLine::Options& options) {
    const VideoFileFinder::Result found = VideoFileFinder::find(options.paths);
    // Warnings are about paths left out and do not stop the run. Errors do, after all of them have
    // been printed, so that the user can mend them in one go.
    for (const std::string& warning : found.warnings) report("skipped " + warning);
    if (!found.errors.empty()) {
        for (const std::string& error : found.errors) report(error);
        return 1;
    }
    if (found.files.empty()) return failure("no video files found in the paths given");

    std::string error;
    const auto ffmpeg = ToolLocator::locate("ffmpeg", options.ffmpeg, error);
    if (!ffmpeg) return failure(error);
    const auto ffprobe = ToolLocator::locate("ffprobe", options.ffprobe, error);
    if (!ffprobe) return failure(error);
    const auto ffImporter =
        locateImporter(kFFImporterProgram, "--ff-importer", options.ffImporter, error);
    if (!ffImporter) return failure(error);
    std::optional<std::string> avImporter;
    // The AV importer is looked for only when it was chosen, so a run with the FF importer works
    // without it. Its path in the setup is then empty.
    if (options.importer == CommandLine::Importer::AV) {
        avImporter = locateImporter(kAVImporterProgram, "--av-importer", options.avImporter, error);
        if (!avImporter) return failure(error);
    }

    ImportSession::Setup setup;
    setup.files = found.files;
    setup.options = options;
    setup.ffImporter = *ffImporter;
    setup.avImporter = avImporter.value_or(std::string());
    setup.ffmpegBookmark = MediaElement::bookmarkDataWithPath(*ffmpeg);
    setup.ffprobeBookmark = MediaElement::bookmarkDataWithPath(*ffprobe);
    // The importers receive the tools as bookmark data, not as paths, so a run without both could
    // not make a single picture.
    if (setup.ffmpegBookmark.isAbsent() || setup.ffprobeBookmark.isAbsent())
        return failure("cannot make bookmark data of ffmpeg and ffprobe");

    if (options.bus == CommandLine::Bus::Session) {
        if (const std::string problem = sessionBusProblem(); !problem.empty())
            return failure(problem);
    }

    const std::unique_ptr<OutputFolder> output = OutputFolder::open(options.outputFolder, error);
    if (!output) return failure(error);

    // Declared before the application, so that the bus outlives the application's connection.
    std::unique_ptr<platform::BusDaemon> bus;
    // From here on SIGINT and SIGTERM are held for the application's loop, which ends the run
    // cleanly, stopping what it started.
    platform::Application application(platform::hostApplicationIdentifier());
    // The daemon's address has to be in the environment before application.run(). It replaces an
    // inherited DBUS_SESSION_BUS_ADDRESS, because the last argument of setenv is 1. On the session
    // bus the variable is left as it was.
    if (options.bus == CommandLine::Bus::Private) {
        bus = platform::BusDaemon::start(daemonProgram(), error);
        if (!bus) return failure(error);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
    }
    // setup is moved from here and must not be used afterwards. The session holds on to the output
    // folder; being declared last, it is destroyed first, while the folder, the bus and the
    // application still exist.
    ImportSession session(std::move(setup), *output);
    application.setDelegate(&session);
    application.run();
    return session.exitStatus();
}

}  // namespace reelkeep
