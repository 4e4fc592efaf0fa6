// The FF importer as a host sees it: the real daemon on a private bus, real ffprobe and ffmpeg,
// real media made by ffmpeg, and a host that speaks the events' D-Bus form directly.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "ImporterFF/classes/Image.h"
#include "ImporterFF/classes/ImporterEvents.h"
#include "Platform/Events/Identifiers.h"
#include "Platform/Foundation/Array.h"
#include "Platform/Foundation/BookmarkData.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Shared/classes/MediaElement.h"
#include "tests/support/ImporterProcess.h"
#include "tests/support/ImporterRequests.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/TestHost.h"

using namespace reelkeep;
using platform::Array;
using platform::Bytes;
using platform::Dictionary;
using platform::Value;
using test::asDelivery;
using test::deliveriesFor;
using test::Delivery;
using test::element;
using test::metrics;
using test::requestAssets;
using test::TestHost;
namespace fs = std::filesystem;

namespace {

const std::string kMedia = REELKEEP_TEST_MEDIA_DIR;

std::string media(const std::string& name) { return kMedia + "/" + name; }

// Gives each test its own bus, host and freshly started importer. The tests send requests with
// send() and gather the answers with deliveriesUntilEnded(); a test that needs other settings
// calls startImporter() again. The importer is declared after the bus and the host, so it is
// destroyed before them.
class ImporterFFIntegrationTest : public ::testing::Test {
  protected:
    // Runs once before the first test, since making the media is far slower than using it. The
    // quotes let either path contain spaces.
    static void SetUpTestSuite() {
        ASSERT_EQ(std::system(
                      ("'" + std::string(REELKEEP_MAKE_TEST_MEDIA) + "' '" + kMedia + "'").c_str()),
                  0);
    }

    void SetUp() override {
        ASSERT_TRUE(bus_.isRunning());
        // The host has to be on the bus before the importer starts, or the ImporterReady that
        // startImporter waits for would have no receiver.
        host_ = std::make_unique<TestHost>(bus_.address(), platform::hostApplicationIdentifier());
        ASSERT_TRUE(host_->isConnected());
        startImporter();
    }

    // Starts the importer (after stopping the one that runs), with more environment variables and
    // its standard error into log when given, and waits for its ImporterReady.
    void startImporter(const std::vector<std::string>& environment = {},
                       const std::string& log = {}) {
        // The old process must be gone before the new one starts. Assigning alone would build the
        // new one first and leave both on the bus for a moment.
        importer_.reset();
        importer_ = std::make_unique<test::ImporterProcess>(REELKEEP_IMPORTER_FF, bus_.address(),
                                                            environment, log);
        ASSERT_GT(importer_->pid(), 0);
        // The next event has to be the announcement, so a test that restarts the importer must not
        // have unread deliveries waiting. The event is kept for the test of its envelope.
        ready_ = host_->nextEvent(std::chrono::seconds(30));
        ASSERT_TRUE(ready_) << "no ImporterReady";
        ASSERT_EQ(ready_->eventID, ImporterEvents::kImporterReady);
    }

    bool send(std::uint32_t eventID, const std::shared_ptr<Dictionary>& request) {
        return host_->send(platform::ffImporterIdentifier(), eventID, request);
    }

    // Deliveries until `count` elements have ended their chains (or the time runs out).
    std::vector<Delivery> deliveriesUntilEnded(
        std::size_t count, std::chrono::seconds timeout = std::chrono::seconds(120)) {
        std::vector<Delivery> deliveries;
        // Counts finished chains rather than deliveries, because a chain may give three
        // deliveries, fewer when it starts part-way, or one when it fails.
        std::size_t ended = 0;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (ended < count && std::chrono::steady_clock::now() < deadline) {
            // Waits for no longer than what is left of the total, so many slow events cannot
            // stretch the timeout.
            auto event = host_->nextEvent(std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()));
            if (!event) break;
            auto delivery = asDelivery(*event);
            if (!delivery) continue;
            // Asked before the delivery is moved into the list on the next line.
            if (delivery->ends()) ++ended;
            deliveries.push_back(std::move(*delivery));
        }
        return deliveries;
    }

    test::PrivateBus bus_;
    std::unique_ptr<TestHost> host_;
    std::unique_ptr<test::ImporterProcess> importer_;
    std::optional<TestHost::Event> ready_;
};

}  // namespace

TEST_F(ImporterFFIntegrationTest, AnnouncesItselfWithTheExactEnvelope) {
    const auto& event = *ready_;
    EXPECT_EQ(event.eventClass, platform::fourCharCode("RLKP"));
    EXPECT_EQ(event.targetType, platform::fourCharCode("kpid"));
    // The target is a process identifier as four raw bytes in native order; the size check guards
    // the copy below. The test process is itself the host, so its own pid is expected.
    ASSERT_EQ(event.target.size(), 4u);
    std::int32_t target = 0;
    std::memcpy(&target, event.target.data(), 4);
    EXPECT_EQ(target, getpid());
    EXPECT_EQ(event.returnID, -1);
    EXPECT_EQ(event.transactionID, 0);
    EXPECT_EQ(event.keywords, std::vector<std::uint32_t>{platform::fourCharCode("PARA")});
    EXPECT_EQ(event.parameterType, platform::fourCharCode("DICT"));
    EXPECT_FALSE(event.expectsReply);
    ASSERT_TRUE(event.request);
    // Compares the whole key list, so an extra entry in the announcement fails as well as a
    // missing one.
    EXPECT_EQ(event.request->keys(), std::vector<std::string>{"ImporterSignature"});
    EXPECT_EQ(event.request->valueForKey("ImporterSignature").stringValue(),
              platform::ffImporterIdentifier());
}

