// The media layer on its own: what assets answer for real files made by ffmpeg, which frame a
// time gets, pictures as stored and as shown, the asynchronous contract, and files from
// nowhere good (truncated, bit-flipped, absurd, not files at all).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "ImporterAV/classes/AVAssetImageGenerator.h"
#include "ImporterAV/classes/AVURLAsset.h"
#include "ImporterAV/classes/CMTime.h"
#include "ImporterAV/classes/FrameMemoryBudget.h"
#include "ImporterAV/classes/ToneMapper.h"
#include "Platform/Events/FourCharCode.h"
#include "tests/ImporterAV/AVTestSupport.h"
#include "tests/support/TemporaryDirectory.h"

using namespace reelkeep;
using test::media;
using Generator = AVAssetImageGenerator;
namespace fs = std::filesystem;

namespace {

// The suite's set-up runs once before its first test, so the tests share one set of media files
// and must not change them; the damage test works on copies.
class AVMediaLayerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(test::makeTestMedia()); }
};

// Everything an asynchronous request answered, and on which threads.
struct Answers {
    struct Answer {
        double requested = 0, actual = 0;
        Generator::Result result = Generator::Result::Failed;
        // A copy of the picture, so that it can be examined after the handler has returned. It
        // stays empty when the handler got a null image.
        std::optional<Image> image;
    };
    // Guards the other members while handler calls may still arrive.
    std::mutex mutex;
    std::condition_variable done;
    std::vector<Answer> answers;
    std::vector<std::thread::id> threads;
    // How many handler calls are running now, and the highest number seen at once.
    int concurrent = 0, mostConcurrent = 0;
};

// Asks for every time at once and waits for all answers (at most a minute).
std::vector<Answers::Answer> generateAll(Generator& generator, const std::vector<double>& seconds,
                                         Answers* record = nullptr) {
    // Shared with the handler, so that a call arriving after the wait has timed out still writes
    // to live memory.
    auto answers = std::make_shared<Answers>();
    std::vector<CMTime> times;
    // Times are rounded to 1/600 s here, so the requested time reported back can differ slightly
    // from the number passed in.
    for (double s : seconds) times.push_back(CMTime::makeWithSeconds(s, 600));
    generator.generateCGImagesAsynchronouslyForTimes(
        times, [answers](CMTime requested, const Image* image, CMTime actual,
                         Generator::Result result, const std::string&) {
            {
                // This lock ends with the inner block. Held through the sleep, it would make
                // overlapping calls wait at the mutex, and they would never be counted.
                std::lock_guard lock(answers->mutex);
                answers->mostConcurrent = std::max(answers->mostConcurrent, ++answers->concurrent);
                answers->threads.push_back(std::this_thread::get_id());
            }
            // Keeps the call open for a moment, so that a second one running at the same time has
            // a chance to show up in the count.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::lock_guard lock(answers->mutex);
            --answers->concurrent;
            answers->answers.push_back({requested.seconds(), actual.seconds(), result,
                                        image ? std::optional(*image) : std::nullopt});
            answers->done.notify_all();
        });
    std::unique_lock lock(answers->mutex);
    // After a minute the wait gives up and the answers so far are returned, so callers compare the
    // size before they index.
    answers->done.wait_for(lock, std::chrono::minutes(1),
                           [&] { return answers->answers.size() == seconds.size(); });
    // Only the threads and the peak are copied; the answers in the record stay empty, as they are
    // the return value.
    if (record) {
        record->threads = answers->threads;
        record->mostConcurrent = answers->mostConcurrent;
    }
    return answers->answers;
}

}  // namespace

