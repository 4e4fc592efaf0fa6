// ImportSession: the host side of one `reelkeep import` run, as the application's delegate.
//
// Once the application runs under the host identifier, the session makes sure its importers
// serve it: with the AV importer both the AV importer and the FF importer it hands unreadable
// files to, otherwise only the FF importer. It starts each (or, on the session bus, uses one that
// already runs), waits for every ImporterReady, sends each RequestMaxOps and then one
// RequestAssets with every element to the first, and takes in the DeliverAssets events of both:
// each is matched to its file by the element's identifier, its pictures are written into the
// output folder, and the file is done when its storyboard came or a delivery carried the error
// flag. When every file is done, or the run fails (an importer ends, never becomes ready, or
// they stay silent too long; a picture cannot be written), it writes index.json, prints a
// summary and ends the application with the run's status. At termination (also after SIGINT or
// SIGTERM) it stops the importers that it started.
//
// Ownership: owns the items, the event manager and its handlers, the importers it started and
// its tick timer; borrows the output folder, which must outlive it.
// Threads: main thread only (the application calls it there).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Host/CommandLine.h"
#include "Host/ImportItem.h"
#include "Host/ProgressReporter.h"
#include "Platform/Application/ApplicationDelegate.h"
#include "Platform/Application/Timer.h"
#include "Platform/Foundation/Value.h"
#include "Platform/Process/ChildProcess.h"

namespace reelkeep {

class MediaLibrary;

namespace platform {
class AppleEventManager;
class AppleEventHandlerSlot;
}  // namespace platform

class OutputFolder;

class ImportSession : public platform::ApplicationDelegate {
  public:
    // How long a started importer may take to announce itself.
    static constexpr std::chrono::seconds kReadyTimeout{30};
    // How long the run waits for the next delivery before it gives up, at the least; large
    // storyboards (one ffmpeg run per cell) get kSilencePerCell per cell when that is longer.
    static constexpr std::chrono::minutes kSilenceLimit{10};
    static constexpr std::chrono::seconds kSilencePerCell{10};

    struct Setup {
        std::vector<std::string> files;  // absolute paths, in input order
        CommandLine::Options options;
        std::string ffImporter;          // the importer programs to start when needed;
        std::string avImporter;          // avImporter empty with --importer ff
        platform::Value ffmpegBookmark;  // bookmark data of ffmpeg and ffprobe
        platform::Value ffprobeBookmark;
    };

    ImportSession(Setup setup, OutputFolder& output);
    ~ImportSession() override;
    ImportSession(const ImportSession&) = delete;
    ImportSession& operator=(const ImportSession&) = delete;

    void awakeFromNib() override {}
    void applicationDidFinishLaunching() override;
    void applicationWillTerminate() override;

    // Why a run on the session bus is refused while another host runs there.
    static std::string anotherHostMessage();

    // The run's exit status: 0 when every file was processed, 1 otherwise.
    int exitStatus() const { return exitStatus_; }
    const std::vector<ImportItem>& items() const { return items_; }

  private:
    enum class Phase { Starting, WaitingForReady, Importing, Finished };

    // One importer the run uses.
    struct Importer {
        std::string identifier;
        std::string program;                              // what is started when it does not run
        std::unique_ptr<platform::ChildProcess> process;  // only when this run started it
        bool ready = false;
    };

    // Starts the importer, its standard error into log; false when the run has failed.
    bool startImporter(Importer& importer, int log);
    void sendRequests();
    void receiveImporterReady(const std::vector<std::uint8_t>& payload);
    void receiveDeliverAssets(const std::vector<std::uint8_t>& payload);
    // Writes one picture of item; false (the run has failed) when it cannot be written.
    bool writePicture(ImportItem& item, const std::vector<std::uint8_t>& bytes, const char* kind,
                      std::optional<std::string>& written);
    void tick();
    // Ends the run: index, summary, then the application with status.
    void finish(int status, const std::string& problem);
    void writeIndex();
    std::string importerEnding(Importer& importer, const char* when);

    // Constant after construction.
    Setup setup_;
    OutputFolder& output_;
    // The run's library: it gives every element its owner and batch.
    const std::shared_ptr<MediaLibrary> library_;
    const std::chrono::steady_clock::duration silenceLimit_;

    // Main thread only.
    std::vector<ImportItem> items_;
    std::unordered_map<std::string, std::size_t> itemByIdentifier_;
    std::unique_ptr<platform::AppleEventManager> events_;
    std::vector<std::unique_ptr<platform::AppleEventHandlerSlot>> handlers_;
    // The importer that gets the requests first, then (with the AV importer) the FF importer
    // it hands over to.
    std::vector<Importer> importers_;
    std::unique_ptr<platform::Timer> ticker_;
    ProgressReporter progress_;
    ProgressReporter::Counts counts_;
    Phase phase_ = Phase::Starting;
    bool requestsSent_ = false;
    std::chrono::steady_clock::time_point phaseStarted_;
    std::chrono::steady_clock::time_point lastDelivery_;
    std::chrono::steady_clock::time_point lastBusCheck_;
    int exitStatus_ = 1;
};

}  // namespace reelkeep