TEST_F(ImporterFFIntegrationTest, FullChainForReadableFiles) {
    // Two containers with different codecs, a name with spaces, a dash and an umlaut, and a file
    // without any video stream.
    const std::vector<std::shared_ptr<MediaElement>> elements = {
        element(media("h264-aac.mp4")), element(media("vp9-opus.webm")),
        element(media("Ferien am Strand – Übersicht.mp4")), element(media("audio-only.m4a"))};
    ASSERT_TRUE(send(ImporterEvents::kRequestAssets, requestAssets(elements)));
    const auto all = deliveriesUntilEnded(elements.size());

    struct Expected {
        int width, height;
        float duration, frameRate;
        const char *video, *audio;
    };
    // In the order of the elements above. The file without video still succeeds, with 0 for its
    // size and frame rate and an empty video codec.
    const Expected expected[] = {
        {640, 360, 4.0f, 25.0f, "H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10",
         "AAC (Advanced Audio Coding)"},
        {320, 240, 3.0f, 29.97f, "Google VP9", "Opus (Opus Interactive Audio Codec)"},
        {640, 360, 4.0f, 25.0f, "H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10",
         "AAC (Advanced Audio Coding)"},
        {0, 0, 3.0f, 0.0f, "", "AAC (Advanced Audio Coding)"},
    };
    for (std::size_t i = 0; i < elements.size(); ++i) {
        SCOPED_TRACE(elements[i]->path().stringValue());
        // Chains of several files can overlap on the bus, so each file's deliveries are picked out
        // by identifier before their order is judged.
        const auto mine = deliveriesFor(all, elements[i]->identifier().stringValue());
        ASSERT_EQ(mine.size(), 3u);
        const auto& properties = mine[0];
        EXPECT_EQ(properties.assets(), 1);
        EXPECT_EQ(properties.signature, platform::ffImporterIdentifier());
        // The exact list shows that the first delivery carries facts alone, with no key for a
        // picture.
        EXPECT_EQ(properties.keys,
                  (std::vector<std::string>{"ImporterSignature", "MediaElementObject"}));
        const auto& e = *properties.element;
        EXPECT_FALSE(e.error());
        EXPECT_EQ(e.tool().stringValue(), platform::ffImporterIdentifier());
        EXPECT_EQ(e.importedDate().kind(), Value::Kind::Date);
        EXPECT_EQ(e.size().longLongValue(),
                  static_cast<std::int64_t>(fs::file_size(e.path().stringValue())));
        EXPECT_EQ(e.creationDate().kind(), Value::Kind::Date);
        EXPECT_EQ(e.modifiedDate().kind(), Value::Kind::Date);
        EXPECT_EQ(e.pixelsWide().intValue(), expected[i].width);
        EXPECT_EQ(e.pixelsHigh().intValue(), expected[i].height);
        EXPECT_NEAR(e.duration().floatValue(), expected[i].duration, 0.1f);
        // The kind of number is part of the contract too: a double with the same value would pass
        // the comparison above but fail here.
        EXPECT_TRUE(e.duration().isSinglePrecision());
        EXPECT_NEAR(e.frameRate().floatValue(), expected[i].frameRate, 0.01f);
        EXPECT_TRUE(e.frameRate().isSinglePrecision());
        EXPECT_EQ(e.pixelsWide().kind(), Value::Kind::Integer);
        EXPECT_EQ(e.videoCodec().stringValue(), expected[i].video);
        EXPECT_EQ(e.audioCodec().stringValue(), expected[i].audio);

        // Bit 2 joins bit 1, giving 3; the storyboard adds 4 and gives 7. Each of these deliveries
        // carries its own picture and not the other one.
        EXPECT_EQ(mine[1].assets(), 3);
        ASSERT_TRUE(mine[1].thumbnail);
        EXPECT_FALSE(mine[1].storyboard);
        const auto metricsAfterThumbnail = mine[1].element->imageMetrics();
        EXPECT_FLOAT_EQ(metricsAfterThumbnail->valueForKey("ThumbnailPosition").floatValue(), 0.5f);
        // The importer records its settings in the element's metrics beside what was there, so an
        // unrelated entry has to survive.
        EXPECT_EQ(metricsAfterThumbnail->valueForKey("Kept").stringValue(), "yes");
        EXPECT_EQ(mine[2].assets(), 7);
        ASSERT_TRUE(mine[2].storyboard);
        EXPECT_FALSE(mine[2].thumbnail);
        EXPECT_EQ(mine[2].element->imageMetrics()->valueForKey("StoryboardRows").intValue(), 4);
        EXPECT_EQ(mine[2].element->imageMetrics()->valueForKey("StoryboardSize").intValue(), 2);

        // Without video the thumbnail key is still sent, with empty data, so the host can tell
        // that the step was done. The storyboard keeps its full canvas either way.
        if (expected[i].width > 0) {
            const auto thumbnail = Image::decodeJPEG(*mine[1].thumbnail);
            ASSERT_TRUE(thumbnail) << "thumbnail is a JPEG";
            EXPECT_EQ(thumbnail->width(), expected[i].width);
            EXPECT_EQ(thumbnail->height(), expected[i].height);
        } else {
            EXPECT_TRUE(mine[1].thumbnail->empty()) << "no picture in an audio file";
        }
        const auto storyboard = Image::decodeJPEG(*mine[2].storyboard);
        ASSERT_TRUE(storyboard) << "a storyboard is delivered even without frames";
        // Five columns of 160 with a gap each make 5 * 161 + 5 = 810, and four rows of 90 make 4 *
        // 91 + 5 = 369.
        EXPECT_EQ(storyboard->width(), 810);
        EXPECT_EQ(storyboard->height(), 369);
    }
}

namespace {

// The colour of one pixel of an opaque ARGB picture, as (r, g, b).
std::array<int, 3> pixel(const Image& image, int x, int y) {
    const auto* p =
        image.pixels().data() + static_cast<std::size_t>(y) * image.bytesPerRow() + x * 4;
    // Byte 0 is alpha and is left out; for an opaque picture the premultiplied colours equal the
    // real ones.
    return {p[1], p[2], p[3]};
}

}  // namespace

TEST_F(ImporterFFIntegrationTest, StoryboardGeometryIsExact) {
    // Red for 1.2 s, then blue, 3 s in all: frame i of 20 is taken at (i + 1) * 3 / 21 s, so
    // frames 0 to 7 are red and 8 to 19 blue; border and gaps stay black.
    const auto clip =
        element(media("red-then-blue.mp4"), "LIB-A", MediaAssetProperties | MediaAssetThumbnail);
    // The element claims that its facts are already read, so the importer will not probe the file
    // and needs the duration from here to place the frames. Frame 7 falls at 8 * 3 / 21 = 1.14 s
    // and is red; frame 8 falls at 1.29 s and is blue.
    clip->setDuration(Value::singleReal(3.0f));
    ASSERT_TRUE(send(ImporterEvents::kRequestAssets, requestAssets({clip})));
    const auto all = deliveriesUntilEnded(1);
    // Facts and thumbnail count as done, so the storyboard is the one delivery.
    ASSERT_EQ(all.size(), 1u);
    ASSERT_TRUE(all[0].storyboard);
    const auto image = Image::decodeJPEG(*all[0].storyboard);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width(), 5 * 161 + 5);
    ASSERT_EQ(image->height(), 4 * 91 + 5);
    // JPEG keeps colour at half resolution, so a cell's edge and the black next to it share
    // some colour: tell them apart by hue, and black by its brightness.
    auto red = [](std::array<int, 3> c) {
        return c[0] > 100 && c[0] > c[1] + 60 && c[0] > c[2] + 60;
    };
    auto blue = [](std::array<int, 3> c) {
        return c[2] > 90 && c[2] > c[0] + 50 && c[2] > c[1] + 50;
    };
    // The weights add up to 1000, so the limit means a brightness below 50 out of 255.
    auto dark = [](std::array<int, 3> c) { return 299 * c[0] + 587 * c[1] + 114 * c[2] < 50000; };
    // The top-left pixel of frame i's cell, and the pixel in its middle.
    auto corner = [&](int i) { return pixel(*image, (i % 5) * 161 + 3, (i / 5) * 91 + 3); };
    // The middle lies 80 pixels right of and 45 below the cell's first pixel, which makes the
    // offsets 3 + 80 = 83 and 3 + 45 = 48.
    auto middle = [&](int i) { return pixel(*image, (i % 5) * 161 + 83, (i / 5) * 91 + 48); };
    EXPECT_EQ(corner(6), pixel(*image, 164, 94)) << "cell 6 is row 1, column 1";
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_TRUE(i <= 7 ? red(middle(i)) : blue(middle(i)));
    }
    // If the rows were filled from the bottom, the top row would hold frames 15 to 19 and be blue.
    EXPECT_TRUE(red(corner(0)) && red(corner(6))) << "frames fill the top row first";
    EXPECT_TRUE(blue(corner(19)));
    // This is pixel (806, 365). With the corner checks it fixes the cell's full size: a cell one
    // pixel too small would show black here.
    EXPECT_TRUE(blue(pixel(*image, 4 * 161 + 3 + 159, 3 * 91 + 3 + 89))) << "cell 19's last pixel";
    // Cell 5 ends at column 162 and cell 6 starts at 164, leaving column 163 black. In the same
    // way row 93 separates the first row of cells, which ends at 92, from the second, which starts
    // at 94.
    EXPECT_TRUE(dark(pixel(*image, 163, 100))) << "the gap left of cell 6";
    EXPECT_TRUE(dark(pixel(*image, 200, 93))) << "the gap above cell 6";
    EXPECT_TRUE(dark(pixel(*image, 1, 1))) << "the border";
    EXPECT_TRUE(dark(pixel(*image, 809, 368))) << "the far corner";
    EXPECT_EQ(all[0].element->tool().stringValue(), "")
        << "a chain from the storyboard keeps its tool";
}

