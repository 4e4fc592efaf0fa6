#include "ImporterAV/classes/AVAssetImageGenerator.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "ImporterAV/classes/ColourDescription.h"
#include "ImporterAV/classes/DecoderPlan.h"
#include "ImporterAV/classes/Demuxer.h"
#include "ImporterAV/classes/FrameConverter.h"
#include "ImporterAV/classes/FrameDecoder.h"
#include "ImporterAV/classes/FrameMemoryBudget.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace reelkeep {

namespace {

// The tolerance of a single time: this share of the running time, but at most kMaximum.
constexpr double kSingleToleranceShare = 0.05;
constexpr double kSingleToleranceMaximum = 2.0;
// Frames per second assumed for a track that does not tell.
constexpr double kAssumedFrameRate = 25.0;
// A converted picture's bytes per pixel: the RGB scratch it is scaled into (3) and the picture
// made from it (4), and a turned copy where it is turned (3). The copy is counted for every
// picture: it also stands for what the caller does with a whole frame's picture beside the
// decoders (a 4K thumbnail's JPEG encoding; eight 4K files at once peak 40 MB higher without it).
constexpr std::size_t kConvertedBytesPerPixel = 10;

struct Job {
    std::size_t index;  // in the request
    double seconds;
    // Answered by the forward pass on its way (the frame at the time), though its key frame lies
    // within the tolerance: the pass starts at that key frame for the next time anyway.
    bool onTheWay = false;
};

// What one decoder's frames take of the budget: at one thread, and for each frame thread more.
struct DecoderCost {
    std::shared_ptr<FrameMemoryBudget> budget;  // none: no bound
    std::size_t base = 0;
    std::size_t perThread = 0;
};

}  // namespace

struct AVAssetImageGenerator::Settings {
    FrameConverter::Geometry geometry;
    bool asDisplayed = false;
    int threads = 1;
    std::shared_ptr<FrameMemoryBudget> budget;
    std::chrono::milliseconds limit{kDefaultFrameTimeLimit};
    double keyFrameTolerance = -1.0;
};

struct AVAssetImageGenerator::Outcome {
    std::optional<Image> image;
    double seconds = 0.0;
    std::string error;
};

// The times of one request, spread over decoders: each share is a run of times, in time
// order, with the threads its decoder gets.
struct AVAssetImageGenerator::Plan {
    struct Share {
        std::vector<Job> jobs;
        double frames = 0.0;  // what the share is expected to decode
        int threads = 1;
    };
    std::vector<Share> shares;
    double tolerance = 0.0;

    static Plan make(const Demuxer& demuxer, const AVAssetTrack& track,
                     const std::vector<double>& seconds, double tolerance, int threads,
                     const DecoderCost& cost) {
        Plan plan;
        plan.tolerance = tolerance;
        std::vector<Job> jobs;
        for (std::size_t i = 0; i < seconds.size(); ++i) jobs.push_back({i, seconds[i], false});
        std::stable_sort(jobs.begin(), jobs.end(),
                         [](const Job& a, const Job& b) { return a.seconds < b.seconds; });

        // Groups: times that one forward pass from the same key frame serves stay together.
        struct Group {
            std::vector<Job> jobs;
            double frames = 1.0;
        };
        const double rate =
            track.nominalFrameRate() > 0 ? track.nominalFrameRate() : kAssumedFrameRate;
        std::vector<std::optional<double>> keys;
        for (const Job& job : jobs)
            keys.push_back(FrameDecoder::keyFrameBefore(demuxer, track.trackID(), job.seconds));
        std::vector<Group> groups;
        std::optional<double> groupKey;
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            Job& job = jobs[i];
            const auto& key = keys[i];
            bool forward = key && job.seconds - *key > tolerance;
            // A time its key frame answers, followed by one decoded on from the same key frame:
            // answered on the way, so that the key frame is not decoded twice.
            if (!forward && key && i + 1 < jobs.size() && keys[i + 1] == key &&
                jobs[i + 1].seconds - *key > tolerance)
                forward = job.onTheWay = true;
            if (forward && groupKey == key && !groups.empty()) {
                groups.back().jobs.push_back(job);
                groups.back().frames = std::max(groups.back().frames, (job.seconds - *key) * rate);
                continue;
            }
            groupKey = forward ? key : std::nullopt;
            groups.push_back({{job}, forward ? std::max(1.0, (job.seconds - *key) * rate) : 1.0});
        }