TEST_F(AVMediaLayerTest, AssetsAnswerWhatTheFilesHold) {
    test::TemporaryDirectory folder;
    const std::string fifo = (folder.path() / "fifo.mp4").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::size_t video, audio;
        double width, height, seconds;
        float frameRate;
        const char* formatName;
        const char* audioID;  // of the first audio track
    };
    const std::string h264 = "H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10";
    const Case cases[] = {
        {media("h264-aac.mp4"), 1, 1, 640, 360, 4.0, 25.0f, h264.c_str(), "aac "},
        {media("vp9-opus.webm"), 1, 1, 320, 240, 3.0, 29.97f, "Google VP9", "opus"},
        {media("av-audio-pcm_mulaw.mov"), 1, 1, 64, 36, 1.0, 10.0f, h264.c_str(), "ulaw"},
        {media("av-audio-pcm_alaw.mov"), 1, 1, 64, 36, 1.0, 10.0f, h264.c_str(), "alaw"},
        {media("av-audio-pcm_s16le.mov"), 1, 1, 64, 36, 1.0, 10.0f, h264.c_str(), "lpcm"},
        {media("av-audio-mp3.mov"), 1, 1, 64, 36, 1.0, 10.0f, h264.c_str(), ".mp3"},
        {media("av-audio-ac3.mov"), 1, 1, 64, 36, 1.0, 10.0f, h264.c_str(), "ac-3"},
        {media("av-90.9s.mp4"), 1, 0, 64, 36, 90.9, 10.0f, h264.c_str(), nullptr},
        // No running time in the container: the last timestamps give it.
        {media("av-live-ramp.webm"), 1, 0, 320, 180, 10.0, 25.0f, "On2 VP8", nullptr},
        // The container says 12 x 10, the stream's own header 10 x 12.
        {media("av-size-disagrees.mkv"), 1, 0, 10, 12, 2.0, 5.0f, h264.c_str(), nullptr},
        {media("audio-only.m4a"), 0, 1, 0, 0, 3.0, 0, nullptr, "aac "},
        // Cover art is an attached picture, not a video track.
        {media("av-cover-art.mp4"), 0, 1, 0, 0, 1.0, 0, nullptr, "aac "},
        {media("text.mp4"), 0, 0, 0, 0, 0, 0, nullptr, nullptr},
        {media("truncated.mp4"), 0, 0, 0, 0, 0, 0, nullptr, nullptr},
        {media("no such file.mp4"), 0, 0, 0, 0, 0, 0, nullptr, nullptr},
        {folder.path().string(), 0, 0, 0, 0, 0, 0, nullptr, nullptr},
        {fifo, 0, 0, 0, 0, 0, 0, nullptr, nullptr},  // refused at once, never waited on
        {"/dev/zero", 0, 0, 0, 0, 0, 0, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto asset = AVURLAsset::initWithURL(c.path);
        ASSERT_TRUE(asset);
        const auto video = asset->tracksWithMediaType(MediaType::Video);
        const auto audio = asset->tracksWithMediaType(MediaType::Audio);
        ASSERT_EQ(video.size(), c.video);
        ASSERT_EQ(audio.size(), c.audio);
        EXPECT_NEAR(asset->duration().seconds(), c.seconds, 0.05);
        if (c.seconds == 0) {
            EXPECT_EQ(asset->duration().timescale, 0) << "indefinite";
        }
        if (c.video) {
            EXPECT_EQ(video[0].naturalSize().width, c.width);
            EXPECT_EQ(video[0].naturalSize().height, c.height);
            EXPECT_NEAR(video[0].nominalFrameRate(), c.frameRate, 0.01f);
            ASSERT_EQ(video[0].formatDescriptions().size(), 1u);
            const auto& extensions = video[0].formatDescriptions()[0].extensions();
            ASSERT_TRUE(extensions);
            EXPECT_EQ(extensions->at("FormatName"), c.formatName);
            EXPECT_FALSE(video[0].formatDescriptions()[0].streamBasicDescription());
        }
        if (c.audioID) {
            const auto description = audio[0].formatDescriptions().at(0).streamBasicDescription();
            ASSERT_TRUE(description);
            EXPECT_EQ(platform::fourCharCodeText(description->mFormatID), c.audioID);
        }
    }
}

TEST(CMTimeTest, SecondsAndTimescales) {
    struct Case {
        double seconds;
        std::int32_t timescale;
        std::int64_t value;
        std::uint32_t flags;
    };
    // 0.001 s at 600 is 0.6 units, which rounds to 1 and sets the rounded flag, while -2.5 s at 2
    // is exactly -5 and sets none. 1e300 s does not fit the 64-bit value and becomes infinity. NaN
    // and a timescale of 0 give a time with no flags, which is invalid.
    const Case cases[] = {
        {60.0, 600, 36000, CMTime::kValid},
        {0.001, 600, 1, CMTime::kValid | CMTime::kHasBeenRounded},
        {-2.5, 2, -5, CMTime::kValid},
        {1e300, 600, 0, CMTime::kValid | CMTime::kPositiveInfinity},
        {-INFINITY, 600, 0, CMTime::kValid | CMTime::kNegativeInfinity},
        {NAN, 600, 0, 0},
        {1.0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.seconds) + " at " + std::to_string(c.timescale));
        const CMTime time = CMTime::makeWithSeconds(c.seconds, c.timescale);
        EXPECT_EQ(time.value, c.value);
        EXPECT_EQ(time.flags, c.flags);
    }
    EXPECT_DOUBLE_EQ(CMTime::make(909, 10).seconds(), 90.9);
    EXPECT_EQ(CMTime::indefinite().seconds(), 0.0) << "a timescale of 0 is 0 seconds";
    // Even with the valid flag set, a timescale of 0 must give 0 and not a division by zero.
    EXPECT_EQ((CMTime{5, 0, CMTime::kValid, 0}).seconds(), 0.0);
}