namespace {

// What a marked video shows in one spot of a picture.
enum class Mark { Grey, Red, Blue, Black, Other };

const char* name(Mark mark) {
    switch (mark) {
        case Mark::Grey:
            return "grey";
        case Mark::Red:
            return "red";
        case Mark::Blue:
            return "blue";
        case Mark::Black:
            return "black";
        case Mark::Other:
            return "other";
    }
    // Reached just for a value outside the enumeration; the switch has a case for each named mark.
    return "?";
}

// The ranges leave room for JPEG's changes of colour but do not meet. A sample on a blurred edge
// comes out as Other and fails the comparison instead of passing for one of its neighbours.
Mark markAt(const Image& image, double x, double y) {
    const auto [r, g, b] = pixel(image, static_cast<int>(x), static_cast<int>(y));
    if (r > 150 && g < 90 && b < 90) return Mark::Red;
    if (b > 150 && r < 90 && g < 90) return Mark::Blue;
    if (r < 40 && g < 40 && b < 40) return Mark::Black;
    if (std::abs(r - 128) < 30 && std::abs(g - 128) < 30 && std::abs(b - 128) < 30)
        return Mark::Grey;
    return Mark::Other;
}

// Declared in reading order, so that a table row lists the marks as they look in the picture.
struct Corners {
    Mark topLeft, topRight, bottomLeft, bottomRight;
};

// The marks in the four corners of the rectangle (x, y, width, height) of the picture.
std::string cornersIn(const Image& image, double x, double y, double width, double height) {
    constexpr double kInside = 0.12;  // well inside a patch, clear of JPEG's blur at its edges
    // For a cell 160 wide that starts at x 3, the samples fall at 3 + 19.2 = 22.2 and 3 + 140.8 =
    // 143.8.
    const double left = x + width * kInside, right = x + width * (1 - kInside);
    const double top = y + height * kInside, bottom = y + height * (1 - kInside);
    // Must keep the same form as text() below, for instance "red blue / grey grey", because the
    // two strings are compared; a failure then shows all four corners at once.
    return std::string(name(markAt(image, left, top))) + " " + name(markAt(image, right, top)) +
           " / " + name(markAt(image, left, bottom)) + " " + name(markAt(image, right, bottom));
}

std::string text(const Corners& c) {
    return std::string(name(c.topLeft)) + " " + name(c.topRight) + " / " + name(c.bottomLeft) +
           " " + name(c.bottomRight);
}

}  // namespace

TEST_F(ImporterFFIntegrationTest, PicturesShowTheStoredFrameOrTheFrameAsAPlayerShowsIt) {
    struct Case {
        const char* file;
        int storedWidth, storedHeight;
        int shownWidth, shownHeight;  // as a player shows it
        Corners shown;                // where the marks show then
    };
    using enum Mark;
    // A clockwise quarter turn moves the stored top-left red to the top-right and the top-right
    // blue to the bottom-right, and swaps width and height. Half a turn puts red at the
    // bottom-right. The last file is not turned but widened: 800 * 64 / 45 = 1137.8, cut to 1137.
    const Case cases[] = {
        {"marked.mp4", 320, 180, 320, 180, {Red, Blue, Grey, Grey}},
        {"marked-clockwise.mp4", 320, 180, 180, 320, {Grey, Red, Grey, Blue}},
        {"marked-half.mp4", 320, 180, 320, 180, {Grey, Grey, Blue, Red}},
        {"marked-anticlockwise.mp4", 320, 180, 180, 320, {Blue, Grey, Red, Grey}},
        {"marked-mirrored.mp4", 320, 180, 320, 180, {Blue, Red, Grey, Grey}},
        // 800 x 640 at a sample aspect of 64:45 shows 1137.8 pixels wide.
        {"anamorphic.mp4", 800, 640, 1137, 640, {Red, Blue, Grey, Grey}},
    };
    const Corners stored = {Red, Blue, Grey, Grey};
    struct Setting {
        const char* label;
        Value sent;  // PicturesAsDisplayed; absent for none
        bool shown;
    };
    // Leaving the setting out and sending false must give the same pictures; they differ in what
    // the importer records afterwards.
    const Setting settings[] = {
        {"not asked", Value(), false},
        {"stored", Value::boolean(false), false},
        {"as displayed", Value::boolean(true), true},
    };
    // Up to four operations now run side by side, so deliveries of different elements arrive in no
    // fixed order. The checks below rely on identifiers alone.
    ASSERT_TRUE(send(ImporterEvents::kRequestMaxOps,
                     Dictionary::make({{"ImporterMaximumOperations", Value::integer(4)}})));
    std::vector<std::vector<std::shared_ptr<MediaElement>>> sent;
    for (const auto& setting : settings) {
        // One row, one column, size code 2. The copy is mutable so that the extra setting can be
        // added.
        auto settingMetrics = metrics(1, 1, 2, 0.5f)->copy(Dictionary::Mutability::Mutable);
        // An absent value means that the key is left out altogether, not that it is sent with
        // nothing in it.
        if (!setting.sent.isAbsent()) settingMetrics->setValue(setting.sent, "PicturesAsDisplayed");
        std::vector<std::shared_ptr<MediaElement>> elements;
        // New elements for each setting, because the same file is sent three times and just the
        // identifier tells the results apart. They are looked up later as sent[setting][case].
        for (const auto& c : cases) elements.push_back(element(media(c.file)));
        ASSERT_TRUE(send(ImporterEvents::kRequestAssets, requestAssets(elements, settingMetrics)));
        sent.push_back(std::move(elements));
    }
    const auto all = deliveriesUntilEnded(std::size(cases) * std::size(settings));

    for (std::size_t s = 0; s < std::size(settings); ++s) {
        const Setting& setting = settings[s];
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(std::string(c.file) + ", " + setting.label);
            const auto mine = deliveriesFor(all, sent[s][i]->identifier().stringValue());
            ASSERT_EQ(mine.size(), 3u);
            // The facts describe the stored frame whatever the setting; rotation and sample aspect
            // touch the pictures alone.
            EXPECT_EQ(mine[0].element->pixelsWide().intValue(), c.storedWidth) << "facts stay";
            EXPECT_EQ(mine[0].element->pixelsHigh().intValue(), c.storedHeight);
            for (const auto& d : {mine[1], mine[2]}) {
                const Value recorded =
                    d.element->imageMetrics()->valueForKey("PicturesAsDisplayed");
                // The setting is recorded exactly as it was asked for: with no key in the request
                // there is none in the delivered metrics, not even a false.
                EXPECT_EQ(recorded.isAbsent(), setting.sent.isAbsent());
                if (!setting.sent.isAbsent()) {
                    EXPECT_EQ(recorded.boolValue(), setting.shown);
                }
            }

            ASSERT_TRUE(mine[1].thumbnail);
            const auto thumbnail = Image::decodeJPEG(*mine[1].thumbnail);
            ASSERT_TRUE(thumbnail);
            const int width = setting.shown ? c.shownWidth : c.storedWidth;
            const int height = setting.shown ? c.shownHeight : c.storedHeight;
            EXPECT_EQ(thumbnail->width(), width);
            EXPECT_EQ(thumbnail->height(), height);
            EXPECT_EQ(cornersIn(*thumbnail, 0, 0, thumbnail->width(), thumbnail->height()),
                      text(setting.shown ? c.shown : stored))
                << "thumbnail";

            // One 160 x 90 cell at (3, 3) of a 166 x 96 canvas; as displayed, the picture
            // fitted inside it and centred, black around it.
            ASSERT_TRUE(mine[2].storyboard);
            const auto board = Image::decodeJPEG(*mine[2].storyboard);
            ASSERT_TRUE(board);
            ASSERT_EQ(board->width(), 166);
            ASSERT_EQ(board->height(), 96);
            // When the stored frame is wanted it is stretched over the whole cell, so the
            // anamorphic 800 by 640 frame fills 160 by 90 without bars.
            double fitWidth = 160, fitHeight = 90;
            if (setting.shown) {
                // Whichever side is tighter decides the scale. A 180 by 320 picture has an aspect
                // of 0.5625, so it keeps the height of 90 and gets a width of 90 * 0.5625 = 50.6.
                const double aspect = static_cast<double>(c.shownWidth) / c.shownHeight;
                if (aspect < 160.0 / 90.0)
                    fitWidth = 90 * aspect;
                else
                    fitHeight = 160 / aspect;
            }
            // Centres the fitted picture in the cell: a width of 50.6 starts at 3 + (160 - 50.6) /
            // 2 = 57.7.
            const double x = 3 + (160 - fitWidth) / 2, y = 3 + (90 - fitHeight) / 2;
            EXPECT_EQ(cornersIn(*board, x, y, fitWidth, fitHeight),
                      text(setting.shown ? c.shown : stored))
                << "storyboard cell";
            // Just the turned pictures leave bars wide enough to sample; the anamorphic one fits
            // to 159.9 and leaves less than a pixel. Each sample is the middle of a bar: the left
            // one runs from 3 to 57.7 and is read at 30.3.
            if (fitWidth < 150) {
                EXPECT_EQ(markAt(*board, 3 + (160 - fitWidth) / 4, 48), Black) << "left of it";
                EXPECT_EQ(markAt(*board, 163 - (160 - fitWidth) / 4, 48), Black) << "right of it";
            }
        }
    }
}

