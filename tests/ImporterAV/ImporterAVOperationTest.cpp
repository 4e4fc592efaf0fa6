// The AV operations on a real queue with a delegate that records what it is told: the audio
// name table through the layer's code mapping, the properties of real files, thumbnails as
// stored and as shown, and the storyboard's cells, its failed frames and its edge grids.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ImporterAV/classes/CMFormatDescription.h"
#include "ImporterAV/classes/ImporterAVAppDelegate.h"
#include "ImporterAV/classes/ImporterAVOperationDelegate.h"
#include "ImporterAV/classes/ImporterAVPropertiesOperation.h"
#include "ImporterAV/classes/ImporterAVStoryboardOperation.h"
#include "ImporterAV/classes/ImporterAVThumbnailOperation.h"
#include "ImporterFF/classes/Image.h"
#include "Platform/Events/FourCharCode.h"
#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/ProcessInfo.h"
#include "Platform/Operations/Operation.h"
#include "Platform/Operations/OperationQueue.h"
#include "Shared/classes/MediaElement.h"
#include "tests/ImporterAV/AVTestSupport.h"
#include "tests/support/TemporaryDirectory.h"

using namespace reelkeep;
using platform::Bytes;
using platform::Dictionary;
using platform::fourCharCode;
using platform::Value;
using test::media;
using Properties = ImporterAVPropertiesOperation;

// Each case goes through two lookups: codec name and profile to a format id, then id to the name
// users see. A wrong result can therefore come from either table. The profile -99 is libav's value
// for an unknown profile, and for "aac" it must give the same name as LC.
TEST(ImporterAVAudioNamesTest, CodecsThroughTheLayersCodesToTheirNames) {
    struct Case {
        const char* codec;
        int profile;  // libavcodec's AAC profiles: LC 1, HE 4, HE v2 28, LD 22, ELD 38
        const char* name;
    };
    // Only the "aac" rows vary the profile, because there one codec name stands for several
    // formats. A codec without a name in the table must come out as "Unknown", and so must a video
    // codec or a name that does not exist.
    const Case cases[] = {
        {"aac", 1, "MPEG-4 AAC"},
        {"aac", -99, "MPEG-4 AAC"},
        {"aac", 4, "MPEG-4 High Efficiency AAC"},
        {"aac", 28, "MPEG-4 High Efficiency AAC Version 2"},
        {"aac", 22, "MPEG-4 AAC Low Delay"},
        {"aac", 38, "MPEG-4 AAC Enhanced Low Delay"},
        {"ac3", -99, "AC-3"},
        {"mp1", -99, "MPEG-1/2, Layer 1 Audio"},
        {"mp2", -99, "MPEG-1/2, Layer 2 Audio"},
        {"mp3", -99, "MPEG-1/2, Layer 3 Audio"},
        {"pcm_s16le", -99, "Linear PCM"},
        {"pcm_f32be", -99, "Linear PCM"},
        {"pcm_s24le", -99, "Linear PCM"},
        {"alac", -99, "Apple Lossless"},
        {"pcm_mulaw", -99, "\xCE\xBCLaw 2:1"},  // U+03BC, not the micro sign U+00B5
        {"pcm_alaw", -99, "aLaw 2:1"},
        {"amr_nb", -99, "AMR Narrow Band Speech"},
        {"adpcm_ima_qt", -99, "IMA 4:1 ADPCM"},
        {"adpcm_ima_wav", -99, "DVI/Intel IMA ADPCM - ACM code 17"},
        {"gsm_ms", -99, "Microsoft GSM 6.10 - ACM code 49"},
        {"qdmc", -99, "QDesign"},
        {"qdm2", -99, "QDesign2"},
        {"mace3", -99, "MACE 3:1"},
        {"mace6", -99, "MACE 6:1"},
        {"qcelp", -99, "QUALCOMM PureVoice"},
        {"ilbc", -99, "Internet Low Bitrate"},
        {"twinvq", -99, "MPEG-4 TwinVQ"},
        {"s302m", -99, "AES3-2003"},
        // Codecs the table does not name.
        {"eac3", -99, "Unknown"},
        {"opus", -99, "Unknown"},
        {"vorbis", -99, "Unknown"},
        {"flac", -99, "Unknown"},
        {"h264", -99, "Unknown"},  // not audio at all
        {"no such codec", -99, "Unknown"},
    };
    // The trace names the codec, as a failed comparison alone would show only the two display
    // names.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codec);
        const std::uint32_t id = CMFormatDescription::audioFormatIDForCodecName(c.codec, c.profile);
        EXPECT_EQ(Properties::audioFormatNameForID(id), c.name);
    }
    // Ids the table holds that no libav codec maps to, and ids between or beside them.
    struct IDCase {
        std::uint32_t id;
        const char* name;
    };
    // These ids go straight to the name lookup, so table entries that no codec name reaches are
    // still tested. The neighbours check that the lookup wants an exact match: "aacg" must not
    // fall to the entry before or after it, and 0 and 0xFFFFFFFF try both ends of the range.
    const IDCase ids[] = {
        {fourCharCode("aacf"), "MPEG-4 AAC Enhanced Low Delay with SBR"},
        {fourCharCode("aacs"), "MPEG-4 Spatial Audio"},
        {fourCharCode("cac3"), "AC-3 (IEC 60958)"},
        {fourCharCode("celp"), "MPEG-4 CELP"},
        {fourCharCode("hvxc"), "MPEG-4 HVXC"},
        {fourCharCode("midi"), "MIDI Stream"},
        {fourCharCode("time"), "IOAudio Time Stamp"},
        {fourCharCode("aacg"), "Unknown"},  // between 'aacf' and 'aach'
        {fourCharCode("qdmc"), "Unknown"},  // letter case matters
        {fourCharCode("ULAW"), "Unknown"},
        {0x6D730012, "Unknown"},
        {0, "Unknown"},
        {0xFFFFFFFF, "Unknown"},
    };
    for (const auto& c : ids) {
        SCOPED_TRACE(platform::fourCharCodeText(c.id));
        EXPECT_EQ(Properties::audioFormatNameForID(c.id), c.name);
    }
}

