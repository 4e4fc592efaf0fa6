/*
 * Finds the elements of the main collection that lack a usable fingerprint or a content hash and
 * fills these in, batch by batch. Each batch has three steps: the calling thread copies what the
 * work needs out of the library into jobs, several threads fill in the results of those jobs, and
 * the calling thread puts the results into the catalogue and saves. Library and catalogue are thus
 * used only outside the parallel step. A single storyboard that has just arrived takes a shorter
 * way, on the calling thread and without a save.
 */
#include "Host/Catalogue/CatalogueFingerprinter.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <unordered_set>
#include <vector>

#include "Host/Catalogue/Catalogue.h"
#include "Host/Duplicates/ContentHash.h"
#include "Host/Duplicates/StoryboardFingerprinter.h"
#include "Platform/Foundation/Dictionary.h"
#include "Shared/classes/MediaElement.h"
#include "Shared/classes/MediaLibrary.h"

namespace reelkeep {

using platform::Value;

namespace {

// Helper threads for a batch: decoding and hashing, or reading files.
constexpr unsigned kMostThreads = 8;

// A value that is not a string, such as an unset path, reads as empty; a job with an empty path is
// then not hashed.
std::string text(const Value& value) { return value.isString() ? value.stringValue() : ""; }

// The grid an element's storyboard was made with; 0 when its metrics do not say.
std::pair<int, int> gridOf(const MediaElement& element) {
    const auto metrics = element.imageMetrics();
    if (!metrics) return {0, 0};
    const Value rows = metrics->valueForKey("StoryboardRows");
    const Value columns = metrics->valueForKey("StoryboardColumns");
    // Rows and columns count only as a pair: when either is not a number, both come back as 0.
    if (!rows.isNumber() || !columns.isNumber()) return {0, 0};
    return {rows.intValue(), columns.intValue()};
}

// The stored form of element's fingerprint from its storyboard. A storyboard that gives none
// (damaged, of another grid) gets an empty fingerprint, which is stored all the same: it is not
// compared, and not tried again.
platform::Bytes fingerprintData(StoryboardFingerprinter& fingerprinter,
                                std::span<const std::uint8_t> storyboard, std::pair<int, int> grid,
                                double duration) {
    const auto made = fingerprinter.fingerprint(storyboard, grid.first, grid.second, duration);
    // The fallback is built from the duration alone.
    return made ? made->data() : VideoFingerprint(duration, {}).data();
}

// Runs work(i) for i below count on up to kMostThreads threads, each with its own state.
template <typename State, typename Work>
void onThreads(std::size_t count, Work work) {
    // The shared counter deals out the indexes. The increment is atomic, so each i goes to exactly
    // one thread, and a slow item holds up only the thread that took it.
    std::atomic<std::size_t> next{0};
    // hardware_concurrency may return 0, which counts as 1 here. With 16 processors and 3 items
    // the cap gives 8 and the clamp 3. For a count of 0 the upper bound is still 1, because clamp
    // needs bounds that are in order.
    const unsigned threads = static_cast<unsigned>(std::clamp<std::size_t>(
        std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), kMostThreads), 1,
        std::max<std::size_t>(count, 1)));
    auto run = [&] {
        // Made on the thread that uses it, so work needs no lock for its state.
        State state;
        for (std::size_t i; (i = next++) < count;) work(state, i);
    };
    std::vector<std::thread> workers;
    // Starts at 1 because the calling thread takes a share itself: 3 threads means two workers and
    // the run() below. The joins must come before the return, since the workers use next and work
    // by reference.
    for (unsigned t = 1; t < threads; ++t) workers.emplace_back(run);
    run();
    for (auto& worker : workers) worker.join();
}

}  // namespace