TEST_F(ImporterFFIntegrationTest, UnreadableFilesEndWithTheErrorFlag) {
    // The last two are not plain paths to ffmpeg's tools: "concat:" is a protocol prefix and
    // "-version" an option. The importer has to treat both as file names, and no such files exist.
    const std::vector<std::shared_ptr<MediaElement>> elements = {
        element(media("text.mp4")), element(media("truncated.mp4")),
        element(kMedia + "/no such file.mp4"), element("concat:" + media("h264-aac.mp4")),
        element("-version")};
    ASSERT_TRUE(send(ImporterEvents::kRequestAssets, requestAssets(elements)));
    const auto all = deliveriesUntilEnded(elements.size());
    ASSERT_EQ(all.size(), elements.size()) << "one delivery each, nothing follows";
    for (const auto& d : all) {
        SCOPED_TRACE(d.element->path().stringValue());
        EXPECT_TRUE(d.element->error());
        EXPECT_EQ(d.assets(), 0);
        EXPECT_FALSE(d.thumbnail);
    }
    const auto missing = deliveriesFor(all, elements[2]->identifier().stringValue());
    ASSERT_EQ(missing.size(), 1u);
    // A file that is not there leaves the size absent instead of giving a zero.
    EXPECT_TRUE(missing[0].element->size().isAbsent());
    // Half a second of silence shows that no thumbnail or storyboard step follows a failed probe.
    EXPECT_TRUE(host_->eventsWithin(std::chrono::milliseconds(500)).empty());
}

TEST_F(ImporterFFIntegrationTest, RefusesWithoutToolsOrForAnotherImporter) {
    const auto notExecutable = media("text.mp4");
    // The second element has all its assets already. With usable tools it would get no answer at
    // all, but when a tool cannot be run each element of the request is answered with an error.
    const std::vector<std::shared_ptr<MediaElement>> elements = {
        element(media("h264-aac.mp4")), element(media("grey.mp4"), "LIB-A", MediaAssetAll)};
    // A text file takes the place of ffmpeg here; it exists, so the refusal comes from its not
    // being a program.
    ASSERT_TRUE(
        send(ImporterEvents::kRequestAssets, requestAssets(elements, metrics(), notExecutable)));
    auto all = deliveriesUntilEnded(2, std::chrono::seconds(10));
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].identifier(), elements[0]->identifier().stringValue()) << "in request order";
    EXPECT_EQ(all[1].identifier(), elements[1]->identifier().stringValue());
    EXPECT_TRUE(all[0].element->error());
    EXPECT_TRUE(all[1].element->error());
    EXPECT_EQ(all[1].assets(), 7) << "asset bits stay as they came";

    // Three tools that are not this importer's to serve: another importer's, an unknown one and an
    // absent one. The empty string that other tests send is accepted, so absent and empty must
    // stay distinct.
    const auto other = element(media("h264-aac.mp4"), "LIB-A", 0, platform::avImporterIdentifier());
    const auto unknown = element(media("h264-aac.mp4"), "LIB-A", 0, "somebody else");
    const auto noTool = element(media("h264-aac.mp4"));
    noTool->setTool(Value());
    ASSERT_TRUE(send(ImporterEvents::kRequestAssets, requestAssets({other, unknown, noTool})));
    all = deliveriesUntilEnded(3, std::chrono::seconds(10));
    ASSERT_EQ(all.size(), 3u);
    for (const auto& d : all) EXPECT_TRUE(d.element->error());
    // The refused element keeps the tool it came with; the importer does not put its own name on
    // it.
    EXPECT_EQ(all[0].element->tool().stringValue(), platform::avImporterIdentifier());

    // ffprobe not executable; then a tool bookmark that resolves to nothing.
    ASSERT_TRUE(send(ImporterEvents::kRequestAssets,
                     requestAssets({element(media("h264-aac.mp4"))}, metrics(), "/usr/bin/ffmpeg",
                                   notExecutable)));
    auto garbage = requestAssets({element(media("h264-aac.mp4"))});
    // Overwrites a good bookmark with three bytes that do not form one, leaving the rest of the
    // request valid.
    garbage->setValue(Value::data(Bytes{1, 2, 3}), "MediaElementFFmpegBookmark");
    ASSERT_TRUE(send(ImporterEvents::kRequestAssets, garbage));
    // Collects the answers to both requests; each had one element.
    all = deliveriesUntilEnded(2, std::chrono::seconds(10));
    ASSERT_EQ(all.size(), 2u);
    for (const auto& d : all) EXPECT_TRUE(d.element->error());
}

TEST_F(ImporterFFIntegrationTest, PartialChainsAndNothingToDo) {
    // The three elements enter the chain at different points: nothing left to do, the storyboard
    // left, and thumbnail and storyboard left.
    const auto complete = element(media("grey.mp4"), "LIB-A", MediaAssetAll);
    const auto storyboardOnly =
        element(media("grey.mp4"), "LIB-A", MediaAssetProperties | MediaAssetThumbnail);
    storyboardOnly->setDuration(Value::singleReal(3.0f));
    const auto fromThumbnail =
        element(media("grey.mp4"), "LIB-A", MediaAssetProperties, platform::ffImporterIdentifier());
    // The facts the skipped step would have read have to come with the element, since the later
    // steps work from them.
    fromThumbnail->setDuration(Value::singleReal(3.0f));
    fromThumbnail->setPixelsWide(Value::integer(320));
    fromThumbnail->setPixelsHigh(Value::integer(180));
    fromThumbnail->setImportedDate(Value::date(1000.0));
    ASSERT_TRUE(send(ImporterEvents::kRequestAssets,
                     requestAssets({complete, storyboardOnly, fromThumbnail})));
    // Waits for two chains, not three: the complete element gets no delivery, so waiting for it
    // would run into the timeout.
    const auto all = deliveriesUntilEnded(2);
    EXPECT_TRUE(deliveriesFor(all, complete->identifier().stringValue()).empty());
    const auto board = deliveriesFor(all, storyboardOnly->identifier().stringValue());
    ASSERT_EQ(board.size(), 1u);
    EXPECT_EQ(board[0].assets(), 7);
    const auto chain = deliveriesFor(all, fromThumbnail->identifier().stringValue());
    // The chain starts at the thumbnail, so it gives assets 3 and then 7, with no delivery for the
    // facts.
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0].assets(), 3);
    ASSERT_TRUE(chain[0].thumbnail);
    const auto thumbnail = Image::decodeJPEG(*chain[0].thumbnail);
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->width(), 320);
    EXPECT_EQ(chain[1].assets(), 7);
    EXPECT_EQ(chain[1].element->tool().stringValue(), platform::ffImporterIdentifier());
    // The facts step sets the import date, so the old date shows that the step was not run again.
    EXPECT_DOUBLE_EQ(chain[1].element->importedDate().dateValue(), 1000.0) << "unchanged";
    // Also catches a late answer for the complete element, which the collection above would have
    // missed.
    EXPECT_TRUE(host_->eventsWithin(std::chrono::milliseconds(500)).empty());
}

