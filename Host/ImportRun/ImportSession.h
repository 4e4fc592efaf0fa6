// ImportSession: the host side of one import run, as the application's delegate: it sends the
// catalogue's unfinished elements to the importers and takes their results into the catalogue.
//
// Each element goes to the importer its `tool` names; one that no importer has read yet goes
// to the one the run chose (the AV importer, which hands what it cannot read to the FF
// importer, or only the FF importer). The session starts the importers it needs (on the session
// bus it uses those that already run), waits for their ImporterReady, sends RequestMaxOps and
// then the elements in RequestAssets batches, each far below the bus's message limit, keeping
// at most kWindow elements at an importer at a time. Every DeliverAssets is taken in with
// dequeueElementWithUpdatedElement and the picture setters, and the catalogue is saved after
// each (deliveries that arrive together, within kSaveDelay, in one save), so that a kill at any
// moment loses at most the work in flight; a file counts as done once it is saved. An element is
// done when a delivery carries the error flag or all three assets.
//
// An importer that ends during the run is started again and its unfinished elements are sent
// again, one at a time until those it held are done; an element in hand at two ends of the AV
// importer goes to the FF importer as a new read (no tool, no assets). The run fails when an
// importer keeps ending, never becomes ready, or all stay silent longer than the slowest
// operation may take (silenceLimit), or when a save fails (a full disk); what was saved before
// stays in the catalogue. At termination (also after SIGINT or SIGTERM) it stops the importers
// that it started.
//
// Ownership: shares the catalogue; owns the per-element bookkeeping, the event manager and its
// handlers, the importers it started, the log and its tick timer.
// Threads: main thread only (the application calls it there).
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Host/Commands/CommandLine.h"
#include "Host/ImportRun/ProgressReporter.h"
#include "Host/Status.h"
#include "Platform/Application/ApplicationDelegate.h"
#include "Platform/Application/SdHandles.h"
#include "Platform/Application/Timer.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Value.h"
#include "Platform/Process/ChildProcess.h"

namespace reelkeep {

class Catalogue;
class ImporterLog;
class MediaElement;

namespace platform {
class AppleEventManager;
class AppleEventHandlerSlot;
}  // namespace platform

class ImportSession : public platform::ApplicationDelegate {
  public:
    // How long a started importer may take to announce itself.
    static constexpr std::chrono::seconds kReadyTimeout{30};
    // Elements at one importer at a time, and in one RequestAssets.
    static constexpr std::size_t kWindow = 512;
    static constexpr std::size_t kBatchElements = 128;
    // A RequestAssets larger than this is split (the bus refuses messages over 64 MiB, and its
    // default configuration far less for a session bus).
    static constexpr std::size_t kRequestBytes = 4 << 20;
    // Ends of one importer a run lives through.
    static constexpr int kMostRestarts = 8;
    // Deliveries are saved once the bus has none waiting, or at the latest after this.
    static constexpr std::chrono::milliseconds kSaveDelay{100};
    // Added to the slowest operation's time before the run gives up on silent importers.
    static constexpr std::chrono::minutes kSilenceMargin{2};

    struct Setup {
        std::shared_ptr<Catalogue> catalogue;
        std::shared_ptr<platform::NotificationCenter> notificationCenter;
        // The library's elements to send, each once.
        std::vector<std::shared_ptr<MediaElement>> elements;
        CommandLine::Options options;  // Importer: for elements no importer has read
        std::string ffImporter;        // the importer programs to start when needed; avImporter
        std::string avImporter;        // may be empty when no element goes to it
        std::string ffmpeg;            // the tools, as the summary names them
        std::string ffprobe;
        platform::Value ffmpegBookmark;  // bookmark data of ffmpeg and ffprobe
        platform::Value ffprobeBookmark;
        std::string logPath;          // the importers' log
        std::size_t alreadyHeld = 0;  // files given that the catalogue held already
    };

    explicit ImportSession(Setup setup);
    ~ImportSession() override;
    ImportSession(const ImportSession&) = delete;
    ImportSession& operator=(const ImportSession&) = delete;

    void awakeFromNib() override {}
    void applicationDidFinishLaunching() override;
    void applicationWillTerminate() override;