        // Decoders and their frame threads, chosen together (see DecoderPlan).
        std::vector<double> frames;
        for (const Group& g : groups) frames.push_back(g.frames);
        DecoderPlan::Cost budgetCost;
        if (cost.budget) budgetCost = {cost.budget->capacity(), cost.base, cost.perThread};
        for (const auto& planned : DecoderPlan::make(frames, threads, budgetCost).shares) {
            Share share;
            for (std::size_t g = planned.firstGroup; g < planned.firstGroup + planned.groups; ++g)
                share.jobs.insert(share.jobs.end(), groups[g].jobs.begin(), groups[g].jobs.end());
            share.frames = planned.frames;
            share.threads = planned.threads;
            plan.shares.push_back(std::move(share));
        }
        return plan;
    }
};

namespace {

// Holds the share's bytes for its decoder: waits for one thread's, then takes frame threads up
// to `threads` while the budget lasts. Returns the threads granted.
int admit(const DecoderCost& cost, int threads, std::vector<FrameMemoryBudget::Reservation>& held) {
    if (!cost.budget) return threads;
    held.push_back(cost.budget->reserve(cost.base));
    if (held.back().alone()) return 1;
    int granted = 1;
    while (granted < threads) {
        auto more = cost.budget->tryReserve(cost.perThread);
        if (more.bytes() == 0) break;
        held.push_back(std::move(more));
        ++granted;
    }
    return granted;
}

// Decodes and converts the jobs of one share in order, handing each outcome on. A decoder that
// ran out of time is replaced for the next job; one that cannot be opened is not tried again.
template <typename Outcome, typename OpenDemuxer, typename Done>
void runShare(const std::vector<Job>& jobs, std::unique_ptr<Demuxer> demuxer,
              const OpenDemuxer& openDemuxer, int trackID, int threads, const DecoderCost& cost,
              FrameDecoder::PictureScale scale, const FrameConverter::Geometry& geometry,
              bool asDisplayed, double tolerance, std::chrono::milliseconds limit,
              const Done& done) {
    // Given back when the share is done (declared first, so that it goes last).
    std::vector<FrameMemoryBudget::Reservation> held;
    std::unique_ptr<FrameDecoder> decoder;
    bool unopenable = false;
    FrameConverter converter;
    FrameConverter::Rendering rendering;
    rendering.asDisplayed = asDisplayed;
    for (const Job& job : jobs) {
        Outcome outcome;
        if (!decoder && !unopenable) {
            if (held.empty()) threads = admit(cost, threads, held);
            decoder = FrameDecoder::open(demuxer ? std::move(demuxer) : openDemuxer(), trackID,
                                         threads, scale);
            unopenable = !decoder;
            if (decoder) rendering.stream = ColourDescription::ofStream(decoder->stream());
        }
        if (!decoder) {
            outcome.error = "the video track cannot be decoded";
        } else {
            const auto result =
                decoder->frameAt(job.seconds, job.onTheWay ? -1.0 : tolerance, limit);
            if (result.status == FrameDecoder::Status::Frame) {
                outcome.image = converter.imageOfFrame(*result.frame, geometry, rendering);
                outcome.seconds = result.seconds;
                if (!outcome.image) outcome.error = "the frame cannot be converted";
            } else {
                outcome.error = result.error;
                if (result.status == FrameDecoder::Status::TimedOut) decoder.reset();
            }
        }
        done(job.index, std::move(outcome));
    }
}

}  // namespace

std::shared_ptr<AVAssetImageGenerator> AVAssetImageGenerator::assetImageGeneratorWithAsset(
    std::shared_ptr<AVURLAsset> asset) {
    if (!asset) return nullptr;
    return std::shared_ptr<AVAssetImageGenerator>(new AVAssetImageGenerator(std::move(asset)));
}

namespace {

std::optional<AVAssetTrack> firstVideoTrack(const AVURLAsset& asset) {
    auto tracks = asset.tracksWithMediaType(MediaType::Video);
    if (tracks.empty()) return std::nullopt;
    return tracks.front();
}

}  // namespace

AVAssetImageGenerator::AVAssetImageGenerator(std::shared_ptr<AVURLAsset> asset)
    : asset_(std::move(asset)), track_(firstVideoTrack(*asset_)) {}

AVAssetImageGenerator::~AVAssetImageGenerator() = default;

void AVAssetImageGenerator::setMaximumSize(int width, int height, SizeMode mode) {
    maximumWidth_ = std::max(0, width);
    maximumHeight_ = std::max(0, height);
    sizeMode_ = mode;
}