// An operation that runs until the gate opens.
class GatedOperation : public platform::Operation {
  public:
    // The test and its operations share one gate, each holding it through a shared_ptr, so it
    // lives as long as the last of them. The mutex guards open, and changed tells the sleepers
    // that open has been set.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
    };
    explicit GatedOperation(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
    void main() override {
        std::unique_lock lock(gate_->mutex);
        // The predicate makes the order of events unimportant. An operation that starts only after
        // the gate was opened, and so missed the notification, sees open already set and returns
        // at once; a spurious wakeup goes back to sleep.
        gate_->changed.wait(lock, [&] { return gate_->open; });
    }

  private:
    std::shared_ptr<Gate> gate_;
};

// A lone operation decodes on every processor the process may use; several at once share them
// (rounded up), counting those that wait, as many as may run at once.
TEST(ImporterAVDecodingThreadsTest, FollowTheOperationsRunningAndWaiting) {
    const int processors = platform::ProcessInfo::activeProcessorCount();
    // Integer division that rounds up: with 10 processors and 4 operations (10 + 3) / 4 gives 3,
    // where plain division would give 2. For one operation it gives all the processors.
    const auto share = [&](int operations) { return (processors + operations - 1) / operations; };
    const auto delegate = std::make_shared<ImporterAVAppDelegate>();
    auto owned = std::make_unique<platform::OperationQueue>();
    // The reference is taken before the pointer is moved into the delegate. Moving a unique_ptr
    // does not move the queue itself, so the reference stays good for as long as the delegate
    // keeps that queue.
    platform::OperationQueue& queue = *owned;
    queue.setMaxConcurrentOperationCount(4);
    delegate->setOperationQueue(std::move(owned));
    // An empty queue counts as a lone operation, so the share is the full processor count and
    // nothing is divided by zero.
    EXPECT_EQ(delegate->decodingThreadShare(), processors);

    const auto gate = std::make_shared<GatedOperation::Gate>();
    // Two operations under a limit of four: the number of operations decides the share, not the
    // limit. The closed gate keeps both in the queue while the share is read.
    for (int i = 0; i < 2; ++i) queue.addOperation(std::make_shared<GatedOperation>(gate));
    EXPECT_EQ(delegate->decodingThreadShare(), share(2));
    // Now ten are in the queue but only four may run at once, so the limit decides and the divisor
    // stays at 4.
    for (int i = 0; i < 8; ++i) queue.addOperation(std::make_shared<GatedOperation>(gate));
    EXPECT_EQ(delegate->decodingThreadShare(), share(4)) << "4 run, 6 wait";
    // Operations that have already started keep running when the limit drops. The share follows
    // the new limit all the same, so it returns to the full count while the gate is still closed.
    queue.setMaxConcurrentOperationCount(1);
    EXPECT_EQ(delegate->decodingThreadShare(), processors) << "one at a time";
    {
        // The flag changes under the mutex. Otherwise an operation could check it, find it false,
        // and miss the notification sent just before it goes to sleep, and the wait for the queue
        // below would never end.
        std::lock_guard lock(gate->mutex);
        gate->open = true;
    }
    // Several operations may sleep on the gate, so waking just one would leave the others blocked.
    gate->changed.notify_all();
    queue.waitUntilAllOperationsAreFinished();
    // A higher limit with nothing queued must not lower the share: the divisor comes from the
    // operations present, capped by the limit.
    queue.setMaxConcurrentOperationCount(8);
    EXPECT_EQ(delegate->decodingThreadShare(), processors);
}