TEST_F(ImporterFFIntegrationTest, WithOneAtATimeAllPropertiesComeFirst) {
    std::vector<std::shared_ptr<MediaElement>> elements;
    for (int i = 0; i < 3; ++i) elements.push_back(element(media("grey.mp4")));
    // No maximum has been sent, so the importer works with its starting value of one operation at
    // a time.
    ASSERT_TRUE(send(ImporterEvents::kRequestAssets, requestAssets(elements, metrics(1, 2, 1))));
    const auto all = deliveriesUntilEnded(elements.size());
    ASSERT_EQ(all.size(), 9u);
    std::vector<std::int64_t> assets;
    for (const auto& d : all) assets.push_back(d.assets());
    // An element that finishes a step does not go straight on to its next. The facts of all three
    // are read first, then the thumbnails are made, then the storyboards, so the host can show
    // something for each file early.
    EXPECT_EQ(assets, (std::vector<std::int64_t>{1, 1, 1, 3, 3, 3, 7, 7, 7}));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(all[i].identifier(), elements[i]->identifier().stringValue()) << "queued order";
}

namespace {

// An ffprobe that notes when each run starts and ends, to see how many ran at once.
std::string countingProbe(const fs::path& folder) {
    // Each run adds a line to the log before and after the real ffprobe. The pause of 0.4 seconds
    // makes runs that are allowed to overlap do so, and rc saves the probe's exit status, which
    // the echo after it would replace.
    const fs::path script = folder / "ffprobe";
    std::ofstream(script) << "#!/bin/sh\n"
                             "echo start >> '"
                          << (folder / "log").string()
                          << "'\n"
                             "sleep 0.4\n"
                             "/usr/bin/ffprobe \"$@\"; rc=$?\n"
                             "echo end >> '"
                          << (folder / "log").string()
                          << "'\n"
                             "exit $rc\n";
    // The temporary stream has closed the file by this point, so the script is complete before it
    // becomes executable. Starting a file that is still open for writing fails on Linux.
    fs::permissions(script, fs::perms::owner_all);
    return script.string();
}

// Replays the log as a running count, up for a start and down for any other line. The lines start,
// start, end, start, end, end give 1, 2, 1, 2, 1, 0 and so the answer 2.
int mostAtOnce(const fs::path& log) {
    std::ifstream in(log);
    int now = 0, most = 0;
    for (std::string line; std::getline(in, line);) {
        now += line == "start" ? 1 : -1;
        most = std::max(most, now);
    }
    return most;
}

}  // namespace