AVAssetImageGenerator::Settings AVAssetImageGenerator::settings() const {
    Settings settings;
    if (track_) {
        if (appliesTransform_) settings.geometry.transform = track_->preferredTransform();
        if (aperture_ == ApertureMode::ProductionAperture)
            settings.geometry.aspect = track_->pixelAspectRatio();
    }
    settings.asDisplayed = rendersAsDisplayed_;
    settings.geometry.maximumWidth = maximumWidth_;
    settings.geometry.maximumHeight = maximumHeight_;
    settings.geometry.fill = sizeMode_ == SizeMode::Fill;
    settings.threads = decodingThreads_;
    settings.budget = budget_;
    settings.limit = frameTimeLimit_;
    settings.keyFrameTolerance = std::isfinite(keyFrameTolerance_) ? keyFrameTolerance_ : -1.0;
    return settings;
}

std::optional<Image> AVAssetImageGenerator::copyCGImageAtTime(CMTime requestedTime,
                                                              CMTime* actualTime,
                                                              std::string* error) {
    std::optional<Image> image;
    generate(
        settings(), {requestedTime},
        [&](std::size_t, std::optional<Image>& picture, CMTime actual, const std::string& why) {
            image = std::move(picture);
            if (actualTime) *actualTime = actual;
            if (error) *error = why;
        });
    return image;
}

void AVAssetImageGenerator::generateCGImagesAsynchronouslyForTimes(
    std::vector<CMTime> requestedTimes, CompletionHandler handler) {
    auto self = shared_from_this();
    auto work = [self, settings = settings(), times = std::move(requestedTimes),
                 handler = std::move(handler)]() mutable {
        self->generate(settings, times,
                       [&](std::size_t index, std::optional<Image>& image, CMTime actual,
                           const std::string& error) {
                           if (image)
                               handler(times[index], &*image, actual, Result::Succeeded, error);
                           else
                               handler(times[index], nullptr, actual, Result::Failed, error);
                       });
        handler = nullptr;  // what the handler holds is let go after its last call
    };
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::system_error&) {
        // No thread to be had: answer on the calling thread rather than never.
        work();
    }
}

