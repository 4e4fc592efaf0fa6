/*
 * Runs one import from start to exit: it brings the importers up, sends one request for all files,
 * stores what comes back and writes an index. phase_ steers it: applicationDidFinishLaunching sets
 * WaitingForReady, sendRequests sets Importing once the importers are ready, and finish sets
 * Finished. Deliveries find their item through itemByIdentifier_, while tick ends the run when an
 * importer disappears or stays silent too long. Endings go through finish, which acts once, so a
 * method that has called it returns straight afterwards.
 */
#include "Host/ImportSession.h"

#include <algorithm>

#include "Host/IndexWriter.h"
#include "Host/OutputFolder.h"
#include "Host/OutputNamer.h"
#include "ImporterFF/classes/ImporterDelivery.h"
#include "ImporterFF/classes/ImporterEvents.h"
#include "ImporterFF/classes/ImporterImageMetrics.h"
#include "ImporterFF/classes/ImporterRequest.h"
#include "Platform/Application/Application.h"
#include "Platform/Events/AppleEventHandlerSlot.h"
#include "Platform/Events/AppleEventManager.h"
#include "Platform/Events/Identifiers.h"
#include "Platform/Events/RunningApplication.h"
#include "Platform/Foundation/Array.h"
#include "Platform/Foundation/Dictionary.h"
#include "Platform/Process/FileDescriptor.h"
#include "Shared/classes/MediaElement.h"
#include "Shared/classes/MediaLibrary.h"