// The tone mapper on single pixels: PQ from a 1000 cd/m² master (libavutil's codes: BT.2020
// primaries 9, PQ 16). Black stays black, the master's peak is the display's white, greys stay
// grey and brighten in order, and a BT.2020 green far outside BT.709 comes out a saturated
// green of the same dominant wavelength, not clipped channel by channel.
TEST(ToneMapperTest, PQGreysAndAColourOutsideBT709) {
    ColourDescription pq;
    pq.primaries = 9;
    pq.transfer = 16;
    pq.masteringPeak = 1000;
    ASSERT_TRUE(ToneMapper::isNeeded(pq));
    const ToneMapper mapper(pq);
    // PQ signals (of 65535): 0, 1000 cd/m² (0.7518), and a ramp up to it; then pure BT.2020
    // green at 100 cd/m² (0.5081).
    const auto signal = [](double s) { return static_cast<std::uint16_t>(s * 65535 + 0.5); };
    std::vector<std::uint16_t> in = {0, 0, 0, signal(0.7518), signal(0.7518), signal(0.7518)};
    for (int i = 1; i <= 10; ++i) in.insert(in.end(), 3, signal(0.07518 * i));
    in.insert(in.end(), {0, signal(0.5081), 0});
    std::vector<std::uint8_t> out(in.size());
    std::vector<std::uint16_t> planes[3];
    for (std::size_t i = 0; i < in.size(); ++i) planes[i % 3].push_back(in[i]);
    mapper.convert(planes[0].data(), planes[1].data(), planes[2].data(), out.data(), in.size() / 3);
    EXPECT_EQ((std::vector<int>{out[0], out[1], out[2]}), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ((std::vector<int>{out[3], out[4], out[5]}), (std::vector<int>{255, 255, 255}));
    int previous = 0;
    for (std::size_t p = 2; p < 12; ++p) {
        SCOPED_TRACE(p);
        EXPECT_EQ(out[3 * p], out[3 * p + 1]);
        EXPECT_EQ(out[3 * p], out[3 * p + 2]);
        EXPECT_GT(out[3 * p], previous);
        previous = out[3 * p];
    }
    const std::size_t green = in.size() - 3;
    // Towards the grey of its luminance along a line of one dominant wavelength: BT.2020's green
    // lies towards cyan of BT.709's, so it keeps some blue and no red.
    EXPECT_GT(out[green + 1], 200) << "green";
    EXPECT_LT(out[green], 10) << "no red";
    EXPECT_LT(out[green + 2], out[green + 1] * 2 / 3) << "green, not cyan";
    // An SDR stream of BT.709 primaries needs no mapper.
    EXPECT_FALSE(ToneMapper::isNeeded(ColourDescription{}));
}

// Rows are mapped several pixels at a time where the processor allows: the same bytes as one
// pixel at a time, for any row length, and nothing written past the row. Samples of every kind:
// black, the top of the range, greys, and random colours (many outside BT.709 once mapped).
TEST(ToneMapperTest, ARowAtOnceIsThePixelsOneByOne) {
    struct Kind {
        const char* label;
        int transfer;  // libavutil's codes: PQ 16, HLG 18, BT.709 1
        double masteringPeak;
    };
    const Kind kinds[] = {{"PQ", 16, 4000}, {"HLG", 18, 0}, {"wide-gamut SDR", 1, 0}};
    std::uint32_t seed = 12345;
    const auto random = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<std::uint16_t>(seed >> 16);
    };
    constexpr std::size_t kLongest = 1237;
    std::vector<std::uint16_t> planes[3];
    for (auto& plane : planes) plane.resize(kLongest);
    const std::uint16_t fixed[] = {0, 65535, 32768, 4096, 60000};
    // Greys of five levels, then greens of them, then random colours.
    for (std::size_t p = 0; p < kLongest; ++p)
        for (int k = 0; k < 3; ++k)
            planes[k][p] = p < 5 ? fixed[p] : p < 10 ? (k == 1 ? fixed[p - 5] : 0) : random();
    for (const Kind& kind : kinds) {
        ColourDescription colour;
        colour.primaries = 9;
        colour.transfer = kind.transfer;
        colour.masteringPeak = kind.masteringPeak;
        const ToneMapper mapper(colour);
        for (const std::size_t pixels : {std::size_t{1}, std::size_t{9}, std::size_t{10},
                                         std::size_t{17}, std::size_t{18}, kLongest}) {
            SCOPED_TRACE(std::string(kind.label) + ", " + std::to_string(pixels) + " pixels");
            constexpr std::size_t kGuard = 32;
            std::vector<std::uint8_t> row(pixels * 3 + kGuard, 0xab);
            std::vector<std::uint8_t> each(pixels * 3);
            mapper.convert(planes[0].data(), planes[1].data(), planes[2].data(), row.data(),
                           pixels);
            for (std::size_t p = 0; p < pixels; ++p)
                mapper.convert(planes[0].data() + p, planes[1].data() + p, planes[2].data() + p,
                               each.data() + 3 * p, 1);
            EXPECT_TRUE(std::equal(each.begin(), each.end(), row.begin()));
            EXPECT_TRUE(std::all_of(row.begin() + static_cast<std::ptrdiff_t>(pixels * 3),
                                    row.end(), [](std::uint8_t b) { return b == 0xab; }))
                << "written past the row";
        }
    }
}