// A picture operation that has reported, then waits on its way out until the gate opens.
class ReportedOperation : public ImporterAVOperation {
  public:
    // The delegate may be null here because main() sets the reported mark itself and never calls a
    // delegate.
    explicit ReportedOperation(std::shared_ptr<GatedOperation::Gate> gate)
        : ImporterAVOperation(nullptr, MediaElement::make(), platform::Dictionary::make()),
          gate_(std::move(gate)) {}
    void main() override {
        // The mark must come before the wait. The test needs an operation that has reported and
        // yet is still in the queue, and the closed gate holds it in just that state.
        markReported();
        std::unique_lock lock(gate_->mutex);
        gate_->changed.wait(lock, [&] { return gate_->open; });
    }

  private:
    std::shared_ptr<GatedOperation::Gate> gate_;
};

// An operation that has handed its result on is done with decoding: the next operation of its
// element, which starts before it has quite ended, gets the share of a lone operation.
TEST(ImporterAVDecodingThreadsTest, AnOperationThatHasReportedTakesNoShare) {
    const int processors = platform::ProcessInfo::activeProcessorCount();
    const auto delegate = std::make_shared<ImporterAVAppDelegate>();
    auto owned = std::make_unique<platform::OperationQueue>();
    platform::OperationQueue& queue = *owned;
    queue.setMaxConcurrentOperationCount(4);
    delegate->setOperationQueue(std::move(owned));

    const auto gate = std::make_shared<GatedOperation::Gate>();
    const auto reported = std::make_shared<ReportedOperation>(gate);
    queue.addOperation(reported);
    // This second operation has not reported, so it is the one that should count. If both counted,
    // the share would be halved, rounded up: with 8 processors 4 instead of 8.
    queue.addOperation(std::make_shared<GatedOperation>(gate));
    // The mark is set on another thread, so the test polls for it, for up to 500 x 10 ms, about
    // five seconds. The assertion after the loop tells a timeout from success.
    for (int i = 0; i < 500 && !reported->hasReported(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(reported->hasReported());
    // Both operations are still in the queue, so a full share in the next check can come only from
    // leaving out the reported one, not from its having ended.
    EXPECT_EQ(queue.operationCount(), 2u) << "still on its way out";
    EXPECT_EQ(delegate->decodingThreadShare(), processors);
    {
        std::lock_guard lock(gate->mutex);
        gate->open = true;
    }
    gate->changed.notify_all();
    queue.waitUntilAllOperationsAreFinished();
}

TEST(ImporterAVPropertiesTest, WholeSecondsAndPrintableText) {
    struct Case {
        std::int64_t value;
        std::int32_t timescale;
        std::int32_t seconds;
    };
    // Fractions are cut towards zero and not rounded: 909/10 is 90.9 and gives 90, -909/10 gives
    // -90, and 999/1000 gives 0. Results beyond 32 bits stop at the nearest limit instead of
    // wrapping round.
    const Case cases[] = {{909, 10, 90},
                          {90900000, 1000000, 90},
                          {999, 1000, 0},
                          {-909, 10, -90},
                          {5, 0, 0},  // a timescale of 0 is 0 seconds
                          {INT64_MAX, 1, INT32_MAX},
                          {INT64_MIN, 1, INT32_MIN}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + "/" + std::to_string(c.timescale));
        EXPECT_EQ(Properties::wholeSeconds(c.value, c.timescale), c.seconds);
    }
    // The explicit length 12 takes the NUL into the string; without it the string would end at the
    // C. The tab, the NUL and the two bytes of the UTF-8 é are dropped, while the tilde and 0x7F
    // stay: the upper bound includes 0x7F.
    EXPECT_EQ(Properties::printableText(std::string("H.264\t/ AVC\0", 12) + "\xc3\xa9~\x7f"),
              "H.264/ AVC~\x7f");
}

namespace {

// Records what the operations report, and lets a test wait for it.
class RecordingDelegate : public ImporterAVOperationDelegate {
  public:
    // One report: which callback was called, and the picture bytes it brought. The data is empty
    // for a properties report, and also for a picture that could not be made, so tests look at
    // what and data separately.
    struct Call {
        std::string what;
        Bytes data;
    };
    // The element and the options are not recorded. Tests keep their own pointer to the element
    // and read the results from it once the queue has finished.
    void didFinishOperationForElement(const std::shared_ptr<MediaElement>&,
                                      const std::shared_ptr<Dictionary>&) override {
        record("properties", {});
    }
    void didFinishOperationForElementThumbnail(const std::shared_ptr<MediaElement>&,
                                               const std::shared_ptr<Dictionary>&,
                                               const Bytes& data) override {
        record("thumbnail", data);
    }
    void didFinishOperationForElementStoryboard(const std::shared_ptr<MediaElement>&,
                                                const std::shared_ptr<Dictionary>&,
                                                const Bytes& data) override {
        record("storyboard", data);
    }
    std::vector<Call> calls() {
        // Returns a copy made under the lock, so the caller can go through the calls without
        // holding the mutex.
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    void record(std::string what, Bytes data) {
        // Reports can arrive on a queue's worker thread while the test thread reads, so both sides
        // take the same mutex.
        std::lock_guard lock(mutex_);
        calls_.push_back({std::move(what), std::move(data)});
    }
    std::mutex mutex_;
    std::vector<Call> calls_;
};

// Rows, columns and size are Values and not ints so that a test can pass Value(), a missing entry,
// as well as a number.
std::shared_ptr<Dictionary> options(Value rows, Value columns, Value size, bool displayed = false,
                                    float position = 0.5f) {
    auto metrics = Dictionary::make({{"StoryboardRows", rows},
                                     {"StoryboardColumns", columns},
                                     {"StoryboardSize", size},
                                     {"ThumbnailPosition", Value::singleReal(position)}});
    // The key is added only when wanted, never as false, because the thumbnail test checks whether
    // the key is present and not what it holds.
    if (displayed) metrics->setValue(Value::boolean(true), "PicturesAsDisplayed");
    return Dictionary::make({{"MediaElementImageMetrics", Value(metrics)}});
}

std::shared_ptr<MediaElement> elementFor(const std::string& path, float duration = 0) {
    auto element = MediaElement::make();
    element->setPath(Value(path));
    // The duration is stored in whole seconds, so a fraction passed here is cut off. The default
    // of 0 suits tests that do not need a duration or let the properties operation fill it in.
    element->setDuration(Value::integer(static_cast<std::int64_t>(duration)));
    // An entry no operation knows. Finding it afterwards shows that an operation adds to the
    // element's metrics and does not replace them.
    element->setImageMetrics(Dictionary::make({{"Other", Value("kept")}}));
    return element;
}

class ImporterAVOperationTest : public ::testing::Test {
  protected:
    // Runs once for the whole suite, so the tests share these files. A test that needs a damaged
    // file writes its own copy to a temporary folder.
    static void SetUpTestSuite() { ASSERT_TRUE(test::makeTestMedia()); }

    // Runs one operation on a real queue (no application shell: the storyboard's second half
    // runs on its worker) and returns what it reported.
    std::vector<RecordingDelegate::Call> run(std::shared_ptr<ImporterAVOperation> operation) {
        platform::OperationQueue queue;
        queue.addOperation(std::move(operation));
        // The queue is local, so the operations must be done before it goes out of scope. Waiting
        // also makes the list of calls complete before it is read.
        queue.waitUntilAllOperationsAreFinished();
        return delegate_->calls();
    }
    // Calls pile up in the delegate, so a test that runs several operations puts a new one here
    // before it builds the next. The operation is handed its delegate when it is made; replacing
    // this member later does not redirect it.
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
};

}  // namespace

TEST_F(ImporterAVOperationTest, PropertiesOfRealFiles) {
    struct Case {
        std::string path;
        bool error;
        int width, height, duration;
        float frameRate;
        const char *video, *audio;
    };
    const char* h264 = "H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10";
    // Durations are cut to whole seconds, so the 90.9-second file gives 90. Opus is "Unknown"
    // because the name table has no entry for it. A file with only sound, or with only a cover
    // picture, counts as an error here, just like a text file or a missing one.
    const Case cases[] = {
        {media("h264-aac.mp4"), false, 640, 360, 4, 25.0f, h264, "MPEG-4 AAC"},
        {media("vp9-opus.webm"), false, 320, 240, 3, 29.97f, "Google VP9", "Unknown"},
        {media("Ferien am Strand – Übersicht.mp4"), false, 640, 360, 4, 25.0f, h264, "MPEG-4 AAC"},
        {media("av-90.9s.mp4"), false, 64, 36, 90, 10.0f, h264, "None"},
        {media("av-audio-pcm_mulaw.mov"), false, 64, 36, 1, 10.0f, h264, "\xCE\xBCLaw 2:1"},
        {media("av-audio-pcm_s16le.mov"), false, 64, 36, 1, 10.0f, h264, "Linear PCM"},
        {media("av-audio-ac3.mov"), false, 64, 36, 1, 10.0f, h264, "AC-3"},
        {media("av-rotated-90.mp4"), false, 320, 180, 2, 25.0f, h264, "None"},  // stored size
        {media("av-live-ramp.webm"), false, 320, 180, 10, 25.0f, "On2 VP8", "None"},
        {media("av-size-disagrees.mkv"), false, 10, 12, 2, 5.0f, h264, "None"},
        {media("audio-only.m4a"), true, 0, 0, 0, 0, nullptr, nullptr},
        {media("av-cover-art.mp4"), true, 0, 0, 0, 0, nullptr, nullptr},
        {media("text.mp4"), true, 0, 0, 0, 0, nullptr, nullptr},
        {media("no such file.mp4"), true, 0, 0, 0, 0, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        delegate_ = std::make_shared<RecordingDelegate>();
        auto element = elementFor(c.path);
        // The flag starts as the opposite of the expected result, so a case passes only if the
        // operation really writes it, in both directions.
        element->setError(!c.error);  // cleared or set by the operation
        // A marker value: after success the real codec name must have replaced it, after an error
        // it must still be there.
        element->setVideoCodec(Value("as it came"));
        ASSERT_EQ(run(Properties::initWithDelegate(delegate_, element,
                                                   options(Value(), Value(), Value())))
                      .size(),
                  1u);
        EXPECT_EQ(element->error(), c.error);
        if (c.error) {
            EXPECT_TRUE(element->size().isAbsent()) << "nothing else changes";
            EXPECT_EQ(element->videoCodec().stringValue(), "as it came");
            continue;
        }
        // The size is the length of the file in bytes, not the size of the picture.
        EXPECT_EQ(element->size().longLongValue(),
                  static_cast<std::int64_t>(test::readBytes(c.path).size()));
        EXPECT_EQ(element->creationDate().kind(), Value::Kind::Date);
        EXPECT_EQ(element->pixelsWide().intValue(), c.width);
        EXPECT_EQ(element->pixelsHigh().intValue(), c.height);
        // The kind is checked as well as the number: the duration must be stored as an integer and
        // the frame rate in single precision, which comparing converted numbers would not show.
        EXPECT_EQ(element->duration().kind(), Value::Kind::Integer);
        EXPECT_EQ(element->duration().intValue(), c.duration);
        EXPECT_TRUE(element->frameRate().isSinglePrecision());
        // The tolerance is for rates that are not whole, such as 29.97.
        EXPECT_NEAR(element->frameRate().floatValue(), c.frameRate, 0.01f);
        EXPECT_EQ(element->videoCodec().stringValue(), c.video);
        EXPECT_EQ(element->audioCodec().stringValue(), c.audio);
    }
}

TEST_F(ImporterAVOperationTest, ThumbnailsAsStoredAndAsShown) {
    struct Case {
        const char* file;
        bool displayed;
        int width, height;  // 0: empty data
    };
    // A quarter turn swaps the sides, 320 x 180 to 180 x 320. For the anamorphic file the height
    // stays and the width is stretched from 800 to 1137. Both happen only when pictures as
    // displayed are asked for.
    const Case cases[] = {
        {"h264-aac.mp4", false, 640, 360},
        {"av-rotated-90.mp4", false, 320, 180},
        {"av-rotated-90.mp4", true, 180, 320},
        {"av-anamorphic.mp4", false, 800, 640},
        {"av-anamorphic.mp4", true, 1137, 640},
        {"audio-only.m4a", true, 0, 0},
        {"text.mp4", false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.displayed ? " shown" : " stored"));
        delegate_ = std::make_shared<RecordingDelegate>();
        auto element = elementFor(media(c.file));
        const auto calls = run(ImporterAVThumbnailOperation::initWithDelegate(
            delegate_, element, options(Value(), Value(), Value(), c.displayed)));
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].what, "thumbnail");
        // A file without a usable picture still gives exactly one report, with empty data, so
        // whoever waits for the thumbnail gets an answer.
        if (c.width == 0) {
            EXPECT_TRUE(calls[0].data.empty());
        } else {
            const auto image = Image::decodeJPEG(calls[0].data);
            ASSERT_TRUE(image);
            EXPECT_EQ(image->width(), c.width);
            EXPECT_EQ(image->height(), c.height);
        }
        // These checks run for the failed files too: the metrics are written whether or not a
        // picture was made. Storyboard keys must not appear, as the options hold no values for
        // them.
        const auto metrics = element->imageMetrics();
        EXPECT_EQ(metrics->valueForKey("Other").stringValue(), "kept");
        EXPECT_FLOAT_EQ(metrics->valueForKey("ThumbnailPosition").floatValue(), 0.5f);
        EXPECT_EQ(metrics->contains("PicturesAsDisplayed"), c.displayed);
        EXPECT_FALSE(metrics->contains("StoryboardRows"));
    }
}