    // Why a run on the session bus is refused while another host runs there.
    static std::string anotherHostMessage();
    // How long the importers may stay silent: the slowest operation with these settings (a
    // storyboard of rows x columns tool runs, each up to the tools' watchdog), plus a margin.
    static std::chrono::steady_clock::duration silenceLimit(const CommandLine::Options& options);

    // The run's outcome: ok when every element was processed (unreadable ones included).
    const Status& status() const { return status_; }

  private:
    enum class Phase { Starting, Importing, Finished };

    // One importer the run uses.
    struct Importer {
        std::string identifier;
        std::string program;                              // what is started when it does not run
        std::unique_ptr<platform::ChildProcess> process;  // only when this run started it
        bool ready = false;
        std::chrono::steady_clock::time_point started;
        int restarts = 0;
        // After an end: elements go one at a time until these are done.
        std::vector<std::size_t> suspects;
        std::deque<std::size_t> waiting;  // work not yet sent, in order
        std::size_t inFlight = 0;
    };

    // One element of the run.
    struct Work {
        std::shared_ptr<MediaElement> element;  // the library's own
        std::string identifier;
        std::size_t importer = 0;
        bool sent = false;
        bool done = false;
        bool withFF = false;       // its last delivery came from the FF importer
        int strikes = 0;           // ends of the AV importer while it held the element
        std::string watched;       // the path the importers were given, whose log lines are kept
        bool noThumbnail = false;  // a picture delivered empty
        bool noStoryboard = false;
    };

    bool startImporter(Importer& importer);
    void receiveImporterReady(const std::vector<std::uint8_t>& payload);
    void receiveDeliverAssets(const std::vector<std::uint8_t>& payload);
    void importerReady(Importer& importer);
    // Sends the importer what its window allows; false when the run has failed.
    bool sendMore(std::size_t importer);
    bool sendBatch(Importer& importer, const std::vector<std::size_t>& batch);
    // Saves what was taken in since the last save; false when that failed (the run has ended).
    bool saveNow();
    static int onSave(sd_event_source* source, void* userdata);
    // Reports the files of finishedUnsaved_ as done, and forgets them.
    void reportFinished();
    void elementDequeued(const platform::NotificationCenter::Notification& notification);
    void workDone(Work& work);
    // Keeps why a finished file could not be read, or lacks a picture, in the tools' words from
    // the log; counts a file on which a tool failed as a tool.
    void noteOutcome(Work& work);
    void importerEnded(std::size_t index);
    void tick();
    // Ends the run: summary, then the application.
    void finish(Status status);
    std::size_t indexOfImporter(const std::string& identifier) const;

    // Constant after construction.
    Setup setup_;
    const std::chrono::steady_clock::duration silenceLimit_;

    // Main thread only.
    std::vector<Work> works_;
    std::unordered_map<std::string, std::size_t> workByIdentifier_;
    std::vector<Importer> importers_;  // the FF importer first, then the AV importer if used
    std::unique_ptr<ImporterLog> log_;
    std::unique_ptr<platform::AppleEventManager> events_;
    std::vector<std::unique_ptr<platform::AppleEventHandlerSlot>> handlers_;
    std::unique_ptr<platform::NotificationCenter::Registration> dequeueObserver_;
    std::unique_ptr<platform::Timer> ticker_;
    platform::SdEventSourcePtr saver_;
    // Elements taken in since the last save, and those of them that are done.
    std::unordered_set<std::string> unsaved_;
    std::vector<std::size_t> finishedUnsaved_;
    std::chrono::steady_clock::time_point unsavedSince_;
    std::size_t reported_ = 0;  // files reported done
    // Of those, the unreadable; and the files on which a tool did not start or was ended by a
    // signal.
    std::size_t reportedUnreadable_ = 0;
    std::size_t toolFailures_ = 0;
    ProgressReporter progress_;
    ProgressReporter::Counts counts_;
    Phase phase_ = Phase::Starting;
    std::chrono::steady_clock::time_point began_;
    std::chrono::steady_clock::time_point lastDelivery_;
    std::chrono::steady_clock::time_point lastBusCheck_;
    std::vector<std::string> redirected_;  // paths the FF importer read after AV importer ends
    Status status_ = Status::failed("the run did not start");
};

}  // namespace reelkeep
