// What the reliability suites share: both importer daemons on a private bus with a host in
// front of them, the deliveries collected until every chain has ended, and the rules that the
// deliveries of one element must follow, checked as a whole.
//
// Header-only; the test's own thread.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ImporterFF/classes/Image.h"
#include "ImporterFF/classes/ImporterEvents.h"
#include "Platform/Events/Identifiers.h"
#include "Shared/classes/MediaElement.h"
#include "tests/support/ImporterProcess.h"
#include "tests/support/ImporterRequests.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TestHost.h"

namespace reelkeep::test {

using namespace std::chrono_literals;

inline std::string reliabilityMedia(const std::string& name) {
    return std::string(REELKEEP_RELIABILITY_MEDIA_DIR) + "/" + name;
}

// A process's peak resident memory (VmHWM), in KiB; 0 when it cannot be read.
inline long peakResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// Whether the child process has ended, without reaping it (so that its ImporterProcess still
// knows it; ImporterProcess::isRunning reaps it but keeps its pid, and would signal that pid
// again later).
inline bool hasEnded(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
           info.si_pid == pid;
}

// The processes whose command line holds text (ffprobe or ffmpeg runs on a test's file).
inline std::vector<pid_t> processesMentioning(const std::string& text) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // Read with read(2): a process may end while it is read, which a stream reports by
        // throwing.
        const int fd = open((entry.path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        std::string line;
        char buffer[4096];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) line.append(buffer, n);
        close(fd);
        if (line.find(text) != std::string::npos) found.push_back(std::stoi(name));
    }
    return found;
}

// A host on a private bus, and the importers it starts there.
class Daemons {
  public:
    Daemons()
        : host_(std::make_unique<TestHost>(bus_.address(), platform::hostApplicationIdentifier())) {
    }

    bool ready() const { return bus_.isRunning() && host_->isConnected(); }
    PrivateBus& bus() { return bus_; }
    TestHost& host() { return *host_; }
    // Replaces the host by a new one (after the old one has gone, or beside it when keepOld).
    void replaceHost(std::unique_ptr<TestHost> host) { host_ = std::move(host); }
    std::unique_ptr<TestHost> takeHost() { return std::move(host_); }

    // Starts an importer and waits for its ImporterReady; null when it does not announce itself.
    std::unique_ptr<ImporterProcess> start(const char* program, const std::string& signature,
                                           const std::vector<std::string>& environment = {}) {
        auto importer = std::make_unique<ImporterProcess>(program, bus_.address(), environment);
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto event = host_->nextEvent(1s);
            if (event && event->eventID == ImporterEvents::kImporterReady && event->request &&
                event->request->valueForKey("ImporterSignature").stringValue() == signature)
                return importer;
        }
        ADD_FAILURE() << signature << " did not announce itself";
        return nullptr;
    }
    bool startAV() {
        av = start(REELKEEP_IMPORTER_AV, platform::avImporterIdentifier());
        return av != nullptr;
    }
    bool startFF(const std::vector<std::string>& environment = {}) {
        ff = start(REELKEEP_IMPORTER_FF, platform::ffImporterIdentifier(), environment);
        return ff != nullptr;
    }

    bool request(const std::string& importer, const std::shared_ptr<platform::Dictionary>& r) {
        return host_->send(importer, ImporterEvents::kRequestAssets, r);
    }
    bool maxOps(const std::string& importer, int maximum) {
        return host_->send(importer, ImporterEvents::kRequestMaxOps,
                           platform::Dictionary::make(
                               {{"ImporterMaximumOperations", platform::Value::integer(maximum)}}));
    }
    bool cancel(const std::string& importer, const std::string& library) {
        return host_->send(
            importer, ImporterEvents::kRequestCancel,
            platform::Dictionary::make({{"MediaLibraryIdentifier", platform::Value(library)}}));
    }

    std::unique_ptr<ImporterProcess> av;
    std::unique_ptr<ImporterProcess> ff;

  private:
    PrivateBus bus_;
    std::unique_ptr<TestHost> host_;
};