namespace {

// The pixel in the middle of cell i of a storyboard with `columns` columns of W x H cells.
std::array<int, 3> cellMiddle(const Image& board, int i, int columns, int w, int h) {
    // The board has a border of 3 pixels and gaps of 1, hence the steps of w + 1 and h + 1. Cell 7
    // with 5 columns of 128 x 72 lies in column 2, row 1: x = 2 * 129 + 3 + 64 = 325, y = 73 + 3 +
    // 36 = 112.
    return test::rgbAt(board, (i % columns) * (w + 1) + 3 + w / 2,
                       (i / columns) * (h + 1) + 3 + h / 2);
}

}  // namespace

// The same ten-second ramp with one key frame, and written live to a pipe (a WebM whose
// container states no duration): each cell another frame, in time order, across the recording.
TEST_F(ImporterAVOperationTest, StoryboardCellsInTimeOrderAcrossTheRecording) {
    for (const char* file : {"av-ramp-one-key.mp4", "av-live-ramp.webm"}) {
        SCOPED_TRACE(file);
        delegate_ = std::make_shared<RecordingDelegate>();
        auto element = elementFor(media(file));
        // The properties operation comes first, on the same element, because the element starts
        // with a duration of 0 and the storyboard spreads its frames over the duration found
        // there.
        ASSERT_EQ(run(Properties::initWithDelegate(delegate_, element,
                                                   options(Value(), Value(), Value())))
                      .size(),
                  1u);
        ASSERT_EQ(element->duration().intValue(), 10);
        // Without a new delegate the properties report would still be in the list and the count
        // below would be 2.
        delegate_ = std::make_shared<RecordingDelegate>();
        const auto calls = run(ImporterAVStoryboardOperation::initWithDelegate(
            delegate_, element, options(Value::integer(4), Value::integer(5), Value::integer(1))));
        ASSERT_EQ(calls.size(), 1u);
        const auto board = Image::decodeJPEG(calls[0].data);
        ASSERT_TRUE(board);
        // Five cells of 128, four gaps and two borders of 3 make 640 + 4 + 6 = 650. The height is
        // 4 * 72 + 3 + 6 = 297.
        ASSERT_EQ(board->width(), 650);
        ASSERT_EQ(board->height(), 297);
        int previous = -1;
        for (int i = 0; i < 20; ++i) {
            SCOPED_TRACE(i);
            const int grey = cellMiddle(*board, i, 5, 128, 72)[1];
            // Cell i shows the time 10 * (i + 1) / 21 s, so neither the very start nor the very
            // end is used. The ramp begins at 16 and rises by 22 a second: about 26 in the first
            // cell and 226 in the last. Neighbours differ by about 10.5; the tolerance of 6 allows
            // for roughly a quarter of a second.
            EXPECT_NEAR(grey, 16 + 22.0 * 10 * (i + 1) / 21, 6.0);
            EXPECT_GT(grey, previous) << "a distinct frame, later than the one before";
            previous = grey;
        }
        EXPECT_TRUE(test::isBlack(test::rgbAt(*board, 1, 1)));
        // The first cell covers x 3 to 130 and the second starts at 132, so 131 is the single gap
        // column. At y 40 the point is level with the cells and not in the border.
        EXPECT_TRUE(test::isBlack(test::rgbAt(*board, 131, 40))) << "the gap after the first cell";
        const auto metrics = element->imageMetrics();
        // The comparison covers the order of the keys too, and it shows that the storyboard does
        // not store the thumbnail position although the options carry one.
        EXPECT_EQ(metrics->keys(),
                  (std::vector<std::string>{"Other", "StoryboardSize", "StoryboardRows",
                                            "StoryboardColumns"}));
    }
}