namespace {

// A program standing in for a tool: a shell script with the given body.
std::string standIn(const fs::path& folder, const std::string& name, const std::string& body) {
    const fs::path script = folder / name;
    std::ofstream(script) << "#!/bin/sh\n" << body;
    fs::permissions(script, fs::perms::owner_all);
    return script.string();
}

// Tests the condition before the clock, so one that already holds succeeds at once; after that it
// is tried again about every 20 milliseconds.
bool waitFor(const std::function<bool()>& condition,
             std::chrono::seconds timeout = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The asset bits in order of arrival, so a whole chain reads 1, 3, 7.
std::vector<std::int64_t> assetsOf(const std::vector<Delivery>& deliveries) {
    std::vector<std::int64_t> assets;
    for (const auto& d : deliveries) assets.push_back(d.assets());
    return assets;
}

}  // namespace

TEST_F(ImporterFFIntegrationTest, CancelWhileAnOperationRunsLetsOnlyThatChainGoOn) {
    test::TemporaryDirectory folder;
    // The first ffprobe run says that it has begun, then takes its time: the cancel comes while
    // the first element's properties operation runs.
    const std::string started = (folder.path() / "started").string();
    // The marker file makes just the first run slow: it creates the file and sleeps for a second,
    // and later runs find the file and go straight to the real ffprobe.
    const std::string probe = standIn(folder.path(), "ffprobe",
                                      "[ -e '" + started + "' ] || { touch '" + started +
                                          "'; sleep 1; }\nexec /usr/bin/ffprobe \"$@\"\n");
    std::vector<std::shared_ptr<MediaElement>> a, b;
    for (int i = 0; i < 3; ++i) a.push_back(element(media("grey.mp4"), "LIB-A"));
    for (int i = 0; i < 2; ++i) b.push_back(element(media("grey.mp4"), "LIB-B"));
    auto all = a;
    // The elements of LIB-A come first, so with one operation at a time it is a[0] whose probe is
    // running when the cancel arrives.
    all.insert(all.end(), b.begin(), b.end());
    ASSERT_TRUE(send(ImporterEvents::kRequestAssets,
                     requestAssets(all, metrics(1, 2, 1), "/usr/bin/ffmpeg", probe)));
    // Without this wait the cancel could reach the importer before any operation had begun, and
    // a[0] would be cancelled along with the others.
    ASSERT_TRUE(waitFor([&] { return fs::exists(started); }));
    ASSERT_TRUE(send(ImporterEvents::kRequestCancel,
                     Dictionary::make({{"MediaLibraryIdentifier", Value("LIB-A")}})));
    // Three chains are expected to end: the running one of LIB-A and both of LIB-B.
    auto everything = deliveriesUntilEnded(3);
    // Listens for two more seconds, so that a cancelled element that was served after all would be
    // noticed.
    for (const auto& event : host_->eventsWithin(std::chrono::seconds(2)))
        if (auto d = asDelivery(event)) everything.push_back(*d);
    EXPECT_EQ(assetsOf(deliveriesFor(everything, a[0]->identifier().stringValue())),
              (std::vector<std::int64_t>{1, 3, 7}))
        << "the running chain goes on, whole";
    for (int i = 1; i < 3; ++i)
        EXPECT_TRUE(deliveriesFor(everything, a[i]->identifier().stringValue()).empty()) << i;
    for (const auto& e : b)
        EXPECT_EQ(assetsOf(deliveriesFor(everything, e->identifier().stringValue())),
                  (std::vector<std::int64_t>{1, 3, 7}));
}

TEST_F(ImporterFFIntegrationTest, TheAVImporterMayHandOnElementsButNotCancelOrThrottle) {
    test::TemporaryDirectory folder;
    const std::string log = (folder.path() / "runs").string();
    // Logs its starts and ends as countingProbe does, so mostAtOnce can read how many ran
    // together.
    const std::string probe = standIn(
        folder.path(), "ffprobe",
        "echo start >> '" + log + "'\nsleep 0.4\n/usr/bin/ffprobe \"$@\"; rc=$?\necho end >> '" +
            log + "'\nexit $rc\n");
    // A second connection under the AV importer's name; the requests below come from it and not
    // from the host.
    TestHost av(bus_.address(), platform::avImporterIdentifier());
    ASSERT_TRUE(av.isConnected());
    std::vector<std::shared_ptr<MediaElement>> elements;
    for (int i = 0; i < 2; ++i) elements.push_back(element(media("grey.mp4"), "LIB-A"));
    const std::string ff = platform::ffImporterIdentifier();
    ASSERT_TRUE(av.send(ff, ImporterEvents::kRequestAssets,
                        requestAssets(elements, metrics(1, 1, 1), "/usr/bin/ffmpeg", probe)));
    // Neither is the AV importer's to send: both are dropped.
    ASSERT_TRUE(av.send(ff, ImporterEvents::kRequestMaxOps,
                        Dictionary::make({{"ImporterMaximumOperations", Value::integer(8)}})));
    ASSERT_TRUE(av.send(ff, ImporterEvents::kRequestCancel,
                        Dictionary::make({{"MediaLibraryIdentifier", Value("LIB-A")}})));
    // Read from the host's connection, because deliveries go to the host whoever sent the request.
    const auto all = deliveriesUntilEnded(elements.size());
    for (const auto& e : elements)
        EXPECT_EQ(assetsOf(deliveriesFor(all, e->identifier().stringValue())),
                  (std::vector<std::int64_t>{1, 3, 7}))
            << "served, delivered to the host";
    // Had the maximum of 8 been taken, both elements would have been probed together during the
    // 0.4 second pause and the count would be 2. The whole chains above show that the cancel was
    // dropped too.
    EXPECT_EQ(mostAtOnce(log), 1) << "the maximum stayed 1";
    EXPECT_TRUE(av.eventsWithin(std::chrono::milliseconds(300)).empty()) << "nothing back to it";
}

TEST_F(ImporterFFIntegrationTest, PropertiesFailureRules) {
    test::TemporaryDirectory folder;
    // By the file's name: no video output but an audio codec; video fields but no audio output;
    // anything else the real ffprobe.
    const std::string probe = standIn(
        folder.path(), "ffprobe",
        "for file; do :; done\n"
        "case \"$file\" in\n"
        "  *no-video*) case \" $* \" in *\" a \"*) echo 'streams.stream.0.codec_long_name=\"New "
        "audio\"';; esac ;;\n"
        "  *no-audio*) case \" $* \" in *\" v \"*) printf '%s\\n' 'format.duration=\"5.000000\"' "
        "'streams.stream.0.width=64' 'streams.stream.0.height=48' "
        "'streams.stream.0.r_frame_rate=\"10/1\"' "
        "'streams.stream.0.codec_long_name=\"Stand-in\"';; esac ;;\n"
        "  *) exec /usr/bin/ffprobe \"$@\" ;;\n"
        "esac\n");
    // Gives an element an error flag and recognisable old values, so that afterwards each field
    // shows whether it was overwritten or left alone.
    auto brought = [](std::shared_ptr<MediaElement> e) {
        e->setError(true);
        e->setDuration(Value::singleReal(7.0f));
        e->setPixelsWide(Value::integer(99));
        e->setPixelsHigh(Value::integer(77));
        e->setFrameRate(Value::singleReal(12.0f));
        e->setVideoCodec(Value("Old video"));
        e->setAudioCodec(Value("Old audio"));
        return e;
    };
    const auto readable = brought(element(media("grey.mp4")));
    const auto noVideo = brought(element(folder.path().string() + "/no-video.mp4"));
    const auto noAudio = brought(element(folder.path().string() + "/no-audio.mp4"));
    ASSERT_TRUE(send(
        ImporterEvents::kRequestAssets,
        requestAssets({readable, noVideo, noAudio}, metrics(1, 1, 1), "/usr/bin/ffmpeg", probe)));
    const auto all = deliveriesUntilEnded(3);

    const auto first = deliveriesFor(all, readable->identifier().stringValue());
    ASSERT_EQ(first.size(), 3u);
    // The element came with the flag set; a successful probe must not leave it standing.
    EXPECT_FALSE(first[0].element->error()) << "the flag is cleared at the start";
    EXPECT_EQ(first[0].element->pixelsWide().intValue(), 320);
    // The file has no audio stream, so the audio run finds nothing and the earlier codec remains.
    EXPECT_EQ(first[0].element->audioCodec().stringValue(), "Old audio") << "grey.mp4 has none";

    const auto failed = deliveriesFor(all, noVideo->identifier().stringValue());
    // The video run decides whether a file is readable: with no output from it, the single
    // delivery carries the error and no picture steps follow.
    ASSERT_EQ(failed.size(), 1u) << "an empty video run ends the chain";
    const auto& f = *failed[0].element;
    EXPECT_TRUE(f.error());
    EXPECT_EQ(failed[0].assets(), 0);
    EXPECT_FLOAT_EQ(f.duration().floatValue(), 7.0f) << "its own values stay";
    EXPECT_EQ(f.pixelsWide().intValue(), 99);
    EXPECT_EQ(f.pixelsHigh().intValue(), 77);
    EXPECT_FLOAT_EQ(f.frameRate().floatValue(), 12.0f);
    EXPECT_EQ(f.videoCodec().stringValue(), "Old video");
    // Both runs are made before the outcome is judged, so a failed element can still bring back a
    // new audio codec.
    EXPECT_EQ(f.audioCodec().stringValue(), "New audio") << "the audio run is made all the same";
    EXPECT_TRUE(f.size().isAbsent()) << "no such file";

    const auto silent = deliveriesFor(all, noAudio->identifier().stringValue());
    // The probe's answer is enough to go on. The file itself does not exist, yet thumbnail and
    // storyboard are still delivered.
    ASSERT_EQ(silent.size(), 3u);
    const auto& n = *silent[0].element;
    EXPECT_FALSE(n.error());
    EXPECT_FLOAT_EQ(n.duration().floatValue(), 5.0f);
    EXPECT_EQ(n.pixelsWide().intValue(), 64);
    EXPECT_EQ(n.videoCodec().stringValue(), "Stand-in");
    EXPECT_EQ(n.audioCodec().stringValue(), "Old audio") << "an empty audio run changes nothing";
}

namespace {

// Gives an empty string when the file cannot be opened.
std::string fileText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> fileLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Whether the process has ended (gone, or a zombie waiting for whoever reaps it).
bool hasEnded(pid_t pid) {
    // The third word of a process's stat line is its state. If the file cannot be read the process
    // is gone. Reading by words relies on a program name without spaces, which holds for the
    // scripts and sleeps started here.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string ignored, state;
    return !(stat >> ignored >> ignored >> state) || state == "Z";
}

}  // namespace

TEST_F(ImporterFFIntegrationTest, HungToolsAreKilledAndTheWorkGoesOn) {
    test::TemporaryDirectory folder;
    const std::string log = (folder.path() / "importer.log").string();
    // Restarts the importer with a watchdog of 1.5 seconds, so that tools that hang are ended
    // within the test's patience, and with a log to read at the end.
    startImporter({"REELKEEP_TOOL_WATCHDOG_MS=1500"}, log);
    // exec replaces the shell, so the process that the importer started is the one that sleeps.
    const std::string hangs = standIn(folder.path(), "hangs", "exec /bin/sleep 600\n");

    // First the probe hangs. Being killed counts as no output, so the file is reported as
    // unreadable.
    const auto unprobed = element(media("grey.mp4"));
    ASSERT_TRUE(send(ImporterEvents::kRequestAssets,
                     requestAssets({unprobed}, metrics(1, 1, 1), "/usr/bin/ffmpeg", hangs)));
    const auto first = deliveriesUntilEnded(1, std::chrono::seconds(60));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(first[0].element->error());

    // Then ffmpeg hangs while ffprobe works. Missing pictures are not an error: the thumbnail
    // comes empty and the storyboard stays black.
    const auto unpictured = element(media("grey.mp4"));
    ASSERT_TRUE(send(ImporterEvents::kRequestAssets,
                     requestAssets({unpictured}, metrics(1, 1, 1), hangs, "/usr/bin/ffprobe")));
    const auto second = deliveriesUntilEnded(1, std::chrono::seconds(60));
    ASSERT_EQ(assetsOf(second), (std::vector<std::int64_t>{1, 3, 7})) << "the chain goes on";
    ASSERT_TRUE(second[1].thumbnail);
    EXPECT_TRUE(second[1].thumbnail->empty());
    const auto board = Image::decodeJPEG(*second[2].storyboard);
    ASSERT_TRUE(board) << "a black storyboard";
    // One cell of size code 1 is 128 wide, so the canvas is 1 * 129 + 5 = 134.
    EXPECT_EQ(board->width(), 134);

    // With real tools again, the next request has to succeed. A killed tool that still held the
    // single operation slot would block it.
    const auto good = element(media("grey.mp4"));
    ASSERT_TRUE(send(ImporterEvents::kRequestAssets, requestAssets({good}, metrics(1, 1, 1))));
    const auto third = deliveriesUntilEnded(1);
    ASSERT_EQ(assetsOf(third), (std::vector<std::int64_t>{1, 3, 7})) << "the next request";
    EXPECT_FALSE(third[1].thumbnail->empty());

    const std::string text = fileText(log);
    const std::string grey = media("grey.mp4");
    // The two times mean different things: "at 1.5 s" is the frame's place in the video, and
    // "after 1.5 s" is the watchdog's limit.
    for (const char* run :
         {"ffprobe, video streams", "ffprobe, audio streams", "ffmpeg at 1.5 s"}) {
        EXPECT_NE(text.find(grey + ": " + run + ": killed by the watchdog after 1.5 s"),
                  std::string::npos)
            << run << "\n"
            << text;
    }
}

TEST_F(ImporterFFIntegrationTest, StoppingTheImporterEndsTheToolsItStarted) {
    test::TemporaryDirectory folder;
    const std::string pids = (folder.path() / "pids").string();
    // A tool, and a child of its own, that would run for ten minutes.
    const std::string probe =
        standIn(folder.path(), "ffprobe",
                "/bin/sleep 600 &\necho $! >> '" + pids + "'\necho $$ >> '" + pids + "'\nwait\n");
    ASSERT_TRUE(
        send(ImporterEvents::kRequestAssets,
             requestAssets({element(media("grey.mp4"))}, metrics(), "/usr/bin/ffmpeg", probe)));
    // Two lines in the file mean that both processes are running; stopping earlier would test
    // nothing.
    ASSERT_TRUE(waitFor([&] { return fileLines(pids).size() == 2; }));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(importer_->terminate(std::chrono::seconds(10)), 0);
    // The limit is half of what terminate() allows, and far below the ten minutes that the tool
    // would take.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5))
        << "operations are not waited for";
    // Checks the grandchild too, which the importer did not start directly. Ending the tool's own
    // process alone would leave that sleep running.
    for (const auto& pid : fileLines(pids)) {
        EXPECT_TRUE(waitFor([&] { return hasEnded(std::stoi(pid)); }, std::chrono::seconds(5)))
            << "process " << pid << " outlived the importer";
    }
}

TEST_F(ImporterFFIntegrationTest, AToolThatWritesTooMuchIsEndedAndItsRunFails) {
    test::TemporaryDirectory folder;
    const std::string log = (folder.path() / "importer.log").string();
    startImporter({}, log);
    // 64 MiB of text that would otherwise be read whole as ffprobe's answer.
    const std::string probe =
        standIn(folder.path(), "ffprobe", "exec /usr/bin/head -c 67108864 /dev/zero\n");
    const auto e = element(media("grey.mp4"));
    ASSERT_TRUE(send(ImporterEvents::kRequestAssets,
                     requestAssets({e}, metrics(1, 1, 1), "/usr/bin/ffmpeg", probe)));
    const auto all = deliveriesUntilEnded(1);
    // The part read before the limit is not used: the probe counts as failed, and the chain ends
    // with its one delivery.
    ASSERT_EQ(all.size(), 1u);
    EXPECT_TRUE(all[0].element->error()) << "no output: unreadable";
    EXPECT_NE(fileText(log).find(media("grey.mp4") +
                                 ": ffprobe, video streams: wrote more than 16 MiB; ended"),
              std::string::npos)
        << fileText(log);
}

TEST_F(ImporterFFIntegrationTest, TheLogSaysWhichFileEachMessageConcerns) {
    test::TemporaryDirectory folder;
    const std::string log = (folder.path() / "importer.log").string();
    startImporter({}, log);
    ASSERT_TRUE(send(ImporterEvents::kRequestMaxOps,
                     Dictionary::make({{"ImporterMaximumOperations", Value::integer(4)}})));
    // An ffmpeg that repeats one complaint from many threads, then fails.
    const std::string complaining = standIn(folder.path(), "ffmpeg",
                                            "for i in 1 2 3 4 5 6 7 8 9 10 11 12; do echo \"[h264 "
                                            "@ 0x55d0$i] concealing 3 errors\" >&2; "
                                            "done\nexit 3\n");
    // One file that decodes with warnings, one that cannot be read and one without problems,
    // worked on at the same time.
    const std::vector<std::string> files = {media("damaged.mp4"), media("text.mp4"),
                                            media("h264-aac.mp4")};
    std::vector<std::shared_ptr<MediaElement>> real, failing;
    for (const auto& file : files) real.push_back(element(file));
    for (int i = 0; i < 3; ++i) failing.push_back(element(media("grey.mp4")));
    ASSERT_TRUE(send(ImporterEvents::kRequestAssets, requestAssets(real, metrics(2, 2, 1))));
    ASSERT_TRUE(send(ImporterEvents::kRequestAssets,
                     requestAssets(failing, metrics(2, 2, 1), complaining, "/usr/bin/ffprobe")));
    // The three failing-ffmpeg elements give 3 each, since missing pictures do not end a chain;
    // the text file gives 1, and the damaged and the good file 3 each: 9 + 1 + 6 = 16.
    ASSERT_EQ(deliveriesUntilEnded(6).size(), 3u * 3 + 1 + 2 * 3);
    // Must come before the log is read, since lines written later would be missing from the
    // counts.
    importer_.reset();  // everything is written

    std::map<std::string, int> perLine;
    bool damagedSaidSomething = false;
    for (const auto& line : fileLines(log)) {
        ++perLine[line];
        // The good file is not among the known beginnings, so a line about it fails the test:
        // nothing is logged when all goes well. A line broken up by another thread's output would
        // not match either.
        const bool known = line.starts_with(media("grey.mp4") + ": ") ||
                           line.starts_with(media("damaged.mp4") + ": ffmpeg at ") ||
                           line.starts_with(media("text.mp4") + ": ffprobe, ");
        EXPECT_TRUE(known) << "a whole line about one file: " << line;
        damagedSaidSomething |= line.starts_with(media("damaged.mp4"));
        EXPECT_EQ(line.find("ffmpeg version"), std::string::npos) << "no banner";
    }
    EXPECT_TRUE(damagedSaidSomething) << "ffmpeg's own warnings about the damaged file";
    // The unreadable file's failed video run is reported once, not repeated for later steps.
    EXPECT_EQ(perLine[media("text.mp4") + ": ffprobe, video streams: ended with exit status 1"], 1);
    // 3 files, each a thumbnail and 4 cells: every run says its complaint once, and how it ended.
    int complaints = 0, failures = 0;
    // Each of the 3 files needs a thumbnail and 2 * 2 cells, so ffmpeg runs 3 * (1 + 4) = 15
    // times, and each run leaves one complaint and one exit status.
    for (const auto& [line, count] : perLine) {
        if (line.ends_with(": [h264] concealing 3 errors")) complaints += count;
        if (line.ends_with(": ended with exit status 3")) failures += count;
    }
    EXPECT_EQ(complaints, 15);
    EXPECT_EQ(failures, 15);
}

TEST_F(ImporterFFIntegrationTest, MaxOpsTakesOneToEightAndIgnoresTheRest) {
    struct Case {
        const char* label;
        std::vector<Value> sent;
        int most;  // ffprobe runs at once, with four elements
    };
    // An ignored value must leave the last good one in force: after 2, the values 9, 0 and -1
    // change nothing. With 8 the count stops at 4, because there are just four elements to probe.
    const Case cases[] = {
        {"0, 9, -1 and a missing value are ignored",
         {Value::integer(0), Value::integer(9), Value::integer(-1), Value()},
         1},
        {"2 is taken; 9, 0 and -1 after it change nothing",
         {Value::integer(2), Value::integer(9), Value::integer(0), Value::integer(-1)},
         2},
        {"8 is taken", {Value::integer(8)}, 4},
        {"1 is taken after 8", {Value::integer(8), Value::integer(1)}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new importer for each case, so that the maximum starts from 1 again and not from what
        // the case before it set.
        startImporter();
        test::TemporaryDirectory folder;
        const std::string probe = countingProbe(folder.path());
        // Sent before the elements, so the maximum is in force when the first probe starts. An
        // absent value goes out as a key without content.
        for (const auto& value : c.sent)
            ASSERT_TRUE(send(ImporterEvents::kRequestMaxOps,
                             Dictionary::make({{"ImporterMaximumOperations", value}})));
        std::vector<std::shared_ptr<MediaElement>> elements;
        for (int i = 0; i < 4; ++i) elements.push_back(element(media("grey.mp4")));
        ASSERT_TRUE(send(ImporterEvents::kRequestAssets,
                         requestAssets(elements, metrics(1, 1, 1), "/usr/bin/ffmpeg", probe)));
        // Four whole chains of three deliveries. By then all probes have written their end lines,
        // so the log is ready to be counted.
        ASSERT_EQ(deliveriesUntilEnded(elements.size()).size(), 12u);
        EXPECT_EQ(mostAtOnce(folder.path() / "log"), c.most);
    }
}

TEST_F(ImporterFFIntegrationTest, BadEventsAreIgnoredAndTheImporterGoesOn) {
    const std::string ff = platform::ffImporterIdentifier();
    // The broken payloads go from the outside in: no bytes, bytes that are not an archive, an
    // archive whose root is no dictionary, and then dictionaries without the keys. Sending
    // succeeds each time, because the importer judges the content after it has arrived.
    EXPECT_TRUE(host_->sendBytes(ff, ImporterEvents::kRequestAssets, {}));
    EXPECT_TRUE(host_->sendBytes(ff, ImporterEvents::kRequestAssets, Bytes(64, 0x41)));
    EXPECT_TRUE(host_->sendBytes(
        ff, ImporterEvents::kRequestAssets,
        platform::KeyedArchiver::archivedDataWithRootObject(Value("a string root"))));
    EXPECT_TRUE(send(ImporterEvents::kRequestAssets, Dictionary::make()));  // no keys at all
    EXPECT_TRUE(send(ImporterEvents::kRequestCancel, Dictionary::make()));
    // The right key with a value of the wrong kind, text instead of a number.
    EXPECT_TRUE(send(ImporterEvents::kRequestMaxOps,
                     Dictionary::make({{"ImporterMaximumOperations", Value("eight")}})));
    // A request whose elements list holds no element and whose metrics are missing.
    auto odd = Dictionary::make({{"MediaElementObjects", Value(Array::make({Value("x")}))}});
    EXPECT_TRUE(send(ImporterEvents::kRequestAssets, odd));
    // A stranger on the bus, not the host: ignored.
    TestHost stranger(bus_.address(), "org.example.Stranger");
    // A request that would be served if it came from the host, so the sender's name is the one
    // reason to drop it.
    const auto strangers = element(media("grey.mp4"));
    EXPECT_TRUE(stranger.send(ff, ImporterEvents::kRequestAssets, requestAssets({strangers})));

    const auto good = element(media("grey.mp4"));
    ASSERT_TRUE(send(ImporterEvents::kRequestAssets, requestAssets({good}, metrics(1, 1, 1))));
    const auto all = deliveriesUntilEnded(1);
    ASSERT_EQ(all.size(), 3u);
    // An answer to the stranger's element or to a broken request would show up here under another
    // identifier, as the request sent last is the one that ends the wait.
    for (const auto& d : all) EXPECT_EQ(d.identifier(), good->identifier().stringValue());
    EXPECT_TRUE(importer_->isRunning());
}

TEST_F(ImporterFFIntegrationTest, CarriesOnWhenTheHostIsGone) {
    const auto first = element(media("grey.mp4"));
    ASSERT_TRUE(send(ImporterEvents::kRequestAssets, requestAssets({first}, metrics(1, 1, 1))));
    host_.reset();  // the host quits; the importer's deliveries are dropped
    // Leaves time for steps to finish while nobody owns the host's name, so that deliveries really
    // have no receiver.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(importer_->isRunning());
    // The new host takes the same name on the same bus; the importer has to find it without being
    // restarted.
    host_ = std::make_unique<TestHost>(bus_.address(), platform::hostApplicationIdentifier());
    const auto second = element(media("grey.mp4"));
    ASSERT_TRUE(send(ImporterEvents::kRequestAssets, requestAssets({second}, metrics(1, 1, 1))));
    // On a loaded machine the first chain may still be running: its last deliveries reach the
    // new host too. What matters is that the second element's chain runs whole.
    std::vector<Delivery> ofSecond;
    // Collects by hand instead of using deliveriesUntilEnded(1), which would stop at the end of
    // the first element's chain if that one came in late.
    while (ofSecond.empty() || !ofSecond.back().ends()) {
        const auto event = host_->nextEvent(std::chrono::seconds(60));
        if (!event) break;
        auto delivery = asDelivery(*event);
        if (delivery && delivery->identifier() == second->identifier().stringValue())
            ofSecond.push_back(std::move(*delivery));
    }
    ASSERT_FALSE(ofSecond.empty());
    // A chain can also end with an error; 7 shows that it ran through to the storyboard.
    EXPECT_EQ(ofSecond.back().assets(), 7);
}

TEST_F(ImporterFFIntegrationTest, EventsGoToTheLastHostListed) {
    // Two hosts are now connected under the same name, and this one joined later.
    TestHost newer(bus_.address(), platform::hostApplicationIdentifier());
    // An unknown tool is refused at once with a single delivery, so the test needs no media tools
    // and no long wait.
    const auto e = element(media("grey.mp4"), "LIB-A", MediaAssetAll, "somebody else");
    ASSERT_TRUE(send(ImporterEvents::kRequestAssets, requestAssets({e})));
    const auto atNewer = newer.nextEvent(std::chrono::seconds(10));
    ASSERT_TRUE(atNewer);
    EXPECT_EQ(atNewer->eventID, ImporterEvents::kDeliverAssets);
    // The older host sent the request, yet hears nothing: the answer goes by the list of hosts and
    // not by the sender.
    EXPECT_TRUE(host_->eventsWithin(std::chrono::milliseconds(300)).empty());
}

TEST_F(ImporterFFIntegrationTest, TerminatesPromptlyWithWorkQueued) {
    std::vector<std::shared_ptr<MediaElement>> elements;
    for (int i = 0; i < 6; ++i) elements.push_back(element(media("h264-aac.mp4")));
    ASSERT_TRUE(send(ImporterEvents::kRequestAssets, requestAssets(elements)));
    // The first delivery shows that work is under way. Six elements need 18 steps, one at a time,
    // so most of them are still queued when the stop comes.
    ASSERT_TRUE(host_->nextEvent(std::chrono::seconds(30)));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(importer_->terminate(std::chrono::seconds(10)), 0);
    // Finishing the queue first would break this limit; the exit status of 0 above shows an
    // orderly end rather than a kill.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}