void AVAssetImageGenerator::generate(const Settings& settings, const std::vector<CMTime>& times,
                                     const Receiver& receive) {
    const std::size_t count = times.size();
    if (count == 0) return;
    const auto failAll = [&](const std::string& why) {
        std::optional<Image> none;
        for (std::size_t i = 0; i < count; ++i) receive(i, none, CMTime{}, why);
    };
    if (!track_) return failAll("the asset has no video track");

    std::vector<double> seconds;
    for (const CMTime& time : times) seconds.push_back(time.isNumeric() ? time.seconds() : NAN);
    double tolerance =
        std::min(kSingleToleranceShare * asset_->duration().seconds(), kSingleToleranceMaximum);
    if (count > 1) {
        double step = INFINITY;
        for (std::size_t i = 1; i < count; ++i) {
            const double gap = std::abs(seconds[i] - seconds[i - 1]);
            if (gap > 0) step = std::min(step, gap);
        }
        tolerance = std::isfinite(step) ? step / 2 : 0.0;
    }

    std::unique_ptr<Demuxer> first = asset_->makeDemuxer();
    if (!first) return failAll("the file cannot be read");
    if (count == 1 && settings.keyFrameTolerance >= 0 && std::isfinite(seconds[0])) {
        // The nearest key frame by the index. It is asked for a little after its own time (up
        // to half the way to the next key frame, at most half the tolerance): the index holds
        // decoding times and seeking takes presentation times, so that where frames are
        // reordered (B-frames) a key frame's index time, sought as it stands, lands on the key
        // frame before. The seek then finds it, and it answers alone, being within the
        // tolerance of the time asked.
        const int track = track_->trackID();
        const double within = settings.keyFrameTolerance;
        std::optional<double> nearest;
        for (const auto key : {FrameDecoder::keyFrameBefore(*first, track, seconds[0]),
                               FrameDecoder::keyFrameAfter(*first, track, seconds[0])})
            if (key && std::abs(*key - seconds[0]) <= within &&
                (!nearest || std::abs(*key - seconds[0]) < std::abs(*nearest - seconds[0])))
                nearest = key;
        if (nearest) {
            double step = within / 2;
            if (const auto next = FrameDecoder::keyFrameAfter(*first, track, *nearest + 1e-3);
                next && *next > *nearest)
                step = std::min(step, (*next - *nearest) / 2);
            seconds[0] = *nearest + step;
        }
        // Without one near enough by the index, the frame decoded on to the time; without an
        // index, the key frame the seek finds, when it lies within the tolerance before.
        tolerance = within;
    }
    std::vector<double> valid = seconds;
    for (double& s : valid)
        if (!std::isfinite(s)) s = 0.0;  // planned like any time; answered as failed below
    // A picture scaled to half its size or less hides the deblocking filter's work.
    const auto shown = FrameConverter::pictureSize(static_cast<int>(track_->naturalSize().width),
                                                   static_cast<int>(track_->naturalSize().height),
                                                   settings.geometry);

    // What a decoder's pictures take: its frames, and the converted picture (an RGB scratch and
    // the picture itself, each a cell's few bytes or a whole frame's).
    DecoderCost cost;
    if (settings.budget) {
        const AVCodecParameters& codec = *first->context()->streams[track_->trackID()]->codecpar;
        const std::size_t frame =
            FrameMemoryBudget::frameBytes(codec.width, codec.height, codec.format);
        const std::size_t picture = static_cast<std::size_t>(std::max(0, shown.width)) *
                                    static_cast<std::size_t>(std::max(0, shown.height)) *
                                    kConvertedBytesPerPixel;
        cost = {settings.budget, frame * FrameMemoryBudget::kPicturesPerDecoder + picture,
                static_cast<std::size_t>(frame * FrameMemoryBudget::kPicturesPerFrameThread)};
    }
    const Plan plan = Plan::make(*first, *track_, valid, tolerance, settings.threads, cost);
    const auto stored = track_->naturalSize();
    const auto scale =
        shown.width > 0 && shown.width * 4 <= stored.width && shown.height * 4 <= stored.height
            ? FrameDecoder::PictureScale::Cell
        : shown.width > 0 && (shown.width * 2 <= stored.width || shown.height * 2 <= stored.height)
            ? FrameDecoder::PictureScale::Reduced
            : FrameDecoder::PictureScale::Full;

    std::mutex mutex;
    std::condition_variable ready;
    std::vector<std::optional<Outcome>> outcomes(count);
    std::size_t next = 0;  // the next outcome to hand over
    const auto store = [&](std::size_t index, Outcome outcome) {
        if (!std::isfinite(seconds[index])) outcome = {std::nullopt, 0.0, "the time is not valid"};
        std::lock_guard lock(mutex);
        outcomes[index] = std::move(outcome);
        ready.notify_all();
    };
    // Hands over the outcomes that are ready, in order; with wait, all of them.
    const auto handOver = [&](bool wait) {
        std::unique_lock lock(mutex);
        while (next < count) {
            if (!outcomes[next]) {
                if (!wait) return;
                ready.wait(lock, [&] { return outcomes[next].has_value(); });
            }
            Outcome outcome = std::move(*outcomes[next]);
            outcomes[next].reset();
            const std::size_t index = next++;
            lock.unlock();
            const CMTime actual =
                outcome.image
                    ? CMTime::makeWithSeconds(
                          outcome.seconds, times[index].isNumeric() ? times[index].timescale : 600)
                    : CMTime{};
            receive(index, outcome.image, actual, outcome.error);
            lock.lock();
        }
    };
    const auto openDemuxer = [this] { return asset_->makeDemuxer(); };
    const auto run = [&](const Plan::Share& share, std::unique_ptr<Demuxer> demuxer,
                         bool handOverOnTheWay) {
        runShare<Outcome>(share.jobs, std::move(demuxer), openDemuxer, track_->trackID(),
                          share.threads, cost, scale, settings.geometry, settings.asDisplayed,
                          plan.tolerance, settings.limit, [&](std::size_t index, Outcome outcome) {
                              store(index, std::move(outcome));
                              if (handOverOnTheWay) handOver(false);
                          });
    };

    // The first share runs here, handing its pictures over as they come; the others on
    // threads of their own, each opening its own demuxer.
    std::vector<std::thread> workers;
    std::vector<const Plan::Share*> unstarted;
    for (std::size_t i = 1; i < plan.shares.size(); ++i) {
        try {
            workers.emplace_back([&, share = &plan.shares[i]] { run(*share, nullptr, false); });
        } catch (const std::system_error&) {
            unstarted.push_back(&plan.shares[i]);
        }
    }
    run(plan.shares.front(), std::move(first), true);
    for (const auto* share : unstarted) run(*share, nullptr, true);
    handOver(true);
    for (auto& worker : workers) worker.join();
}

}  // namespace reelkeep