TEST_F(ImporterAVOperationTest, StoryboardFailedFramesAndEdgeGrids) {
    test::TemporaryDirectory folder;
    // A 1 x 20 board of a 21-second file takes its frames at 1, 2, ... 20 s. The first fails:
    // a Motion JPEG file (every picture a key frame) whose picture at 1 s is zeroed, so that
    // it does not decode.
    const auto pictures = test::videoPackets(media("av-mjpeg.mov"));
    auto bytes = test::readBytes(media("av-mjpeg.mov"));
    const auto first =
        std::find_if(pictures.begin(), pictures.end(),
                     [](const test::PacketPlace& p) { return std::abs(p.seconds - 1.0) < 0.01; });
    // Guards the next line, which would otherwise read through the end iterator if no picture lay
    // within 0.01 s of 1 s.
    ASSERT_NE(first, pictures.end());
    // The bytes are overwritten and not removed, so the file keeps its length and the positions
    // stored in its index still point to the other pictures.
    std::fill_n(bytes.begin() + first->position, first->size, 0);
    const std::string firstFails = (folder.path() / "first-fails.mov").string();
    test::writeBytes(firstFails, bytes);
    // The last: the file cut after 70 % of its bytes (the index comes first and survives).
    bytes = test::readBytes(media("av-gop25.mp4"));
    bytes.resize(bytes.size() * 7 / 10);
    const std::string lastFails = (folder.path() / "last-fails.mp4").string();
    test::writeBytes(lastFails, bytes);

    {
        const auto calls = run(ImporterAVStoryboardOperation::initWithDelegate(
            delegate_, elementFor(firstFails, 21),
            options(Value::integer(1), Value::integer(20), Value::integer(1))));
        ASSERT_EQ(calls.size(), 1u);
        const auto board = Image::decodeJPEG(calls[0].data);
        ASSERT_TRUE(board) << "the last frame decoded: the board is delivered";
        // A failed frame leaves its cell black and the cells after it keep their places.
        EXPECT_TRUE(test::isBlack(cellMiddle(*board, 0, 20, 128, 72))) << "the failed first cell";
        for (int i = 1; i < 20; ++i)
            EXPECT_FALSE(test::isBlack(cellMiddle(*board, i, 20, 128, 72))) << i;
    }
    {
        delegate_ = std::make_shared<RecordingDelegate>();
        const auto calls = run(ImporterAVStoryboardOperation::initWithDelegate(
            delegate_, elementFor(lastFails, 21),
            options(Value::integer(1), Value::integer(20), Value::integer(1))));
        ASSERT_EQ(calls.size(), 1u);
        // The last frame decides whether a board is delivered. Here earlier frames can still be
        // read from the part that was kept, yet the failure at the end gives empty data; above, a
        // failure at the start did not.
        EXPECT_TRUE(calls[0].data.empty()) << "the last frame failed: empty data";
    }

    struct Case {
        const char* label;
        Value rows, columns, size;
        int width, height;  // of the delivered picture; 0 for empty data
    };
    // A side is cells * size + (cells - 1) + 6. No rows gives 0 - 1 + 6 = 5, and missing values
    // count as 0 in both directions. Cells of no pixels leave only gaps and borders: 2 + 6 = 8 by
    // 1 + 6 = 7. With 407 columns of 160 the width is 65120 + 406 + 6 = 65532, just over the
    // limit; 406 columns would give 65371 and fit.
    const Case cases[] = {
        {"no rows: the canvas at once", Value::integer(0), Value::integer(5), Value::integer(2),
         810, 5},
        {"missing values", Value(), Value(), Value(), 5, 5},
        {"unknown size code: cells of no pixels", Value::integer(2), Value::integer(3),
         Value::integer(9), 8, 7},
        {"negative rows: no canvas, empty data", Value::integer(-1), Value::integer(5),
         Value::integer(2), 0, 0},
        {"wider than JPEG's 65500", Value::integer(1), Value::integer(407), Value::integer(2), 0,
         0},
        {"an unreadable file: every frame fails", Value::integer(2), Value::integer(2),
         Value::integer(1), 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        delegate_ = std::make_shared<RecordingDelegate>();
        // The label also selects the file, so rewording the start of that label would make the
        // case run on the readable file.
        const bool unreadable = std::string(c.label).starts_with("an unreadable");
        const auto calls = run(ImporterAVStoryboardOperation::initWithDelegate(
            delegate_, elementFor(media(unreadable ? "text.mp4" : "av-gop25.mp4"), 21),
            options(c.rows, c.columns, c.size)));
        ASSERT_EQ(calls.size(), 1u);
        if (c.width == 0) {
            EXPECT_TRUE(calls[0].data.empty());
        } else {
            const auto image = Image::decodeJPEG(calls[0].data);
            ASSERT_TRUE(image);
            EXPECT_EQ(image->width(), c.width);
            EXPECT_EQ(image->height(), c.height);
        }
    }

    // Cancelled before it starts: no report.
    delegate_ = std::make_shared<RecordingDelegate>();
    const auto cancelled = ImporterAVStoryboardOperation::initWithDelegate(
        delegate_, elementFor(media("av-gop25.mp4"), 21),
        options(Value::integer(1), Value::integer(1), Value::integer(1)));
    cancelled->cancel();
    // A failed board still reports once, with empty data, so an empty list here means that the
    // delegate was not called at all. The cancelled operation must also leave the queue, or the
    // wait inside run() would not return.
    EXPECT_TRUE(run(cancelled).empty());
}

TEST_F(ImporterAVOperationTest, StoryboardCellsAsShownAreFittedAndCentred) {
    // The frame turned upright (180 x 320) fits a 160 x 90 cell as 51 x 90, centred on black.
    const auto calls = run(ImporterAVStoryboardOperation::initWithDelegate(
        delegate_, elementFor(media("av-rotated-90.mp4"), 2),
        options(Value::integer(1), Value::integer(1), Value::integer(2), true)));
    ASSERT_EQ(calls.size(), 1u);
    const auto board = Image::decodeJPEG(calls[0].data);
    ASSERT_TRUE(board);
    // One cell of 160 and two borders of 3: the cell keeps its full width although the picture in
    // it is only 51 wide.
    ASSERT_EQ(board->width(), 166);
    // Cell from x 3 to 162; the picture from 3 + 54 = 57 to 107.
    EXPECT_TRUE(test::isBlack(test::rgbAt(*board, 20, 48)));
    // The points at x 20 and 145 lie inside the cell but on either side of the picture, so black
    // on both sides shows that it is centred and not stretched.
    EXPECT_TRUE(test::isBlack(test::rgbAt(*board, 145, 48)));
    EXPECT_TRUE(test::isBlue(test::rgbAt(*board, 95, 20)));
    // The mark's place shows which way the frame was turned; a turn in the other direction would
    // give the same 51 x 90 picture with the mark in another corner.
    EXPECT_TRUE(test::isRed(test::rgbAt(*board, 65, 85))) << "the marked corner, bottom left";
}