Status CatalogueFingerprinter::makeMissing(Catalogue& catalogue, Counts* counts,
                                           const std::function<void(const Counts&)>& progress) {
    Counts made;
    const auto library = catalogue.library();
    if (!library || !library->elements()) return Status::ok();
    // A stored fingerprint that does not decode (damaged, or of another form) is made again.
    std::unordered_set<std::string> stored;
    for (const auto& [identifier, data] : catalogue.fingerprints())
        if (VideoFingerprint::fromData(data)) stored.insert(identifier);
    std::vector<std::shared_ptr<MediaElement>> lacking;
    for (const auto& [identifier, value] : *library->elements()) {
        const auto element = value.objectAs<MediaElement>();
        if (!element) continue;
        const bool needsFingerprint =
            !element->requiresAssets(MediaAssetStoryboard) && !stored.count(identifier);
        const bool needsHash = !ContentHash::isContentHash(text(element->checksum()));
        if (needsFingerprint || needsHash) lacking.push_back(element);
    }

    struct Job {
        std::shared_ptr<MediaElement> element;
        std::string path;
        bool hash = false;
        platform::Bytes storyboard;  // empty: no fingerprint to make
        std::pair<int, int> grid;
        double duration = 0;
        platform::Bytes fingerprint;
        std::string contentHash;
    };
    // 600 lacking elements give the batches 0 to 255, 256 to 511 and 512 to 599. jobs is made anew
    // each time, so it holds the storyboards of one batch at most.
    for (std::size_t start = 0; start < lacking.size(); start += kBatch) {
        std::vector<Job> jobs;
        for (std::size_t i = start; i < std::min(lacking.size(), start + kBatch); ++i) {
            Job job;
            job.element = lacking[i];
            const std::string identifier = text(job.element->identifier());
            job.path = text(job.element->path());
            // Decided again per job, because an element may be here for only one of the two
            // reasons. One whose storyboard is still required gets its hash now and can get its
            // fingerprint in a later run.
            job.hash = !ContentHash::isContentHash(text(job.element->checksum()));
            if (!job.element->requiresAssets(MediaAssetStoryboard) && !stored.count(identifier)) {
                const Value data = library->storyboardDataForElement(*job.element);
                job.storyboard =
                    data.kind() == Value::Kind::Data ? data.dataValue() : platform::Bytes{};
                job.grid = gridOf(*job.element);
                job.duration = job.element->duration().doubleValue();
                // A storyboard bit without stored bytes: nothing to fingerprint.
                if (job.storyboard.empty())
                    job.fingerprint = VideoFingerprint(job.duration, {}).data();
            }
            jobs.push_back(std::move(job));
        }
        // jobs no longer grows here and each index goes to one thread, so the references stay
        // valid and no two threads write to the same Job.
        onThreads<StoryboardFingerprinter>(jobs.size(), [&](StoryboardFingerprinter& maker,
                                                            std::size_t i) {
            Job& job = jobs[i];
            if (!job.storyboard.empty())
                job.fingerprint = fingerprintData(maker, job.storyboard, job.grid, job.duration);
            if (job.hash && !job.path.empty()) job.contentHash = ContentHash::ofFile(job.path);
        });
        for (Job& job : jobs) {
            if (!job.fingerprint.empty()) {
                catalogue.setFingerprintForElementWithIdentifier(text(job.element->identifier()),
                                                                 std::move(job.fingerprint));
                ++made.fingerprints;
            }
            // An element that got no hash keeps its old checksum, so the next run takes it up
            // again.
            if (!job.contentHash.empty()) {
                job.element->setChecksum(Value(job.contentHash));
                // The checksum was set on the element itself, so the change is counted here;
                // isEdited below decides whether the batch is saved.
                catalogue.updateChangeCount(Document::ChangeType::NSChangeDone);
                ++made.contentHashes;
            }
        }
        if (catalogue.isEdited()) {
            if (Status saved = catalogue.save(); !saved) {
                // made already includes this batch, whose results are set but whose save failed.
                if (counts) *counts = made;
                return saved;
            }
        }
        if (progress) progress(made);
    }
    if (counts) *counts = made;
    return Status::ok();
}

void CatalogueFingerprinter::storyboardArrived(Catalogue& catalogue, const MediaElement& element,
                                               std::span<const std::uint8_t> storyboard) {
    const std::string identifier = text(element.identifier());
    if (storyboard.empty()) {
        // Passes no bytes at all, unlike the empty fingerprint that fingerprintData gives for a
        // storyboard it cannot use.
        catalogue.setFingerprintForElementWithIdentifier(identifier, {});
        return;
    }
    StoryboardFingerprinter maker;
    catalogue.setFingerprintForElementWithIdentifier(
        identifier,
        fingerprintData(maker, storyboard, gridOf(element), element.duration().doubleValue()));
}

}  // namespace reelkeep