TEST_F(AVMediaLayerTest, KeyFramesNearTheTimeElseDecodingOn) {
    // A key frame every second, 21 s: a single time within 5 % of the running time (1.05 s) of
    // its key frame gets that key frame; a storyboard whose step is 0.5 s (tolerance 0.25 s) takes
    // a key frame 0.2 s before its time, decodes on to a time 0.7 s after one, and answers a time
    // 0.2 s after a key frame on the way when the next time decodes on from that key frame.
    const auto generator =
        Generator::assetImageGeneratorWithAsset(AVURLAsset::initWithURL(media("av-gop25.mp4")));
    CMTime actual;
    ASSERT_TRUE(generator->copyCGImageAtTime(CMTime::makeWithSeconds(5.7, 600), &actual));
    EXPECT_NEAR(actual.seconds(), 5.0, 0.001);
    const auto answers = generateAll(*generator, {5.2, 5.7, 6.2, 7.2});
    ASSERT_EQ(answers.size(), 4u);
    const double expected[] = {5.2, 5.7, 6.0, 7.0};  // decoded on: at or after, within a frame
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(answers[i].result, Generator::Result::Succeeded);
        EXPECT_GE(answers[i].actual, expected[i] - 0.001) << i;
        EXPECT_LE(answers[i].actual, expected[i] + 0.041) << i;
    }
    // Past the end, and far past it (a duration that lies): the last frame.
    for (double past : {20.99, 21.5, 3600.0}) {
        SCOPED_TRACE(past);
        ASSERT_TRUE(generator->copyCGImageAtTime(CMTime::makeWithSeconds(past, 600), &actual));
        EXPECT_NEAR(actual.seconds(), 20.96, 0.001);
    }
    EXPECT_FALSE(generator->copyCGImageAtTime(CMTime{}));
}

TEST_F(AVMediaLayerTest, OneKeyFrameStillGivesDistinctFramesInTimeOrder) {
    // Ten seconds, one key frame, growing brighter by 22 steps a second from 16.
    const auto generator = Generator::assetImageGeneratorWithAsset(
        AVURLAsset::initWithURL(media("av-ramp-one-key.mp4")));
    generator->setMaximumSize(16, 9, Generator::SizeMode::Fill);
    generator->setDecodingThreads(4);
    std::vector<double> times;
    // Twenty inner points of ten seconds, from 0.476 s to 9.524 s, with neither end included.
    // Neighbours differ by about 10.5 grey steps, so the tolerance of 4 below cannot take one for
    // the next.
    for (int i = 1; i <= 20; ++i) times.push_back(10.0 * i / 21);
    Answers record;
    const auto answers = generateAll(*generator, times, &record);
    ASSERT_EQ(answers.size(), times.size());
    double previous = -1;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(i);
        // Compared after the same rounding to 600ths: 0.47619 s is 285.7 units, which becomes 286,
        // or 0.47667 s.
        EXPECT_DOUBLE_EQ(answers[i].requested, CMTime::makeWithSeconds(times[i], 600).seconds())
            << "in the order of the times";
        ASSERT_TRUE(answers[i].image);
        EXPECT_EQ(answers[i].image->width(), 16);
        const int grey = test::rgbAt(*answers[i].image, 8, 4)[1];
        EXPECT_NEAR(grey, 16 + 22.0 * times[i], 4.0);
        // Strictly greater, so a frame repeated for two times fails even where its grey would pass
        // the tolerance.
        EXPECT_GT(grey, previous);
        previous = grey;
    }
    EXPECT_EQ(record.mostConcurrent, 1) << "one call at a time";
    // With four decoding threads set, the calls must still come from one thread, and that is not
    // the caller's.
    for (const auto id : record.threads) {
        EXPECT_NE(id, std::this_thread::get_id()) << "on the layer's own thread";
        EXPECT_EQ(id, record.threads.front());
    }
}