// Every delivery that reaches host until `ends` chains have ended (an error or a storyboard) or
// timeout has passed, then whatever else comes within settle (a delivery too many shows there).
inline std::vector<Delivery> collect(TestHost& host, std::size_t ends,
                                     std::chrono::milliseconds timeout,
                                     std::chrono::milliseconds settle = 500ms) {
    std::vector<Delivery> all;
    std::size_t ended = 0;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (ended < ends && std::chrono::steady_clock::now() < deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const auto event = host.nextEvent(std::max(left, 1ms));
        if (!event) break;
        if (auto d = asDelivery(*event)) {
            if (d->ends()) ++ended;
            all.push_back(std::move(*d));
        }
    }
    for (const auto& event : host.eventsWithin(settle))
        if (auto d = asDelivery(event)) all.push_back(std::move(*d));
    return all;
}

// As collect, until the chains of the given elements have ended (deliveries of other elements
// are kept too, and do not count).
inline std::vector<Delivery> collectFor(TestHost& host,
                                        const std::vector<std::shared_ptr<MediaElement>>& elements,
                                        std::chrono::milliseconds timeout,
                                        std::vector<Delivery> all = {}) {
    std::set<std::string> waiting;
    for (const auto& e : elements) waiting.insert(e->identifier().stringValue());
    for (const auto& d : all)
        if (d.ends()) waiting.erase(d.identifier());
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!waiting.empty() && std::chrono::steady_clock::now() < deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const auto event = host.nextEvent(std::max(left, 1ms));
        if (!event) break;
        if (auto d = asDelivery(*event)) {
            if (d->ends()) waiting.erase(d->identifier());
            all.push_back(std::move(*d));
        }
    }
    for (const auto& event : host.eventsWithin(300ms))
        if (auto d = asDelivery(event)) all.push_back(std::move(*d));
    return all;
}

// The deliveries of each element, by identifier, in their order.
inline std::map<std::string, std::vector<Delivery>> byElement(const std::vector<Delivery>& all) {
    std::map<std::string, std::vector<Delivery>> mine;
    for (const auto& d : all) mine[d.identifier()].push_back(d);
    return mine;
}

// How one new element's deliveries ended.
enum class Ending { Fault, Read, Refused };

// Checks one new element's deliveries against the rules: a read chain (properties with the tool
// set, then the thumbnail, then the storyboard, each key only in its own delivery, from one
// importer, every picture empty or a JPEG, the storyboard of the canvas size) or the FF
// importer's one error delivery with the properties bit clear. Through the AV importer either
// importer may answer; without it, only the FF importer. fault says what was wrong.
inline Ending checkChain(const std::vector<Delivery>& mine, bool throughAV, int canvasWide,
                         int canvasHigh, std::string& fault) {
    const std::string ff = platform::ffImporterIdentifier();
    const std::string av = platform::avImporterIdentifier();
    std::ostringstream why;
    why << mine.size() << " deliveries:";
    for (const auto& d : mine)
        why << " [" << d.signature << " assets " << d.assets()
            << (d.element->error() ? " error" : "") << (d.thumbnail ? " thumbnail" : "")
            << (d.storyboard ? " storyboard" : "") << "]";
    fault = why.str();
    if (mine.size() == 1) {
        const Delivery& d = mine[0];
        const bool refused = d.element->error() && d.signature == ff &&
                             (d.assets() & MediaAssetProperties) == 0 && !d.thumbnail &&
                             !d.storyboard;
        return refused ? Ending::Refused : Ending::Fault;
    }
    if (mine.size() != 3) return Ending::Fault;
    const std::string& signature = mine[0].signature;
    if (signature != ff && !(throughAV && signature == av)) return Ending::Fault;
    for (const auto& d : mine)
        if (d.signature != signature || d.element->error()) return Ending::Fault;
    if (mine[0].assets() != 1 || mine[0].thumbnail || mine[0].storyboard ||
        mine[0].element->tool().stringValue() != signature)
        return Ending::Fault;
    if (mine[1].assets() != 3 || !mine[1].thumbnail || mine[1].storyboard) return Ending::Fault;
    if (mine[2].assets() != 7 || mine[2].thumbnail || !mine[2].storyboard) return Ending::Fault;
    if (!mine[1].thumbnail->empty() && !Image::decodeJPEG(*mine[1].thumbnail)) {
        fault += "; the thumbnail is no JPEG";
        return Ending::Fault;
    }
    if (!mine[2].storyboard->empty()) {
        const auto storyboard = Image::decodeJPEG(*mine[2].storyboard);
        if (!storyboard || storyboard->width() != canvasWide ||
            storyboard->height() != canvasHigh) {
            fault += "; the storyboard is no JPEG of the canvas size";
            return Ending::Fault;
        }
    }
    fault.clear();
    return Ending::Read;
}

}  // namespace reelkeep::test
