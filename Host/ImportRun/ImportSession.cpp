/*
 * Drives one import run as the application's delegate: it starts the importers, sends them files
 * in batches, takes in what they deliver and saves it in the catalogue. A ready message opens an
 * importer's window for sendMore(); a delivery goes through the library, whose dequeue
 * notification marks the file done and frees its place. Changed elements gather in unsaved_ until
 * saveNow() stores them, and files are reported after that. Meanwhile tick() watches for importers
 * that ended, left or fell silent. Success and failure both go through finish(), which moves
 * phase_ to Finished; most handlers do nothing from then on.
 */
#include "Host/ImportRun/ImportSession.h"

#include <systemd/sd-event.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Host/Catalogue/Catalogue.h"
#include "Host/Commands/ElementFacts.h"
#include "Host/ImportRun/ImporterLog.h"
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
#include "Platform/Process/Task.h"
#include "Shared/classes/MediaElement.h"
#include "Shared/classes/MediaLibrary.h"

namespace reelkeep {

using platform::Dictionary;
using platform::Value;

namespace {

// How often the session looks at the importers and the clocks.
constexpr std::chrono::milliseconds kTickInterval{250};
// How often, on the session bus, it asks whether an importer it did not start is still there.
constexpr std::chrono::seconds kBusCheckInterval{2};
// The importers' environment variable for the tools' watchdog, which the host follows too.
constexpr const char* kWatchdogVariable = "REELKEEP_TOOL_WATCHDOG_MS";

// Positions in importers_. The FF importer has an entry in every run; the entry at kAV exists only
// when a file was assigned to it, so check the size before using kAV.
constexpr std::size_t kFF = 0;
constexpr std::size_t kAV = 1;

std::string plural(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::chrono::milliseconds toolWatchdog() {
    // The whole text must be a positive number: "1500" means 1500 ms, while "1500ms", "0", "-5"
    // and an empty text fall through to the default.
    if (const char* text = std::getenv(kWatchdogVariable)) {
        char* end = nullptr;
        const long long value = std::strtoll(text, &end, 10);
        if (end != text && *end == '\0' && value > 0) return std::chrono::milliseconds(value);
    }
    return platform::Task::DefaultWatchdog;
}

std::string pathOf(const MediaElement& element) {
    const Value path = element.path();
    return ProgressReporter::printable(path.isString() ? path.stringValue() : "(no path)");
}

std::string minutesText(std::chrono::steady_clock::duration duration) {
    return std::to_string(std::chrono::duration_cast<std::chrono::minutes>(duration).count());
}

}  // namespace

std::chrono::steady_clock::duration ImportSession::silenceLimit(
    const CommandLine::Options& options) {
    // The longest single operation: a storyboard runs ffmpeg once per cell, each run up to the
    // watchdog (the properties and the thumbnail take one run each).
    const auto cells = std::max(1, options.storyboardRows * options.storyboardColumns);
    // With the variable at 60000 and a 4 x 4 storyboard this is 16 minutes plus the margin. A
    // limit shorter than the longest honest operation would end runs that are merely slow.
    return toolWatchdog() * cells + kSilenceMargin;
}

ImportSession::ImportSession(Setup setup)
    : setup_(std::move(setup)), silenceLimit_(silenceLimit(setup_.options)), progress_(stderr) {
    importers_.resize(1);
    importers_[kFF].identifier = platform::ffImporterIdentifier();
    importers_[kFF].program = setup_.ffImporter;
    const std::string av = platform::avImporterIdentifier();
    const std::string ff = platform::ffImporterIdentifier();
    const bool newToAV = setup_.options.importer == CommandLine::Importer::AV;
    // From here on a file is known by its index in works_, which the waiting queues,
    // workByIdentifier_, suspects and finishedUnsaved_ all hold. Entries must therefore not be
    // removed or reordered during the run.
    works_.reserve(setup_.elements.size());
    for (const auto& element : setup_.elements) {
        Work work;
        work.element = element;
        work.identifier = element->identifier().stringValue();
        const Value tool = element->tool();
        const std::string toolName = tool.isString() ? tool.stringValue() : std::string();
        // An element that already names a known tool stays with that importer, whatever the option
        // says; the option decides for the others. With the FF importer chosen, an element whose
        // tool is the AV importer still goes to the AV importer.
        work.importer = toolName == ff ? kFF : toolName == av ? kAV : newToAV ? kAV : kFF;
        // Only the constructor changes the size of importers_, so references to its entries held
        // by other methods stay valid during the run.
        if (work.importer == kAV && importers_.size() == 1) {
            importers_.resize(2);
            importers_[kAV].identifier = av;
            importers_[kAV].program = setup_.avImporter;
        }
        // The index is the size before the push_back below; after it, both lines would point one
        // entry too far.
        workByIdentifier_.emplace(work.identifier, works_.size());
        importers_[work.importer].waiting.push_back(works_.size());
        works_.push_back(std::move(work));
    }
    counts_.files = works_.size();
}

ImportSession::~ImportSession() = default;

std::string ImportSession::anotherHostMessage() {
    return "another Reelkeep host (" + platform::hostApplicationIdentifier() +
           ") runs on the session bus, and the importers answer only the newest; quit it, or "
           "leave out --bus session";
}

std::size_t ImportSession::indexOfImporter(const std::string& identifier) const {
    for (std::size_t i = 0; i < importers_.size(); ++i)
        if (importers_[i].identifier == identifier) return i;
    // The number of importers stands for "not found"; callers must compare before they index.
    return importers_.size();
}

void ImportSession::applicationDidFinishLaunching() {
    platform::Application& application = *platform::Application::shared();
    events_ = std::make_unique<platform::AppleEventManager>(application);
    const std::vector<std::string> importers = {platform::ffImporterIdentifier(),
                                                platform::avImporterIdentifier()};
    // The handlers are set before an importer is started, so its ready message cannot come too
    // early. Both identifiers are accepted as senders even when only the FF importer was set up.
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
    if (setup_.notificationCenter) {
        dequeueObserver_ = setup_.notificationCenter->addObserver(
            MediaLibrary::LibraryDidDequeueElementNotification(),
            [this](const platform::NotificationCenter::Notification& notification) {
                elementDequeued(notification);
            });
    }

    ticker_ = platform::Timer::scheduledTimer(application, kTickInterval, [this] { tick(); });
    if (!ticker_) return finish(Status::failed("cannot set up the run's timer"));
    sd_event_source* source = nullptr;
    // The source is left off, at idle priority. A delivery switches it on for one shot, so
    // saveNow() runs when the loop has nothing more urgent. Until saver_ takes it over, a failure
    // has to release the source by hand.
    if (sd_event_add_defer(application.event(), &source, &ImportSession::onSave, this) < 0 ||
        sd_event_source_set_priority(source, SD_EVENT_PRIORITY_IDLE) < 0 ||
        sd_event_source_set_enabled(source, SD_EVENT_OFF) < 0) {
        if (source) sd_event_source_unref(source);
        return finish(Status::failed("cannot set up the run's saving"));
    }
    saver_.reset(source);

    const bool sessionBus = setup_.options.bus == CommandLine::Bus::Session;
    // Repeats the look for another host now that the application runs, to catch one that started
    // meanwhile.
    if (sessionBus &&
        platform::RunningApplication::isRunningElsewhere(platform::hostApplicationIdentifier())) {
        return finish(Status::failed(anotherHostMessage()));
    }
    std::string error;
    log_ = ImporterLog::open(setup_.logPath, application.event(), error);
    // A missing log does not stop the run, so log_ can be null and is checked before each use.
    if (!log_) progress_.message("reelkeep: " + error + "; the importers' messages are dropped");
    if (log_)
        log_->note("reelkeep: a run of " + plural(works_.size(), "file", "files") + " begins");

    phase_ = Phase::Importing;
    // The clocks start together and before the importers do, so that time spent on the
    // preparations above is not taken for silence.
    began_ = std::chrono::steady_clock::now();
    lastDelivery_ = began_;
    lastBusCheck_ = began_;
    for (Importer& importer : importers_) {
        // One already on the session bus announced itself when it started; it serves whichever
        // host is listed last: us.
        if (sessionBus && platform::RunningApplication::processIdentifierForBundleIdentifier(
                              importer.identifier) != 0) {
            // Such an importer has no process here. It is not restarted or stopped by this
            // session; tick() checks instead that it is still on the bus.
            importer.ready = true;
            continue;
        }
        if (!startImporter(importer)) return;
    }
    progress_.update(counts_);
    // Done in a second pass, when each importer has either been started or found running, because
    // importerReady() tries to send work to all of them.
    for (Importer& importer : importers_)
        if (importer.ready) importerReady(importer);
}

bool ImportSession::startImporter(Importer& importer) {
    platform::ChildProcess::Launch launch;
    launch.program = importer.program;
    // With -1 there is no log to write to.
    launch.standardError = log_ ? log_->writeEnd() : -1;  // the importer gets its own copy
    std::string error;
    // A restarted importer has to announce itself again before it gets work, and the new start
    // time gives it the full kReadyTimeout for that.
    importer.ready = false;
    importer.started = std::chrono::steady_clock::now();
    importer.process = platform::ChildProcess::start(launch, error);
    if (!importer.process) {
        finish(Status::failed(error));
        return false;
    }
    return true;
}

void ImportSession::receiveImporterReady(const std::vector<std::uint8_t>& payload) {
    // The bus let only the importers' names through; the signature says which of them.
    const auto request = ImporterEvents::unarchiveRequest(payload);
    if (!request || phase_ != Phase::Importing) return;
    const Value signature = request->valueForKey(ImporterEvents::kImporterSignature);
    if (!signature.isString()) return;
    const std::size_t index = indexOfImporter(signature.stringValue());
    // A repeated announcement is ignored. ready must be set before importerReady() is called,
    // because sendMore() sends nothing to an importer that is not ready.
    if (index == importers_.size() || importers_[index].ready) return;
    importers_[index].ready = true;
    importerReady(importers_[index]);
}

void ImportSession::importerReady(Importer& importer) {
    if (phase_ != Phase::Importing) return;
    // The limit on operations goes out ahead of the first batch, and again after each restart,
    // since a new process knows nothing of the earlier message.
    if (!events_->sendEvent(
            importer.identifier, ImporterEvents::kEventClass, ImporterEvents::kRequestMaxOps,
            ImporterEvents::maximumOperationsPayload(setup_.options.maximumOperations)))
        return finish(
            Status::failed("cannot reach the importer " + importer.identifier + " on the bus"));
    // Silence is counted from here, so that a slow start does not use up the time allowed for the
    // first file.
    lastDelivery_ = std::chrono::steady_clock::now();
    // The AV importer hands files to the FF importer: it gets work once both serve.
    for (std::size_t i = 0; i < importers_.size(); ++i)
        if (!sendMore(i)) return;
}

// Returns false only after the run has been finished with a failure, and the caller must then stop
// at once. Having nothing to send, or an importer that is not ready, is no failure and returns
// true.
bool ImportSession::sendMore(std::size_t index) {
    Importer& importer = importers_[index];
    if (phase_ != Phase::Importing || !importer.ready) return true;
    if (index == kAV && !importers_[kFF].ready) return true;
    // After an end, one element at a time until those it held are done, so that the next end
    // names its cause.
    const bool careful =
        std::any_of(importer.suspects.begin(), importer.suspects.end(),
                    [&](std::size_t w) { return !works_[w].done && works_[w].importer == index; });
    const std::size_t window = careful ? 1 : kWindow;
    while (importer.inFlight < window && !importer.waiting.empty()) {
        std::vector<std::size_t> batch;
        // A batch is limited by its own size and by the room left in the window: with room for 3
        // more, it holds at most 3 elements. In careful mode that makes batches of one.
        while (batch.size() < kBatchElements && importer.inFlight + batch.size() < window &&
               !importer.waiting.empty()) {
            const std::size_t w = importer.waiting.front();
            importer.waiting.pop_front();
            // An index in the queue can be out of date. Files that are done or belong to the other
            // importer are dropped without taking a place.
            if (works_[w].done || works_[w].importer != index) continue;
            batch.push_back(w);
        }
        if (batch.empty()) break;
        if (!sendBatch(importer, batch)) return false;
        // The marks are set after the batch has gone out, because receiveDeliverAssets() takes
        // answers only for files marked as sent. withFF starts false: a handover shows itself
        // later, by a delivery from the FF importer.
        for (const std::size_t w : batch) {
            works_[w].sent = true;
            works_[w].withFF = false;
            // The log's watch is set up once per file; a file sent again after a restart keeps its
            // first one, along with what was noted there.
            if (log_ && works_[w].watched.empty()) {
                const Value path = works_[w].element->path();
                works_[w].watched = path.isString() ? path.stringValue() : std::string();
                log_->watch(works_[w].watched);
            }
        }
        importer.inFlight += batch.size();
    }
    return true;
}

bool ImportSession::sendBatch(Importer& importer, const std::vector<std::size_t>& batch) {
    const CommandLine::Options& options = setup_.options;
    std::vector<std::shared_ptr<MediaElement>> elements;
    elements.reserve(batch.size());
    for (const std::size_t w : batch) elements.push_back(works_[w].element);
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
    if (payload.empty()) {
        finish(Status::failed("cannot archive the request"));
        return false;
    }
    // A request that is too large is cut in half until each part fits: 5 elements become 2 and 3,
    // in the same order. A single element cannot be cut, so there the run ends. The && keeps the
    // second half from being sent when the first one failed.
    if (payload.size() > kRequestBytes) {
        if (batch.size() == 1) {
            finish(Status::failed("the catalogue's record of " + pathOf(*works_[batch[0]].element) +
                                  " is too large to send (" + std::to_string(payload.size()) +
                                  " bytes)"));
            return false;
        }
        const auto half = batch.begin() + static_cast<std::ptrdiff_t>(batch.size() / 2);
        return sendBatch(importer, std::vector<std::size_t>(batch.begin(), half)) &&
               sendBatch(importer, std::vector<std::size_t>(half, batch.end()));
    }
    if (!events_->sendEvent(importer.identifier, ImporterEvents::kEventClass,
                            ImporterEvents::kRequestAssets, payload)) {
        finish(Status::failed("cannot send a request to the importer " + importer.identifier +
                              " (" + std::to_string(payload.size()) + " bytes)"));
        return false;
    }
    return true;
}

void ImportSession::receiveDeliverAssets(const std::vector<std::uint8_t>& payload) {
    if (phase_ != Phase::Importing) return;
    const auto delivery = ImporterDelivery::fromPayload(payload);
    if (!delivery) return;
    const auto& element = delivery->element;
    if (!element || !element->identifier().isString()) return;
    const auto found = workByIdentifier_.find(element->identifier().stringValue());
    if (found == workByIdentifier_.end()) return;  // not one of this run's files
    Work& work = works_[found->second];
    // Drops answers for files already done, and those from an importer that has since ended:
    // importerEnded() clears sent until the file goes out again.
    if (work.done || !work.sent) return;
    lastDelivery_ = std::chrono::steady_clock::now();
    // The importer wrote its lines about the file before it sent this: they are in the pipe.
    if (log_) log_->drain();
    const bool fromFF = delivery->signature == platform::ffImporterIdentifier();
    if (fromFF && work.importer == kAV && !work.withFF) {
        // The AV importer handed it over: the FF importer holds it now.
        work.withFF = true;
        // The file leaves the AV importer's window at the handover and is not added to the FF
        // importer's. workDone() follows the same rule and does not take it off a second time.
        --importers_[kAV].inFlight;
    }

    const auto library = setup_.catalogue->library();
    // The observer of the dequeue marks the work done when it is.
    library->dequeueElementWithUpdatedElement(*element);
    // Three cases: no value means this delivery says nothing about the thumbnail, an empty one
    // means that none could be made, and bytes are the picture itself. The storyboard below works
    // the same way.
    if (delivery->thumbnail) {
        ++counts_.thumbnails;
        work.noThumbnail = delivery->thumbnail->empty();
        if (!delivery->thumbnail->empty()) {
            library->setThumbnailData(Value::data(*delivery->thumbnail), *work.element);
        } else {
            // No picture could be made: none is kept, also not one an earlier run made.
            if (library->thumbnails()) library->thumbnails()->removeValueForKey(work.identifier);
            setup_.catalogue->removeThumbnailDataForElementWithIdentifier(work.identifier);
        }
    }
    if (delivery->storyboard) {
        ++counts_.storyboards;
        work.noStoryboard = delivery->storyboard->empty();
        // A file without video has no picture size: the black cells drawn for it are no
        // storyboard to keep.
        if (!delivery->storyboard->empty() && ElementFacts::hasPictureSize(*work.element)) {
            library->setStoryboardData(Value::data(*delivery->storyboard), *work.element);
        } else {
            // The library in memory and the catalogue each hold a copy, so both have to be
            // cleared, or an old storyboard would outlive the new result.
            if (library->storyboards()) library->storyboards()->removeValueForKey(work.identifier);
            setup_.catalogue->removeStoryboardDataForElementWithIdentifier(work.identifier);
        }
    }
    const auto now = std::chrono::steady_clock::now();
    // Taken only for the first change since the last save, so kSaveDelay limits how long the
    // oldest unsaved change can wait, however many follow it.
    if (unsaved_.empty()) unsavedSince_ = now;
    unsaved_.insert(work.identifier);
    // done was false when this delivery was accepted, so it is true here only if the dequeue above
    // led to workDone(). The outcome is noted before any save below, while the importer's lines
    // have just been drained.
    if (work.done) {
        finishedUnsaved_.push_back(found->second);
        noteOutcome(work);
    }
    // The next files go out before the save, so the importer is not left idle during it. If
    // sending fails, finish() has already saved what was taken in.
    if (work.done && !sendMore(work.importer)) return;
    // What arrived together is saved together, once the bus has nothing more for now; a
    // steady stream is saved every kSaveDelay.
    if (now - unsavedSince_ >= kSaveDelay) {
        saveNow();
    } else if (saver_) {
        sd_event_source_set_enabled(saver_.get(), SD_EVENT_ONESHOT);
    }
}

bool ImportSession::saveNow() {
    if (unsaved_.empty()) return true;
    // On failure unsaved_ is still full, so finish() tries once more to save it before it gives
    // up.
    if (Status saved = setup_.catalogue->saveElements(unsaved_); !saved) {
        finish(Status::failed(saved.message() +
                              "; the catalogue keeps everything saved before, and the next "
                              "import goes on from there"));
        return false;
    }
    // Must be emptied before finish() is called below, which would otherwise save the same
    // elements again.
    unsaved_.clear();
    // A file counts as done once the catalogue holds it.
    reportFinished();
    progress_.update(counts_);
    // Every file is done and nothing is left unsaved: the one place where a run ends well.
    if (phase_ == Phase::Importing && counts_.done == counts_.files) finish(Status::ok());
    return true;
}

void ImportSession::noteOutcome(Work& work) {
    if (!log_) return;
    const ImporterLog::Notes notes = log_->forget(work.watched);
    if (notes.toolFailed) ++toolFailures_;
    std::string reason;
    // Messages are joined with "; " and kept only when the file was unreadable or a picture is
    // missing. After a good result the reason is set to an empty text, even if the tools printed
    // something.
    if (work.element->error() || work.noThumbnail || work.noStoryboard)
        for (const std::string& message : notes.messages)
            reason += (reason.empty() ? "" : "; ") + message;
    setup_.catalogue->setReasonForElementWithIdentifier(work.identifier, reason);
}

void ImportSession::reportFinished() {
    for (const std::size_t w : finishedUnsaved_) {
        ProgressReporter::Counts shown = counts_;
        // counts_.done may be ahead, since it counts files not yet saved. If 10 files were
        // reported and one save covers 3 more, their lines show 11, 12 and 13, although
        // counts_.done is already 13.
        shown.done = ++reported_;
        if (works_[w].element->error()) ++reportedUnreadable_;
        progress_.fileFinished(pathOf(*works_[w].element), works_[w].element->error(), shown);
    }
    finishedUnsaved_.clear();
}

int ImportSession::onSave(sd_event_source*, void* userdata) {
    static_cast<ImportSession*>(userdata)->saveNow();
    // A negative result would make sd-event switch the source off for good; failures are dealt
    // with in saveNow().
    return 0;
}

void ImportSession::elementDequeued(const platform::NotificationCenter::Notification& note) {
    if (!note.userInfo) return;
    const auto element =
        note.userInfo->valueForKey(MediaLibrary::LibraryElementKey).objectAs<MediaElement>();
    if (!element || !element->identifier().isString()) return;
    const auto found = workByIdentifier_.find(element->identifier().stringValue());
    if (found == workByIdentifier_.end()) return;
    Work& work = works_[found->second];
    if (work.done) return;
    // Counts the stage where the properties are known and both pictures are still to come.
    if (!element->requiresAssets(MediaAssetProperties) && !element->error() &&
        element->requiresAssets(MediaAssetThumbnail) &&
        element->requiresAssets(MediaAssetStoryboard))
        ++counts_.properties;
    const Value assets = element->assets();
    const bool complete =
        assets.isNumber() && (assets.longLongValue() & MediaAssetAll) == MediaAssetAll;
    // A file is done when every bit of MediaAssetAll is present, or at once when it has the error
    // flag, as nothing more is to be expected then.
    if (!element->error() && !complete) return;
    workDone(work);
}

void ImportSession::workDone(Work& work) {
    work.done = true;
    ++counts_.done;
    if (work.element->error()) ++counts_.unreadable;
    // A file handed over has already left the AV importer's window in receiveDeliverAssets().
    // Subtracting again would take inFlight, an unsigned count, below zero and wrap it round.
    if (!(work.importer == kAV && work.withFF)) --importers_[work.importer].inFlight;
}

void ImportSession::importerEnded(std::size_t index) {
    Importer& importer = importers_[index];
    // Read now, because startImporter() puts a new process in place of this one.
    const std::string how = importer.process->howItEnded();
    // Restarts add up over the whole run and are not reset by success, so an importer that keeps
    // ending cannot hold the run in a loop.
    if (++importer.restarts > kMostRestarts)
        return finish(Status::failed("the importer " + importer.program + " ended " +
                                     std::to_string(importer.restarts) + " times (last " + how +
                                     "); see " + setup_.logPath));
    // The AV importer hands files to the FF importer: when the FF importer ends, what the AV
    // importer handed it meanwhile is lost, so both begin again.
    std::vector<std::size_t> restart = {index};
    if (index == kFF && importers_.size() > kAV && importers_[kAV].process) {
        importers_[kAV].process->stop();
        restart.push_back(kAV);
    }
    std::size_t resent = 0;
    std::vector<std::string> redirectedNow;
    for (const std::size_t i : restart) {
        Importer& each = importers_[i];
        // Only an AV importer that ended by itself puts blame on its files. When it was stopped
        // because the FF importer ended, they go out again without a strike.
        const bool blame = i == index && index == kAV;
        std::vector<std::size_t> again;
        std::vector<std::size_t> toFF;
        for (std::size_t w = 0; w < works_.size(); ++w) {
            Work& work = works_[w];
            if (work.importer != i || !work.sent || work.done) continue;
            // When only the AV importer ended, a file it had handed over is still being read. It
            // stays marked as sent, so its delivery will be accepted.
            if (i == kAV && work.withFF && index == kAV) continue;  // the FF importer holds it
            work.sent = false;
            work.withFF = false;
            // A file in hand at the first end gets one strike and goes back to the AV importer; at
            // the second end it has two and moves to the FF importer for the rest of the run.
            if (blame && ++work.strikes >= 2) {
                // Twice in hand when the AV importer ended: the FF importer reads it whole.
                work.element->setTool(Value(std::string()));
                work.element->removeAssets(MediaAssetAll);
                work.importer = kFF;
                toFF.push_back(w);
                redirected_.push_back(pathOf(*work.element));
                redirectedNow.push_back(redirected_.back());
                continue;
            }
            again.push_back(w);
        }
        // Put in front of the files not sent yet and in their old order, so that the suspects come
        // first. sendMore() then sends them one by one, and the next end points to a single file.
        each.waiting.insert(each.waiting.begin(), again.begin(), again.end());
        importers_[kFF].waiting.insert(importers_[kFF].waiting.begin(), toFF.begin(), toFF.end());
        if (blame) each.suspects = again;
        // Each file counted here has either gone back to a queue or was taken off at the handover,
        // so the window starts empty.
        each.inFlight = 0;
        resent += again.size() + toFF.size();
    }
    progress_.message("reelkeep: the importer " + importer.program + " ended (" + how +
                      "); it starts again, and " + plural(resent, "file goes", "files go") +
                      " to the importers again");
    for (const std::string& path : redirectedNow)
        progress_.message("reelkeep: " + path +
                          " brought the AV importer down twice; the FF importer reads it instead");
    if (log_) log_->note("reelkeep: the importer " + importer.program + " ended (" + how + ")");
    // Nothing is sent yet. When the new process announces itself, importerReady() calls sendMore()
    // for each importer, which also sends the files just moved to the FF importer.
    for (const std::size_t i : restart)
        if (!startImporter(importers_[i])) return;
}

void ImportSession::tick() {
    if (phase_ != Phase::Importing) return;
    const auto now = std::chrono::steady_clock::now();
    const bool checkBus = now - lastBusCheck_ > kBusCheckInterval;
    if (checkBus) lastBusCheck_ = now;
    for (std::size_t i = 0; i < importers_.size(); ++i) {
        Importer& importer = importers_[i];
        if (importer.process && importer.process->hasEnded()) {
            importerEnded(i);
            // importerEnded() may have finished the run, after too many restarts or a failed
            // start; the remaining checks would then report a second problem.
            if (phase_ != Phase::Importing) return;
            continue;
        }
        // This importer was found on the session bus and is not ours to restart, so the run ends
        // when it leaves. Asking the bus every tick would be wasteful, hence the slower check.
        if (!importer.process && checkBus &&
            platform::RunningApplication::processIdentifierForBundleIdentifier(
                importer.identifier) == 0)
            return finish(
                Status::failed("the importer " + importer.identifier + " left the session bus"));
        if (!importer.ready && now - importer.started > kReadyTimeout)
            return finish(Status::failed("the importer " + importer.program +
                                         " did not become ready within " +
                                         std::to_string(kReadyTimeout.count()) + " s"));
    }
    const bool allReady = std::all_of(importers_.begin(), importers_.end(),
                                      [](const Importer& each) { return each.ready; });
    // While an importer is starting, kReadyTimeout applies instead of the silence limit.
    if (allReady && now - lastDelivery_ > silenceLimit_)
        return finish(Status::failed("no answer from the importers for " +
                                     minutesText(silenceLimit_) + " minutes; giving up"));
    if (progress_.isTerminal()) {
        if (counts_.done > 0) {
            const auto elapsed = now - began_;
            // Assumes that the remaining files take as long as those done: 10 of 40 files in 20 s
            // leave 20 * 30 / 10 = 60 s. With nothing done yet there is no estimate, and no
            // division by zero.
            counts_.remaining = std::chrono::duration_cast<std::chrono::seconds>(
                elapsed * static_cast<double>(counts_.files - counts_.done) /
                static_cast<double>(counts_.done));
        }
        progress_.update(counts_);
    }
}

void ImportSession::finish(Status status) {
    // Only the first call counts, so the first reason given is the one shown, and later calls do
    // not print a second summary.
    if (phase_ == Phase::Finished) return;
    // What was taken in is kept, however the run ends.
    if (!unsaved_.empty()) {
        if (Status saved = setup_.catalogue->saveElements(unsaved_); !saved) {
            // A failed save changes the status only if the run had gone well; otherwise the
            // earlier failure, which is the real cause, stays.
            if (status.isOk())
                status = Status::failed(saved.message() +
                                        "; the catalogue keeps everything saved before, and the "
                                        "next import goes on from there");
        } else {
            reportFinished();
        }
        unsaved_.clear();
        finishedUnsaved_.clear();
    }
    phase_ = Phase::Finished;
    status_ = std::move(status);
    progress_.end();
    if (!status_) progress_.message("reelkeep: " + status_.message());
    // Only what the catalogue holds counts: a file taken in but not saved is not finished.
    const std::size_t imported = reported_ - reportedUnreadable_;
    std::string summary = "reelkeep: " + plural(counts_.files, "file", "files") + ": " +
                          std::to_string(imported) + " imported, " +
                          std::to_string(reportedUnreadable_) + " unreadable";
    if (reported_ < counts_.files)
        summary += ", " + std::to_string(counts_.files - reported_) + " not finished";
    if (setup_.alreadyHeld > 0)
        summary += "; " + std::to_string(setup_.alreadyHeld) + " already in the catalogue";
    if (!redirected_.empty())
        summary += "; " + plural(redirected_.size(), "file", "files") +
                   " read by the FF importer after the AV importer failed on " +
                   (redirected_.size() == 1 ? "it" : "them");
    summary += "; catalogue " + ProgressReporter::printable(setup_.catalogue->path());
    progress_.message(summary);
    // The tools are to blame only when they failed as tools on every file (damaged files
    // make them fail too, with an exit status).
    if (counts_.files > 0 && counts_.unreadable == counts_.files &&
        toolFailures_ == counts_.files) {
        std::string tools = "ffprobe " + setup_.ffprobe + ", ffmpeg " + setup_.ffmpeg;
        for (const Importer& importer : importers_) tools += ", " + importer.program;
        progress_.message("reelkeep: no file could be read; the tools may be wrong: " +
                          ProgressReporter::printable(tools) + " (see " +
                          ProgressReporter::printable(setup_.logPath) + ")");
    }
    if (auto* application = platform::Application::shared())
        application->terminate(status_.isOk() ? 0 : status_.exitStatus());
}

void ImportSession::applicationWillTerminate() {
    // Reached without a finish() when the application is ended from outside. What was delivered is
    // still saved and the summary printed before anything is taken down.
    if (phase_ != Phase::Finished)
        finish(Status::failed(
            "stopped (interrupted, or the bus went away) before every file was done; the next "
            "import goes on from there"));
    // The timer, the save source and the observer call into this session, so they go first; none
    // of them can then act on importers that are being stopped.
    ticker_.reset();
    saver_.reset();
    dequeueObserver_.reset();
    // The importer that hands over stops first, so nothing is handed to a stopped one.
    for (auto importer = importers_.rbegin(); importer != importers_.rend(); ++importer)
        if (importer->process) importer->process->stop();
    // Picks up the last lines the importers wrote before they stopped. The handlers then go before
    // the event manager they were registered with.
    if (log_) log_->drain();
    handlers_.clear();
    events_.reset();
    log_.reset();
}

}  // namespace reelkeep