TEST_F(AVMediaLayerTest, ShortStreamsWithoutAKeyFrameBeforeTheTimeStillGivePictures) {
    // Two seconds growing brighter (grey 16 + 90 t), one key frame: in transport streams, whose
    // clock starts near 1.4 s, and in a raw H.264 stream without times or a duration. A
    // thumbnail, and storyboard frames that each show another moment, in time order.
    for (const char* name : {"av-short-mpeg2.ts", "av-short-h264.ts", "av-short.h264"}) {
        SCOPED_TRACE(name);
        const auto generator =
            Generator::assetImageGeneratorWithAsset(AVURLAsset::initWithURL(media(name)));
        generator->setMaximumSize(32, 24, Generator::SizeMode::Fill);
        CMTime actual;
        std::string error;
        const auto thumbnail =
            generator->copyCGImageAtTime(CMTime::makeWithSeconds(0.8, 600), &actual, &error);
        ASSERT_TRUE(thumbnail) << error;
        // The key frame lies 0.8 s before the time, beyond 5 % of the running time: the frame
        // at the time, decoded on to, not the key frame.
        EXPECT_NEAR(test::rgbAt(*thumbnail, 16, 12)[1], 16 + 90 * actual.seconds(), 6.0);
        EXPECT_NEAR(actual.seconds(), 0.8, 0.081);
        const std::vector<double> times = {0.0, 0.4, 0.8, 1.2, 1.6};
        const auto answers = generateAll(*generator, times);
        ASSERT_EQ(answers.size(), times.size());
        int previous = -1;
        for (std::size_t i = 0; i < answers.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_TRUE(answers[i].image);
            const int grey = test::rgbAt(*answers[i].image, 16, 12)[1];
            EXPECT_NEAR(grey, 16 + 90 * times[i], 8.0);
            EXPECT_NEAR(answers[i].actual, times[i], 0.081);
            EXPECT_GT(grey, previous) << "another frame, later";
            previous = grey;
        }
    }
}

TEST_F(AVMediaLayerTest, PicturesAsStoredAndAsShown) {
    // The order must match the corners array below, because its index is compared with this value.
    enum Corner { TopLeft, TopRight, BottomLeft, BottomRight };
    struct Case {
        const char* file;
        bool shown;
        // 0 by 0 sets no limit, so the picture keeps its own size.
        int maxWidth, maxHeight;
        Generator::SizeMode mode;
        int width, height;
        Corner red;  // where the red top-left quarter of the stored frame lands
    };
    using enum Generator::SizeMode;
    // Turned by 90 degrees, 320 x 180 becomes 180 x 320. Fitted into 160 x 90, the height decides:
    // 90 / 320 = 0.28125, and 180 times that is 50.6, rounded to 51. Fitting also enlarges, as the
    // last case doubles 320 x 180 to 640 x 360.
    const Case cases[] = {
        {"av-marked.mp4", true, 0, 0, FitInside, 320, 180, TopLeft},
        {"av-rotated-90.mp4", false, 0, 0, FitInside, 320, 180, TopLeft},
        {"av-rotated-90.mp4", true, 0, 0, FitInside, 180, 320, BottomLeft},
        {"av-rotated-180.mp4", true, 0, 0, FitInside, 320, 180, BottomRight},
        {"av-rotated-270.mp4", true, 0, 0, FitInside, 180, 320, TopRight},
        {"av-flipped.mp4", true, 0, 0, FitInside, 320, 180, TopRight},
        {"av-flipped.mp4", false, 0, 0, FitInside, 320, 180, TopLeft},
        // A cell of 160 x 90: fitted, the turned frame keeps its shape; filled, it does not.
        {"av-rotated-90.mp4", true, 160, 90, FitInside, 51, 90, BottomLeft},
        {"av-rotated-90.mp4", true, 160, 90, Fill, 160, 90, BottomLeft},
        {"av-rotated-90.mp4", false, 160, 90, Fill, 160, 90, TopLeft},
        {"av-marked.mp4", false, 640, 360, FitInside, 640, 360, TopLeft},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.shown ? " shown" : " stored") + " at " +
                     std::to_string(c.maxWidth));
        const auto generator =
            Generator::assetImageGeneratorWithAsset(AVURLAsset::initWithURL(media(c.file)));
        generator->setAppliesPreferredTrackTransform(c.shown);
        generator->setMaximumSize(c.maxWidth, c.maxHeight, c.mode);
        const auto image = generator->copyCGImageAtTime(CMTime::makeWithSeconds(1, 600));
        ASSERT_TRUE(image);
        ASSERT_EQ(image->width(), c.width);
        ASSERT_EQ(image->height(), c.height);
        const int w = c.width, h = c.height;
        // Points an eighth of the way in from the edges, well inside each quarter and away from
        // blurred borders. At 320 x 180 they are (40, 22), (279, 22), (40, 157) and (279, 157).
        const std::array<std::pair<int, int>, 4> corners = {{{w / 8, h / 8},
                                                             {w - 1 - w / 8, h / 8},
                                                             {w / 8, h - 1 - h / 8},
                                                             {w - 1 - w / 8, h - 1 - h / 8}}};
        for (int corner = 0; corner < 4; ++corner) {
            const auto colour = test::rgbAt(*image, corners[corner].first, corners[corner].second);
            EXPECT_TRUE(corner == c.red ? test::isRed(colour) : test::isBlue(colour))
                << "corner " << corner;
        }
    }
    // Anamorphic: 800 x 640 at 64:45 shows as 1137 x 640, as a player shows it.
    const auto anamorphic = Generator::assetImageGeneratorWithAsset(
        AVURLAsset::initWithURL(media("av-anamorphic.mp4")));
    // By default the stored width is returned and the pixel shape is ignored.
    EXPECT_EQ(anamorphic->copyCGImageAtTime(CMTime::makeWithSeconds(1, 600))->width(), 800);
    anamorphic->setApertureMode(Generator::ApertureMode::ProductionAperture);
    const auto shown = anamorphic->copyCGImageAtTime(CMTime::makeWithSeconds(1, 600));
    // 800 x 64 / 45 is 1137.8, and the fraction is dropped, not rounded up.
    EXPECT_EQ(shown->width(), 1137);
    EXPECT_EQ(shown->height(), 640);
}