namespace reelkeep {

using platform::Dictionary;
using platform::Value;

namespace {

// How often the session looks at the importer and the clocks.
constexpr std::chrono::milliseconds kTickInterval{250};
// How often, on the session bus, it asks whether an importer it did not start is still there.
constexpr std::chrono::seconds kBusCheckInterval{2};

constexpr const char* kIndexName = "index.json";
constexpr const char* kLogName = "importer.log";

std::string plural(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

// Makes one item per file, in the order given, each with a new element whose identifier later
// leads a delivery back to it. The silence limit is the storyboard's cells times kSilencePerCell,
// but not less than kSilenceLimit. The initialisers read setup_, as the parameter has been moved
// from.
ImportSession::ImportSession(Setup setup, OutputFolder& output)
    : setup_(std::move(setup)),
      output_(output),
      library_(MediaLibrary::make()),
      silenceLimit_(std::max<std::chrono::steady_clock::duration>(
          kSilenceLimit,
          kSilencePerCell * setup_.options.storyboardRows * setup_.options.storyboardColumns)),
      progress_(stderr) {
    OutputNamer namer;
    items_.reserve(setup_.files.size());
    for (const std::string& path : setup_.files) {
        ImportItem item;
        item.path = path;
        item.name = namer.nameForPath(path);
        // As the catalogue makes a new element: the library's owner and batch, assets 0, tool
        // "", a bookmark of the file and the other defaults.
        auto element = MediaElement::initWithLibrary(library_, Value(path));
        item.identifier = element->identifier().stringValue();
        item.element = std::move(element);
        // The size before push_back is the index the item is about to get; the map stays right
        // only while items_ is neither reordered nor shortened.
        itemByIdentifier_.emplace(item.identifier, items_.size());
        items_.push_back(std::move(item));
    }
    counts_.files = items_.size();
    // The order matters: sendRequests gives the files to the first importer, and
    // applicationWillTerminate stops them from the first on.
    if (!setup_.avImporter.empty())
        importers_.push_back({platform::avImporterIdentifier(), setup_.avImporter, nullptr, false});
    importers_.push_back({platform::ffImporterIdentifier(), setup_.ffImporter, nullptr, false});
}

ImportSession::~ImportSession() = default;

std::string ImportSession::anotherHostMessage() {
    return "another Reelkeep host (" + platform::hostApplicationIdentifier() +
           ") runs on the session bus, and the importers answer only the newest; quit it, or "
           "leave out --bus session";
}

// Sets up the handlers first and starts the importers last, so that no announcement can come
// before there is a handler for it.
void ImportSession::applicationDidFinishLaunching() {
    platform::Application& application = *platform::Application::shared();
    events_ = std::make_unique<platform::AppleEventManager>(application);
    const std::vector<std::string> importers = {platform::ffImporterIdentifier(),
                                                platform::avImporterIdentifier()};
    handlers_.push_back(events_->setEventHandler(
        ImporterEvents::kEventClass, ImporterEvents::kImporterReady, importers,
        [this](const std::vector<std::uint8_t>& payload, const std::string&) {
            receiveImporterReady(payload);
        }));
    handlers_.push_back(events_->setEventHandler(
        ImporterEvents::kEventClass, ImporterEvents::kDeliverAssets, importers,
        [this](const std::vector<std::uint8_t>& payload, const std::string&) {
            receiveDeliverAssets(payload);
        }));

    ticker_ = platform::Timer::scheduledTimer(application, kTickInterval, [this] { tick(); });
    if (!ticker_) return finish(1, "cannot set up the run's timer");

    const bool sessionBus = setup_.options.bus == CommandLine::Bus::Session;
    if (sessionBus &&
        platform::RunningApplication::isRunningElsewhere(platform::hostApplicationIdentifier())) {
        return finish(1, anotherHostMessage());
    }
    // receiveImporterReady sends the requests only in this phase, so it is set before an importer
    // is started.
    phase_ = Phase::WaitingForReady;
    phaseStarted_ = std::chrono::steady_clock::now();
    lastBusCheck_ = phaseStarted_;
    // Opened only when an importer has to be started; when all are on the bus already, no log is
    // made. Failing to open it is reported but does not stop the run.
    platform::FileDescriptor log;
    for (Importer& importer : importers_) {
        // One already on the session bus announced itself when it started; it serves whichever
        // host is listed last: us.
        if (sessionBus && platform::RunningApplication::processIdentifierForBundleIdentifier(
                              importer.identifier) != 0) {
            // It will not announce itself again. Its process stays null, which tells tick to look
            // for it on the bus instead.
            importer.ready = true;
            continue;
        }
        if (!log.isOpen()) {
            log = output_.openLogFile(kLogName);
            if (!log.isOpen())
                progress_.message(std::string("reelkeep: cannot write ") + kLogName + " in " +
                                  output_.path() + "; the importers' messages are dropped");
        }
        if (!startImporter(importer, log.get())) return;
    }
    // When every importer was on the bus already, no announcement will come to trigger the
    // requests.
    if (std::all_of(importers_.begin(), importers_.end(),
                    [](const Importer& importer) { return importer.ready; }))
        sendRequests();
}

// When false comes back the run has already been finished, so the caller has only to return.
bool ImportSession::startImporter(Importer& importer, int log) {
    platform::ChildProcess::Launch launch;
    launch.program = importer.program;
    launch.standardError = log;  // the importer gets its own copy
    std::string error;
    importer.process = platform::ChildProcess::start(launch, error);
    if (!importer.process) {
        finish(1, error);
        return false;
    }
    return true;
}

void ImportSession::receiveImporterReady(const std::vector<std::uint8_t>& payload) {
    // The bus let only the importers' names through; the signature says which of them.
    const auto request = ImporterEvents::unarchiveRequest(payload);
    if (!request) return;
    const Value signature = request->valueForKey(ImporterEvents::kImporterSignature);
    for (Importer& importer : importers_)
        if (signature.isString() && signature.stringValue() == importer.identifier)
            importer.ready = true;
    // The phase test keeps a repeated announcement from sending the requests twice.
    if (phase_ == Phase::WaitingForReady &&
        std::all_of(importers_.begin(), importers_.end(),
                    [](const Importer& each) { return each.ready; }))
        sendRequests();
}

// Every importer is told the operation limit before the first of them gets the files, in a single
// request. Importing begins only after all sends succeed; an earlier failure ends the run without
// an index, as requestsSent_ is not yet set.
void ImportSession::sendRequests() {
    const CommandLine::Options& options = setup_.options;
    for (const Importer& each : importers_) {
        if (!events_->sendEvent(
                each.identifier, ImporterEvents::kEventClass, ImporterEvents::kRequestMaxOps,
                ImporterEvents::maximumOperationsPayload(options.maximumOperations)))
            return finish(1, "cannot reach the importer " + each.identifier + " on the bus");
    }
    const std::string importer = importers_.front().identifier;

    std::vector<std::shared_ptr<MediaElement>> elements;
    elements.reserve(items_.size());
    for (const ImportItem& item : items_) elements.push_back(item.element);
    ImporterImageMetrics metrics;
    metrics.thumbnailPosition = options.thumbnailPosition;
    metrics.storyboardRows = options.storyboardRows;
    metrics.storyboardColumns = options.storyboardColumns;
    metrics.storyboardSize = options.storyboardSize;
    metrics.picturesAsDisplayed = options.picturesAsDisplayed;
    const std::vector<std::uint8_t> payload =
        ImporterRequest::make(std::move(elements), metrics, setup_.ffmpegBookmark,
                              setup_.ffprobeBookmark)
            .payload();
    if (payload.empty()) return finish(1, "cannot archive the request");
    if (!events_->sendEvent(importer, ImporterEvents::kEventClass, ImporterEvents::kRequestAssets,
                            payload)) {
        return finish(1, "cannot send the request to the importer (" +
                             std::to_string(payload.size()) + " bytes)");
    }
    requestsSent_ = true;
    phase_ = Phase::Importing;
    lastDelivery_ = std::chrono::steady_clock::now();
    progress_.update(counts_);
}

// False means that finish has been called and the caller must return at once. An item named "clip"
// and the kind "thumbnail" give "clip.thumbnail.jpg". written is set only after the file is
// stored, so a failed write or an empty picture leaves it as it was.
bool ImportSession::writePicture(ImportItem& item, const std::vector<std::uint8_t>& bytes,
                                 const char* kind, std::optional<std::string>& written) {
    if (bytes.empty()) return true;  // no picture could be made: nothing to write
    const std::string name = item.name + "." + kind + ".jpg";
    const std::string error = output_.writeFile(name, bytes);
    if (!error.empty()) {
        finish(1, error);
        return false;
    }
    written = name;
    return true;
}

// Stores one delivery. Those that arrive outside the importing phase, cannot be read, or belong to
// an unknown or finished item are dropped and do not restart the silence clock.
void ImportSession::receiveDeliverAssets(const std::vector<std::uint8_t>& payload) {
    if (phase_ != Phase::Importing) return;
    const auto delivery = ImporterDelivery::fromPayload(payload);
    if (!delivery) return;
    const auto& element = delivery->element;
    const auto found = itemByIdentifier_.find(element->identifier().stringValue());
    if (found == itemByIdentifier_.end()) return;  // not one of this run's files
    ImportItem& item = items_[found->second];
    if (item.done) return;
    lastDelivery_ = std::chrono::steady_clock::now();
    item.element = element;

    const bool hasThumbnail = delivery->thumbnail.has_value();
    const bool hasStoryboard = delivery->storyboard.has_value();
    if (hasThumbnail) {
        ++counts_.thumbnails;
        if (!writePicture(item, *delivery->thumbnail, "thumbnail", item.thumbnail)) return;
    }
    if (hasStoryboard) {
        ++counts_.storyboards;
        if (!writePicture(item, *delivery->storyboard, "storyboard", item.storyboard)) return;
    }
    // A delivery counts for properties only when it brings no picture and no error, and its
    // element no longer needs them.
    if (!hasThumbnail && !hasStoryboard && !element->error() &&
        !element->requiresAssets(MediaAssetProperties)) {
        ++counts_.properties;
    }
    if (element->error()) ++counts_.unreadable;
    // A storyboard or an error ends a file; a thumbnail alone does not. As later deliveries for it
    // are dropped above, a file adds at most one to done and to unreadable.
    item.done = hasStoryboard || element->error();
    if (!item.done) return progress_.update(counts_);
    ++counts_.done;
    progress_.fileFinished(item.path, element->error(), counts_);
    // Unreadable files count as done, so they do not by themselves make the exit status nonzero.
    if (counts_.done == counts_.files) finish(0, {});
}

std::string ImportSession::importerEnding(Importer& importer, const char* when) {
    return "the importer " + importer.program + " ended " + when + " (" +
           importer.process->howItEnded() + "); see " + output_.path() + "/" + kLogName;
}

void ImportSession::tick() {
    const auto now = std::chrono::steady_clock::now();
    if (phase_ != Phase::WaitingForReady && phase_ != Phase::Importing) return;
    const bool importing = phase_ == Phase::Importing;
    // Importers started here are checked through their process at each tick; the others need a bus
    // query, which is made only once per kBusCheckInterval.
    const bool checkBus = now - lastBusCheck_ > kBusCheckInterval;
    if (checkBus) lastBusCheck_ = now;
    for (Importer& importer : importers_) {
        if (importer.process && importer.process->hasEnded())
            return finish(1, importerEnding(importer, importing ? "while files were being imported"
                                                                : "before it was ready"));
        if (!importer.process && checkBus &&
            platform::RunningApplication::processIdentifierForBundleIdentifier(
                importer.identifier) == 0)
            return finish(1, "the importer " + importer.identifier + " left the session bus");
    }
    // Until the requests are sent only the wait for readiness is timed, and the first importer
    // that is not ready is named.
    if (!importing) {
        if (now - phaseStarted_ <= kReadyTimeout) return;
        for (const Importer& importer : importers_) {
            if (!importer.ready)
                return finish(1, "the importer " + importer.program +
                                     " did not become ready within " +
                                     std::to_string(kReadyTimeout.count()) + " s");
        }
        return;
    }
    if (now - lastDelivery_ > silenceLimit_) {
        // The cast drops any part of a minute: a limit of 150 s would be reported as 2 minutes.
        const auto minutes =
            std::chrono::duration_cast<std::chrono::minutes>(silenceLimit_).count();
        return finish(1, "no answer from the importers for " + std::to_string(minutes) +
                             " minutes; giving up");
    }
}

void ImportSession::writeIndex() {
    const std::string text = IndexWriter::json(items_);
    const std::string error =
        output_.writeFile(kIndexName, std::vector<std::uint8_t>(text.begin(), text.end()));
    // finish passes exitStatus_ on after this call, so a failed index makes the run end with 1
    // even if every file was imported.
    if (!error.empty()) {
        progress_.message("reelkeep: " + error);
        exitStatus_ = 1;
    }
}

// The phase is set first, so that a second call, such as one from applicationWillTerminate, does
// nothing. The index and the summary follow only if the request was sent, and then also for a run
// that broke off.
void ImportSession::finish(int status, const std::string& problem) {
    if (phase_ == Phase::Finished) return;
    phase_ = Phase::Finished;
    exitStatus_ = status;
    progress_.end();
    if (!problem.empty()) progress_.message("reelkeep: " + problem);
    if (requestsSent_) {
        writeIndex();
        // Every unreadable file is also done, so this cannot go below zero: 10 files with 7 done,
        // 2 of them unreadable, give 5 imported, 2 unreadable and 3 not finished.
        const std::size_t imported = counts_.done - counts_.unreadable;
        std::string summary = "reelkeep: " + plural(counts_.files, "file", "files") + ": " +
                              std::to_string(imported) + " imported, " +
                              std::to_string(counts_.unreadable) + " unreadable";
        if (counts_.done < counts_.files)
            summary += ", " + std::to_string(counts_.files - counts_.done) + " not finished";
        summary += "; results in " + output_.path();
        progress_.message(summary);
    }
    if (auto* application = platform::Application::shared()) application->terminate(exitStatus_);
}

// Arriving here before Finished means that something other than finish ended the application;
// finish then still writes the index of what had arrived, if the request was sent.
void ImportSession::applicationWillTerminate() {
    if (phase_ != Phase::Finished)
        finish(1, "stopped (interrupted, or the bus went away) before every file was done");
    ticker_.reset();
    // The importer that hands over first stops first, so nothing is handed to a stopped one.
    for (Importer& importer : importers_)
        if (importer.process) importer.process->stop();
    // The handlers were made by events_, so they are let go before it.
    handlers_.clear();
    events_.reset();
}

}  // namespace reelkeep
