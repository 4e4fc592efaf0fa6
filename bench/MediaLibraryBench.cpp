// The media library at scale: a catalogue of records made in memory (files that do not exist,
// so no bookmark and no file identity), taken through the queue, the trash, a smart collection
// and the archive, at two sizes side by side. Each step's time is the median of a few runs on a
// fresh library; the ratio of the two columns tells how a step grows: 4 for linear growth from
// 5,000 to 20,000 elements, about 4.7 for n log n, 16 for quadratic.
//
// Steps that remove from dictionaries or test set membership (dequeue, trash, restore, and the
// queue's additions to the "Queue" playlist) show the costs of Dictionary and Set as they are.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Foundation/Array.h"
#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/KeyedUnarchiver.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Predicate.h"
#include "Shared/classes/Document.h"
#include "Shared/classes/MediaElement.h"
#include "Shared/classes/MediaLibrary.h"
#include "Shared/classes/MediaPlaylist.h"
#include "bench/Median.h"

namespace {

using reelkeep::bench::median;

using reelkeep::Document;
using reelkeep::MediaElement;
using reelkeep::MediaLibrary;
using reelkeep::MediaPlaylist;
using reelkeep::platform::Array;
using reelkeep::platform::Bytes;
using reelkeep::platform::Dictionary;
using reelkeep::platform::KeyedArchiver;
using reelkeep::platform::KeyedUnarchiver;
using reelkeep::platform::NotificationCenter;
using reelkeep::platform::Predicate;
using reelkeep::platform::Value;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kSizes[] = {5000, 20000};
constexpr std::size_t kTrashed = 5000;   // elements trashed and restored at either size
constexpr std::size_t kCollections = 4;  // user collections, each holding every tenth element
constexpr int kRuns = 3;
constexpr const char* kDirectorField = "68691FAB-1A2B-4C3D-8E9F-0123456789AB";

// A document that stores nothing.
class MemoryDocument : public Document {
  public:
    void updateChangeCount(ChangeType) override { ++changes; }
    Value iconDataForPlaylistWithIdentifier(const std::string&) override { return {}; }
    Value thumbnailDataForElementWithIdentifier(const std::string&) override { return {}; }
    Value storyboardDataForElementWithIdentifier(const std::string&) override { return {}; }
    void removeIconDataForPlaylistWithIdentifier(const std::string&) override {}
    void removeThumbnailDataForElementWithIdentifier(const std::string&) override {}
    void removeStoryboardDataForElementWithIdentifier(const std::string&) override {}
    std::size_t changes = 0;
};

struct Step {
    const char* name;
    std::vector<double> milliseconds[2];  // by size
};

// One run at one size: every step in order on a fresh library; each step's time is added.
void run(std::size_t size, std::size_t column, std::vector<Step>& steps) {
    auto document = std::make_shared<MemoryDocument>();
    auto center = std::make_shared<NotificationCenter>();
    std::size_t heard = 0;
    const auto observer =
        center->addObserver(MediaLibrary::LibraryDidDequeueElementNotification(),
                            [&](const NotificationCenter::Notification&) { ++heard; });
    const auto library = MediaLibrary::initWithDocument(document, center);

    MediaLibrary::Elements elements, results;
    for (std::size_t i = 0; i < size; ++i) {
        auto element = MediaElement::initWithLibrary(
            library, Value("/nonexistent/bench/clip " + std::to_string(i) + ".mov"));
        if (i % 4 == 0) element->setValueForKey(Value("Hitchcock"), kDirectorField);
        auto result = MediaElement::make();
        result->setIdentifier(element->identifier());
        result->setAssets(Value::integer(7));
        result->setTool(Value("org.reelkeep.Reelkeep.importer.ff"));
        result->setError(i % 100 == 99);
        result->setPath(element->path());
        result->setSize(Value::integer(1 << 20));
        result->setDuration(Value::real(61.5));
        result->setPixelsWide(Value::integer(1920));
        result->setPixelsHigh(Value::integer(1080));
        result->setFrameRate(Value::real(25));
        result->setVideoCodec(Value("h264"));
        result->setAudioCodec(Value("aac"));
        result->setImageMetrics(Dictionary::make({{"ThumbnailPosition", Value::real(0.5)}}));
        elements.push_back(std::move(element));
        results.push_back(std::move(result));
    }

    std::size_t at = 0;
    auto time = [&](const char* name, const std::function<void()>& work) {
        const auto start = Clock::now();
        work();
        const std::chrono::duration<double, std::milli> spent = Clock::now() - start;
        if (steps.size() <= at) steps.push_back({name, {}});
        steps[at++].milliseconds[column].push_back(spent.count());
        std::fprintf(stderr, "%6zu elements, %-32s %9.1f ms\n", size, name, spent.count());
    };

    time("queue all", [&] { (void)library->queueElements(elements); });
    time("dequeue all", [&] {
        for (const auto& result : results) library->dequeueElementWithUpdatedElement(*result);
    });
    for (std::size_t c = 0; c < kCollections; ++c) {
        MediaLibrary::Elements members;
        for (std::size_t i = c; i < size; i += 10)
            if (!elements[i]->error()) members.push_back(elements[i]);
        (void)library->createPlaylistWithName(Value("Collection " + std::to_string(c)), nullptr,
                                              members);
    }
    time("trash 5,000", [&] {
        for (std::size_t i = 0; i < kTrashed; ++i) library->trashElement(elements[i]);
    });
    time("restore 5,000", [&] {
        for (std::size_t i = 0; i < kTrashed; ++i) library->restoreElement(elements[i]);
    });
    const auto smart = library->createPlaylistWithName(
        Value("Hitchcock of this batch"),
        Predicate::predicateWithFormat(
            "batch == %@ AND %K == %@",
            {library->batch(), Value(kDirectorField), Value("Hitchcock")}),
        {});
    std::size_t matched = 0;
    time("smart collection, 2 clauses", [&] { matched = smart->elements().size(); });

    std::vector<Value> everything;
    for (const auto& element : library->allElements()) everything.emplace_back(element);
    for (const auto& [key, value] : *library->playlists()) everything.push_back(value);
    const auto root = Array::make(std::move(everything), Array::Mutability::Immutable);
    Bytes archive;
    time("archive elements and playlists",
         [&] { archive = KeyedArchiver::archivedDataWithRootObject(Value(root)); });
    KeyedUnarchiver::Classes classes;
    MediaElement::allowInArchive(classes);
    MediaPlaylist::allowInArchive(classes);
    std::size_t decoded = 0;
    time("unarchive them", [&] {
        const auto back = KeyedUnarchiver::unarchivedObject(archive, classes).arrayValue();
        decoded = back ? back->count() : 0;
    });

    // What the steps did, so that none of it can be skipped.
    if (heard != size || matched != (size + 3) / 4 || decoded != root->count() ||
        document->changes != size + 1)
        std::fprintf(stderr,
                     "unexpected: %zu dequeues heard, %zu matched, %zu of %zu decoded, %zu "
                     "changes\n",
                     heard, matched, decoded, root->count(), document->changes);
    if (column == 1 && steps.back().milliseconds[1].size() == 1)
        std::printf("(%zu elements: an archive of %zu bytes, %zu in the smart collection)\n", size,
                    archive.size(), matched);
}

}  // namespace

int main() {
    std::vector<Step> steps;
    const auto start = Clock::now();
    for (int r = 0; r < kRuns; ++r)
        for (std::size_t column = 0; column < 2; ++column) run(kSizes[column], column, steps);

    std::printf("%-32s %12s %12s %8s\n", "step (median of 3)", "5,000", "20,000", "ratio");
    for (const auto& step : steps) {
        const double small = median(step.milliseconds[0]);
        const double large = median(step.milliseconds[1]);
        std::printf("%-32s %9.1f ms %9.1f ms %8.1f\n", step.name, small, large,
                    small > 0 ? large / small : 0.0);
    }
    const std::chrono::duration<double> total = Clock::now() - start;
    std::printf("whole run: %.1f s\n", total.count());
    return 0;
}