TEST_F(AVMediaLayerTest, EachTimeAnsweredOnceAndTheHandlerLetGo) {
    const auto generator =
        Generator::assetImageGeneratorWithAsset(AVURLAsset::initWithURL(media("av-gop25.mp4")));
    generator->setDecodingThreads(8);
    // A token moved into the handler, so that only the handler and its copies own it. The weak
    // pointer expires once the last of them is destroyed.
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    std::atomic<int> calls{0};
    std::vector<CMTime> times;
    // The times run from 0 to 20.3 s, all inside the 21 s of video, so these thirty must succeed.
    for (int i = 0; i < 30; ++i) times.push_back(CMTime::makeWithSeconds(i * 0.7, 600));
    times.push_back(CMTime{});  // an invalid time fails alone
    std::promise<void> last;
    generator->generateCGImagesAsynchronouslyForTimes(
        times,
        [held = std::move(held), &calls, &last, count = times.size()](
            CMTime, const Image* image, CMTime, Generator::Result result, const std::string&) {
            // Answers come in the order of the times, so the 31st call belongs to the invalid time
            // added last. It alone must fail and bring no image.
            const int call = ++calls;
            const bool invalid = static_cast<std::size_t>(call) == count;
            EXPECT_EQ(result, invalid ? Generator::Result::Failed : Generator::Result::Succeeded);
            EXPECT_EQ(image != nullptr, !invalid);
            if (invalid) last.set_value();
        });
    ASSERT_EQ(last.get_future().wait_for(std::chrono::minutes(1)), std::future_status::ready);
    // The promise is fulfilled inside the last call, when the handler is still alive, so its
    // release is polled for up to 5 seconds.
    for (int i = 0; i < 500 && !watch.expired(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(watch.expired()) << "the generator lets go of its handler after the last call";
    // Read after the handler is gone, so no later call can change the count.
    EXPECT_EQ(calls.load(), 31);

    // A time limit per frame answers failed frames; a file with no video fails every time.
    const auto slow = Generator::assetImageGeneratorWithAsset(
        AVURLAsset::initWithURL(media("av-ramp-one-key.mp4")));
    // With a limit of zero there is no time to decode from the only key frame up to 9 s.
    slow->setFrameTimeLimit(std::chrono::milliseconds(0));
    std::string why;
    EXPECT_FALSE(slow->copyCGImageAtTime(CMTime::makeWithSeconds(9, 600), nullptr, &why));
    EXPECT_FALSE(why.empty());
    const auto none =
        Generator::assetImageGeneratorWithAsset(AVURLAsset::initWithURL(media("audio-only.m4a")));
    // A generator for a file without video still answers both times, so a caller counting answers
    // does not wait forever.
    const auto answers = generateAll(*none, {0.5, 1.0});
    ASSERT_EQ(answers.size(), 2u);
    for (const auto& a : answers) EXPECT_EQ(a.result, Generator::Result::Failed);
}

// The structural similarity of two pictures of one size, on their luma, in 8 x 8 windows.
double ssim(const Image& a, const Image& b) {
    const auto luma = [](const Image& image, int x, int y) {
        const auto c = test::rgbAt(image, x, y);
        return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
    };
    constexpr double kC1 = (0.01 * 255) * (0.01 * 255), kC2 = (0.03 * 255) * (0.03 * 255);
    double sum = 0;
    int windows = 0;
    for (int y0 = 0; y0 + 8 <= a.height(); y0 += 4)
        for (int x0 = 0; x0 + 8 <= a.width(); x0 += 4) {
            double ma = 0, mb = 0, va = 0, vb = 0, cov = 0;
            for (int y = y0; y < y0 + 8; ++y)
                for (int x = x0; x < x0 + 8; ++x) {
                    ma += luma(a, x, y);
                    mb += luma(b, x, y);
                }
            ma /= 64;
            mb /= 64;
            for (int y = y0; y < y0 + 8; ++y)
                for (int x = x0; x < x0 + 8; ++x) {
                    const double da = luma(a, x, y) - ma, db = luma(b, x, y) - mb;
                    va += da * da;
                    vb += db * db;
                    cov += da * db;
                }
            va /= 63;
            vb /= 63;
            cov /= 63;
            sum += (2 * ma * mb + kC1) * (2 * cov + kC2) /
                   ((ma * ma + mb * mb + kC1) * (va + vb + kC2));
            ++windows;
        }
    return windows ? sum / windows : 0;
}

// The frame at seconds of a file as ffmpeg decodes it, every frame exactly, scaled to
// width x height by libswscale's bilinear filter, as RGB.
std::optional<Image> exactFrame(const std::string& path, double seconds, int width, int height) {
    char at[32];
    std::snprintf(at, sizeof at, "%.3f", std::max(0.0, seconds - 0.001));
    const std::string command = "ffmpeg -nostdin -loglevel error -ss " + std::string(at) + " -i '" +
                                path + "' -frames:v 1 -vf scale=" + std::to_string(width) + ":" +
                                std::to_string(height) +
                                ":flags=bilinear -f rawvideo -pix_fmt rgb24 -";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 3);
    const std::size_t read = std::fread(pixels.data(), 1, pixels.size(), pipe);
    pclose(pipe);
    if (read != pixels.size()) return std::nullopt;
    return Image::fromPixels(width, height, Image::PixelLayout::RGB, pixels,
                             static_cast<std::size_t>(width) * 3);
}

// Cells a quarter of the frame's size or less are decoded without the loop filter on the way
// from the key frame: the drift stays invisible at that size against an exact decode, over a
// whole group of pictures, with one decoding thread and with frame threads.
TEST_F(AVMediaLayerTest, CellsWithoutTheLoopFilterLookLikeExactOnes) {
    const std::string path = media("av-deblocked-one-key.mp4");
    std::vector<double> times;
    for (int i = 1; i <= 20; ++i) times.push_back(10.0 * i / 21);
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        const auto generator =
            Generator::assetImageGeneratorWithAsset(AVURLAsset::initWithURL(path));
        generator->setMaximumSize(160, 90, Generator::SizeMode::Fill);
        generator->setDecodingThreads(threads);
        const auto answers = generateAll(*generator, times);
        ASSERT_EQ(answers.size(), times.size());
        double least = 1;
        // Early, half-way and last in the group of pictures, where the drift is largest.
        for (const std::size_t cell : {std::size_t{2}, std::size_t{10}, std::size_t{19}}) {
            const auto& answer = answers[cell];
            ASSERT_TRUE(answer.image);
            const auto exact = exactFrame(path, answer.actual, 160, 90);
            ASSERT_TRUE(exact);
            least = std::min(least, ssim(*answer.image, *exact));
        }
        EXPECT_GE(least, 0.98);
        std::printf("least SSIM of 3 cells, %d thread(s): %.4f\n", threads, least);
    }
}

// The memory budget admits a request's decoders: the same frames, in the same order, whether
// it holds one decoder (each then runs alone, with one thread), two, or all of them; and every
// byte is given back.
TEST_F(AVMediaLayerTest, TheMemoryBudgetAdmitsDecodersAndAllFramesStillCome) {
    std::vector<double> times;
    for (int i = 1; i <= 20; ++i) times.push_back(21.0 * i / 21);  // a group of pictures each
    const auto run = [&](std::shared_ptr<FrameMemoryBudget> budget) {
        const auto generator =
            Generator::assetImageGeneratorWithAsset(AVURLAsset::initWithURL(media("av-gop25.mp4")));
        generator->setMaximumSize(32, 18, Generator::SizeMode::Fill);
        generator->setDecodingThreads(8);
        generator->setFrameMemoryBudget(budget);
        std::vector<double> actual;
        for (const auto& answer : generateAll(*generator, times)) {
            EXPECT_EQ(answer.result, Generator::Result::Succeeded);
            actual.push_back(answer.actual);
        }
        // Given back as the decoders end, just after the last answer.
        for (int i = 0; i < 500 && budget && budget->held() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (budget) {
            EXPECT_EQ(budget->held(), 0u) << "every byte given back";
        }
        return actual;
    };
    const auto unbounded = run(nullptr);
    ASSERT_EQ(unbounded.size(), times.size());

    const auto tiny = FrameMemoryBudget::make(1);
    EXPECT_EQ(run(tiny), unbounded);
    const std::size_t decoder = tiny->mostHeld();  // one decoder at a time, at one thread
    ASSERT_GT(decoder, 1u);
    for (const std::size_t decoders : {2, 100}) {
        SCOPED_TRACE(decoders);
        const auto budget = FrameMemoryBudget::make(decoder * decoders);
        EXPECT_EQ(run(budget), unbounded);
        EXPECT_LE(budget->mostHeld(), budget->capacity());
        EXPECT_GE(budget->mostHeld(), decoder * std::min<std::size_t>(decoders, 2))
            << "decoders side by side";
    }
}

namespace {

// Writes a damaged copy of a file and returns its path.
std::string damaged(const test::TemporaryDirectory& folder, const std::string& name,
                    std::vector<std::uint8_t> bytes) {
    const std::string path = (folder.path() / name).string();
    test::writeBytes(path, bytes);
    return path;
}

// Overwrites the 32-bit big-endian field at offset of the first box of that type.
void patchBox(std::vector<std::uint8_t>& bytes, const std::string& type, std::size_t offset,
              std::uint32_t value) {
    // An MP4 box starts with four bytes of size and then four of type, so the box begins 4 bytes
    // before the text found, and offset counts from there. The highest byte goes first: 36000000
    // is written as 02 25 51 00.
    const std::string text(bytes.begin(), bytes.end());
    const std::size_t box = text.find(type);
    // A failure here returns from this helper only; the calling test carries on with the bytes
    // unchanged.
    ASSERT_NE(box, std::string::npos) << type;
    for (int i = 0; i < 4; ++i)
        bytes[box - 4 + offset + static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

}  // namespace

TEST_F(AVMediaLayerTest, HostileFilesEndInAnswersNotCrashesOrHangs) {
    test::TemporaryDirectory folder;
    const auto original = test::readBytes(media("av-gop25.mp4"));
    // The flips below index the first 4096 bytes, so the file must be at least that long.
    ASSERT_GT(original.size(), 10000u);
    std::vector<std::string> files;
    for (double share : {0.001, 0.05, 0.3, 0.6, 0.95}) {
        files.push_back(damaged(
            folder, "cut-" + std::to_string(share) + ".mp4",
            {original.begin(), original.begin() + static_cast<long>(original.size() * share)}));
    }
    // A fixed seed gives the same flips on every run, so a failing file can be made again.
    std::mt19937 random(8);
    for (int round = 0; round < 6; ++round) {
        // A new copy each round, so that damage does not add up from file to file.
        auto bytes = original;
        // Flips in the header (first 4 KiB, the index) or all over the payload.
        const std::size_t span = round % 2 == 0 ? 4096 : bytes.size();
        for (int flip = 0; flip < 40; ++flip)
            bytes[random() % span] ^= static_cast<std::uint8_t>(1u << (random() % 8));
        files.push_back(damaged(folder, "flipped-" + std::to_string(round) + ".mp4", bytes));
    }
    {
        // Ten hours claimed by the movie and media headers over 21 seconds of frames.
        auto bytes = original;
        // Offset 24 is the duration in a version 0 movie header: 36000 s at 1000 units a second.
        patchBox(bytes, "mvhd", 24, 36000u * 1000u);
        files.push_back(damaged(folder, "ten-hours.mp4", bytes));
        // A picture of 65535 x 65535 declared in the sample description.
        bytes = original;
        // Width and height are two 16-bit fields side by side at offset 32, so one 32-bit write
        // sets both to 65535.
        patchBox(bytes, "avc1", 32, 0xFFFFFFFFu);
        files.push_back(damaged(folder, "huge.mp4", bytes));
        files.push_back(damaged(folder, "zeros.mp4", std::vector<std::uint8_t>(1 << 20, 0)));
        files.push_back(damaged(folder, "empty.mp4", {}));
    }
    // Whether a damaged file yields a picture is left open. What counts is that it opens, that
    // single requests return, that twenty times get twenty answers, and that all of it ends within
    // 30 seconds.
    for (const auto& path : files) {
        SCOPED_TRACE(path);
        const auto started = std::chrono::steady_clock::now();
        const auto asset = AVURLAsset::initWithURL(path, {.preferPreciseDurationAndTiming = true});
        const auto generator = Generator::assetImageGeneratorWithAsset(asset);
        generator->setDecodingThreads(4);
        // The start, the middle and a time far past any real end. 1e9 s at 600 still fits the
        // 64-bit value, so it is a valid time and reaches the decoder.
        for (double at : {0.0, asset->duration().seconds() / 2, 1e9})
            (void)generator->copyCGImageAtTime(CMTime::makeWithSeconds(at, 600));
        generator->setMaximumSize(160, 90);
        std::vector<double> times;
        // When the duration is unknown it reads as 0, so all twenty times are 0 and must still be
        // answered one by one.
        for (int i = 1; i <= 20; ++i) times.push_back(asset->duration().seconds() * i / 21);
        EXPECT_EQ(generateAll(*generator, times).size(), times.size()) << "every time answered";
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    }
    // Counts back over the last four files added: ten-hours, huge, zeros and empty. Adding another
    // after them shifts this index.
    const auto tenHours = AVURLAsset::initWithURL(files[files.size() - 4]);
    // The claimed 36000 s must be what the asset reports; otherwise 18000 s would not test a time
    // inside the claimed length but past the real frames.
    EXPECT_GT(tenHours->duration().seconds(), 30000);
    EXPECT_TRUE(Generator::assetImageGeneratorWithAsset(tenHours)->copyCGImageAtTime(
        CMTime::makeWithSeconds(18000, 600)))
        << "a duration that lies still gives a picture: the last frame";
}
