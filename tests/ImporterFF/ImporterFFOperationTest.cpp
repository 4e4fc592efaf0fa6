// The FF operations on their own: ffprobe's flat output, the tool arguments, and the storyboard
// canvas, run on a real queue with real ffmpeg and a delegate that records what it is told.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "ImporterFF/classes/Image.h"
#include "ImporterFF/classes/ImporterFFOperationDelegate.h"
#include "ImporterFF/classes/ImporterFFPropertiesOperation.h"
#include "ImporterFF/classes/ImporterFFStoryboardOperation.h"
#include "ImporterFF/classes/ImporterFFThumbnailOperation.h"
#include "ImporterFF/classes/ImporterFFToolFilters.h"
#include "Platform/Foundation/BookmarkData.h"
#include "Platform/Operations/OperationQueue.h"
#include "Shared/classes/MediaElement.h"
#include "tests/support/TemporaryDirectory.h"

using namespace reelkeep;
using platform::Bytes;
using platform::Dictionary;
using platform::Value;
namespace fs = std::filesystem;

using Properties = ImporterFFPropertiesOperation;

// The input mixes the line ends the splitter has to know: CR LF, LF, a vertical tab and the three
// UTF-8 bytes of U+2028. The literal is broken after \x0b because the f of "format" is a hex digit
// and would otherwise join the escape.
TEST(ImporterFFPropertiesParsingTest, FieldsOfFlatOutput) {
    const auto lines = Properties::linesOfOutput(
        "format.filename=\"file:/a.mp4\"\r\n"
        "streams.stream.0.width=1920\n"
        "STREAMS.STREAM.0.HEIGHT=1080\n"
        "streams.stream.0.height=720\n"
        "streams.stream.0.codec_long_name=\"\"quoted\" name\"\x0b"
        "format.duration=\"12.500000\"\xe2\x80\xa8"
        "streams.stream.0.r_frame_rate=\"30000/1001\"");
    struct Case {
        const char* tag;
        const char* value;
    };
    // Quotes are stripped from both ends of a value and left alone inside it, so ""quoted" name"
    // becomes quoted" name. A tag that no line begins with gives an empty string, as
    // format.bit_rate= does here.
    const Case cases[] = {
        {"streams.stream.0.width=", "1920"},
        // The first line that begins with the tag in any case; the tag is removed only in its
        // own case, so the upper-case line keeps its text.
        {"streams.stream.0.height=", "STREAMS.STREAM.0.HEIGHT=1080"},
        {"streams.stream.0.codec_long_name=", "quoted\" name"},
        {"format.duration=", "12.500000"},
        {"streams.stream.0.r_frame_rate=", "30000/1001"},
        {"format.bit_rate=", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(Properties::ffprobeFieldForTag(c.tag, lines), c.value);
    }
    // CR and LF each end a line, so the seven fields and the empty line between the first two make
    // eight.
    EXPECT_EQ(lines.size(), 8u) << "CR LF gives an empty line between";
}

TEST(ImporterFFPropertiesParsingTest, Conversions) {
    struct FloatCase {
        std::string text;
        float value;
    };
    // Single precision ends near 1.4e-45 at the small end and 3.4e38 at the large one, so 1e-50
    // has to come out as zero although its text holds no exponent to give that away.
    const std::string tiny = "0." + std::string(49, '0') + "1";  // 1e-50 written out
    // Parsing skips leading spaces, takes the longest decimal number at the front and ignores the
    // rest: "1e" is 1 because no digit follows the e, and "0x10" is 0 because reading stops at the
    // x. The size is judged on digits and exponent together: 0.0001e43 is 1e39, too large for a
    // float, and 123e-50 is 1.23e-48, too small.
    const FloatCase floats[] = {
        {"12.5", 12.5f},
        {"  -3.25e2x", -325.0f},
        {"+.5", 0.5f},
        {"N/A", 0.0f},
        {"", 0.0f},
        {"1e", 1.0f},
        {"7.", 7.0f},
        {"1e999", INFINITY},
        {"1e-999", 0.0f},
        {"0x10", 0.0f},
        // Beyond single precision without an exponent, or with one that does not say it all.
        {tiny, 0.0f},
        {"-" + tiny + "x", -0.0f},
        {"1" + std::string(50, '0'), INFINITY},
        {"123e-50", 0.0f},
        {"0.0001e43", INFINITY},
        {"0." + std::string(60, '0') + "5e10", 0.0f},
    };
    for (const auto& c : floats) {
        SCOPED_TRACE(c.text);
        // The comparison is exact, which the finite expected values allow because they are exact
        // in binary. It uses ==, so a zero of either sign passes.
        EXPECT_EQ(Properties::leadingFloat(c.text), c.value);
    }
    struct IntCase {
        const char* text;
        std::int32_t value;
    };
    // Text without a leading number gives 0, and a number past 32 bits stops at the largest value,
    // 2147483647, instead of wrapping.
    const IntCase integers[] = {{"1920", 1920}, {" 42px", 42}, {"-7", -7},
                                {"abc", 0},     {"", 0},       {"99999999999", 2147483647}};
    for (const auto& c : integers) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Properties::leadingInteger(c.text), c.value);
    }
    struct RateCase {
        const char* text;
        float value;
    };
    // A rate needs exactly one slash and a denominator other than zero; everything else here gives
    // 0, so a caller gets no infinity from 5/0 and no NaN from 0/0. The expected 30000/1001 is
    // divided in float because the comparison allows no rounding difference.
    const RateCase rates[] = {{"30000/1001", 30000.0f / 1001.0f},
                              {"25/1", 25.0f},
                              {"25", 0.0f},
                              {"", 0.0f},
                              {"1/2/3", 0.0f},
                              {"0/0", 0.0f},
                              {"5/0", 0.0f}};
    for (const auto& c : rates) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Properties::ffprobeFrameRateFromFractionString(c.text), c.value);
    }
    // The tab and both bytes of the accented letter are dropped, while the space, the tilde and
    // the byte 0x7f stay.
    EXPECT_EQ(Properties::printableText("H.264\t/ AVC \xc3\xa9\x7f~"), "H.264/ AVC \x7f~");
}

TEST(ImporterFFToolArgumentsTest, TimeTextAndFileArgument) {
    struct Case {
        float seconds;
        const char* text;
    };
    // The text has up to seven significant digits and no trailing zeros, as printf's %.7g writes
    // it: 1234567 still fits, 1e7 needs an eighth digit and takes an exponent, and so does
    // 0.00005, which lies below 1e-4.
    const Case cases[] = {
        {0.0f, "0"},     {0.25f * 10.0f, "2.5"}, {1.0f / 3.0f, "0.3333333"}, {120.0f, "120"},
        {1e7f, "1e+07"}, {0.00005f, "5e-05"},    {1234567.0f, "1234567"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ImporterFFOperation::secondsText(c.seconds), c.text);
    }
    // ffmpeg reads a prefix such as concat: as the name of a protocol. With file: in front, the
    // rest is taken as a plain file name, whatever it begins with.
    EXPECT_EQ(ImporterFFOperation::toolInputForPath("concat:/a|/b"), "file:concat:/a|/b");
    EXPECT_EQ(ImporterFFOperation::toolInputForPath("/films/a b.mp4"), "file:/films/a b.mp4");
}

namespace {

// Records what the operations report.
class RecordingDelegate : public ImporterFFOperationDelegate {
  public:
    void didFinishOperationForElement(const std::shared_ptr<MediaElement>&,
                                      const std::shared_ptr<Dictionary>&) override {
        // A properties report carries no picture, so its entry has empty data and is told apart by
        // its name.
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
    std::vector<std::pair<std::string, Bytes>> calls() {
        // The list is copied under the lock, so the caller can read its copy while an operation's
        // thread may still be adding to the original.
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    void record(std::string what, Bytes data) {
        // Operations run on the queue's threads while the test holds the same delegate, so every
        // access to calls_ goes through this lock. The entries stay in the order in which the
        // reports arrived.
        std::lock_guard lock(mutex_);
        calls_.emplace_back(std::move(what), std::move(data));
    }
    std::mutex mutex_;
    std::vector<std::pair<std::string, Bytes>> calls_;
};

// An ffmpeg that counts its runs before doing the real work.
std::string countingFFmpeg(const fs::path& folder) {
    const fs::path script = folder / "ffmpeg";
    // Each start appends one line to "runs", then exec replaces the shell with ffmpeg, so
    // arguments, output and exit status pass through unchanged. The stream is a temporary and
    // closes at the end of this statement, which completes the script before it can be started.
    std::ofstream(script) << "#!/bin/sh\necho run >> '" << (folder / "runs").string()
                          << "'\nexec /usr/bin/ffmpeg \"$@\"\n";
    // A file made by ofstream has no execute permission, and without it the tool could not be
    // started.
    fs::permissions(script, fs::perms::owner_all);
    return script.string();
}

std::size_t runs(const fs::path& folder) {
    // When the tool was never started the file does not exist, the first getline fails and the
    // count is 0. The test that expects no runs relies on this.
    std::ifstream in(folder / "runs");
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

std::shared_ptr<Dictionary> options(const std::string& ffmpeg, Value rows, Value columns,
                                    Value size) {
    // An argument given as Value() exercises a missing setting. The thumbnail position is fixed at
    // the middle here, and a test that needs another one sets it in the dictionary afterwards.
    auto metrics = Dictionary::make({{"StoryboardRows", rows},
                                     {"StoryboardColumns", columns},
                                     {"StoryboardSize", size},
                                     {"ThumbnailPosition", Value::singleReal(0.5f)}});
    return Dictionary::make(
        {{"MediaElementImageMetrics", Value(metrics)},
         {"MediaElementFFmpegBookmark", Value::data(*platform::BookmarkData::create(ffmpeg))}});
}

// The duration and size are set by hand because no properties operation runs on this element
// before its pictures are made. The film itself comes from SetUpTestSuite, so tests outside that
// fixture cannot count on it.
std::shared_ptr<MediaElement> greyElement() {
    auto element = MediaElement::make();
    element->setPath(Value(std::string(REELKEEP_TEST_MEDIA_DIR) + "/grey.mp4"));
    element->setDuration(Value::singleReal(3.0f));
    element->setPixelsWide(Value::integer(320));
    element->setPixelsHigh(Value::integer(180));
    return element;
}

class ImporterFFStoryboardTest : public ::testing::Test {
  protected:
    // The media are made once, before the first test of the fixture. Both paths are in single
    // quotes for the shell, so spaces in them do no harm.
    static void SetUpTestSuite() {
        ASSERT_EQ(std::system(("'" + std::string(REELKEEP_MAKE_TEST_MEDIA) + "' '" +
                               REELKEEP_TEST_MEDIA_DIR + "'")
                                  .c_str()),
                  0);
    }
    // Runs one operation on a real queue and returns what it reported.
    std::vector<std::pair<std::string, Bytes>> run(std::shared_ptr<platform::Operation> operation) {
        // Waiting for the queue makes the result complete when it is read. It is read from
        // delegate_, so the operation must have been given that same delegate, and a test that
        // runs several operations puts a new one in place first to start from an empty record.
        platform::OperationQueue queue;
        queue.addOperation(std::move(operation));
        queue.waitUntilAllOperationsAreFinished();
        return delegate_->calls();
    }
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
    test::TemporaryDirectory folder_;
};

}  // namespace

TEST_F(ImporterFFStoryboardTest, GridsThatCannotBeDrawnRunNoTool) {
    const std::string ffmpeg = countingFFmpeg(folder_.path());
    struct Case {
        const char* label;
        Value rows, columns, size;
        int width, height;  // of the delivered picture; 0 for empty data
    };
    // A side of the canvas is the number of cells times the cell and its 1-pixel gap, plus 5. Size
    // code 2 has cells of 160 x 90, so 5 columns and no rows give 5 * 161 + 5 = 810 by 5. An
    // unknown code leaves a cell of nothing but the gap: 3 * 1 + 5 = 8 by 2 * 1 + 5 = 7.
    const Case cases[] = {
        {"no rows", Value::integer(0), Value::integer(5), Value::integer(2), 810, 5},
        {"unknown size code", Value::integer(2), Value::integer(3), Value::integer(9), 8, 7},
        {"missing values", Value(), Value(), Value(), 5, 5},
        {"negative rows widen to an enormous grid", Value::integer(-1), Value::integer(5),
         Value::integer(2), 0, 0},
        {"beyond what a JPEG holds", Value::integer(4), Value::integer(500), Value::integer(4), 0,
         0},
        // 407 columns of 161: 65532 pixels, a canvas that could be made but not encoded.
        {"wider than JPEG's 65500", Value::integer(1), Value::integer(407), Value::integer(2), 0,
         0},
        // 11255 x 6355 pixels would fit a JPEG, but their 286 MB pass the 256 MiB canvas cap.
        {"beyond the canvas cap", Value::integer(50), Value::integer(50), Value::integer(4), 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        delegate_ = std::make_shared<RecordingDelegate>();
        const auto calls = run(ImporterFFStoryboardOperation::initWithDelegate(
            delegate_, greyElement(), options(ffmpeg, c.rows, c.columns, c.size)));
        // A grid that cannot be drawn is still reported, once and with empty data. The check is
        // fatal because the lines below read the first entry.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].first, "storyboard");
        if (c.width == 0) {
            EXPECT_TRUE(calls[0].second.empty());
        } else {
            const auto image = Image::decodeJPEG(calls[0].second);
            ASSERT_TRUE(image);
            EXPECT_EQ(image->width(), c.width);
            EXPECT_EQ(image->height(), c.height);
        }
    }
    // The count covers all the cases together, since they share one script and one folder.
    EXPECT_EQ(runs(folder_.path()), 0u);
}

TEST_F(ImporterFFStoryboardTest, OneFramePerCellAndCancelledOperationsNeverReport) {
    const std::string ffmpeg = countingFFmpeg(folder_.path());
    auto element = greyElement();
    // The element starts with metrics of its own, to show how the operation merges: StoryboardRows
    // is replaced, 9 by 2, and the unrelated key survives.
    element->setImageMetrics(
        Dictionary::make({{"StoryboardRows", Value::integer(9)}, {"Other", Value("kept")}}));
    const auto calls = run(ImporterFFStoryboardOperation::initWithDelegate(
        delegate_, element,
        options(ffmpeg, Value::integer(2), Value::integer(3), Value::integer(1))));
    ASSERT_EQ(calls.size(), 1u);
    // Two rows of three cells make six frames, with one start of ffmpeg for each.
    EXPECT_EQ(runs(folder_.path()), 6u);
    const auto image = Image::decodeJPEG(calls[0].second);
    ASSERT_TRUE(image);
    // Size code 1 has cells of 128 x 72, so with the gaps the picture is 392 x 151.
    EXPECT_EQ(image->width(), 3 * 129 + 5);
    EXPECT_EQ(image->height(), 2 * 73 + 5);
    const auto metrics = element->imageMetrics();
    // The order matters in this comparison: keys that were there keep their places and new ones
    // follow. ThumbnailPosition was among the options too, but a storyboard does not write it to
    // the element.
    EXPECT_EQ(metrics->keys(), (std::vector<std::string>{"StoryboardRows", "Other",
                                                         "StoryboardSize", "StoryboardColumns"}));
    EXPECT_EQ(metrics->valueForKey("StoryboardRows").intValue(), 2);
    EXPECT_FALSE(metrics->isMutable());

    delegate_ = std::make_shared<RecordingDelegate>();
    const auto cancelled = ImporterFFThumbnailOperation::initWithDelegate(
        delegate_, greyElement(), options(ffmpeg, Value(), Value(), Value()));
    // Cancelling before the operation is queued keeps the test free of a race. The operation must
    // then finish without a report, or run() would return an entry, and without starting the tool,
    // so the count stays at the six runs from above.
    cancelled->cancel();
    EXPECT_TRUE(run(cancelled).empty());
    EXPECT_EQ(runs(folder_.path()), 6u);
}

namespace {

// A tool that writes each argument it was given on a line of its own, then one "--" line.
std::string loggingTool(const fs::path& folder, const std::string& name) {
    const fs::path script = folder / name;
    // The script appends, so the log keeps several runs in order, and the "--" line shows where
    // one ends. It prints nothing to standard output and exits with success, which the operations
    // see as a tool that ran well and delivered nothing.
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '"
                          << (folder / (name + ".log")).string() << "'; done\necho -- >> '"
                          << (folder / (name + ".log")).string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    return script.string();
}

std::vector<std::string> loggedLines(const fs::path& log) {
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

// The logs are compared whole and in order, so an added, missing or moved argument fails the test,
// and so does an extra run of a tool. The film's path does not have to exist, because the scripts
// never open it.
TEST_F(ImporterFFStoryboardTest, ToolsGetExactlyTheirArgumentLists) {
    const std::string ffprobe = loggingTool(folder_.path(), "ffprobe");
    const std::string ffmpeg = loggingTool(folder_.path(), "ffmpeg");
    auto element = MediaElement::make();
    element->setPath(Value("/films/a b.mp4"));
    auto toolOptions = options(ffmpeg, Value(), Value(), Value());
    toolOptions->setValue(Value::data(*platform::BookmarkData::create(ffprobe)),
                          "MediaElementFFprobeBookmark");

    EXPECT_EQ(run(Properties::initWithDelegate(delegate_, element, toolOptions)).size(), 1u);
    EXPECT_TRUE(element->error()) << "a tool that prints nothing: unreadable";
    EXPECT_EQ(loggedLines(folder_.path() / "ffprobe.log"),
              (std::vector<std::string>{"-v", "error", "-print_format", "flat", "-show_format",
                                        "-show_streams", "-select_streams", "v",
                                        "file:/films/a b.mp4", "--",  // the video run
                                        "-v", "error", "-print_format", "flat", "-show_streams",
                                        "-select_streams", "a", "file:/films/a b.mp4", "--"}));

    // With the position of 0.25 set in the loop below, 10 seconds give the 2.5 expected after -ss.
    element->setDuration(Value::singleReal(10.0f));
    element->setPixelsWide(Value::real(1920.7));  // read as a 32-bit integer
    element->setPixelsHigh(Value::integer(1080));
    const std::vector<std::string> head = {"-hide_banner", "-nostdin", "-loglevel",
                                           "warning",      "-ss",      "2.5"};
    // The closing "--" comes from the logging script and is not an argument of ffmpeg.
    const std::vector<std::string> tail = {"-f", "image2",  "-vcodec", "mjpeg", "-vframes",
                                           "1",  "-update", "1",       "-",     "--"};
    // The first list is taken by value, so the shared head and tail are not changed when the parts
    // are appended to it.
    auto joined = [](std::vector<std::string> a, const std::vector<std::string>& b,
                     const std::vector<std::string>& c) {
        a.insert(a.end(), b.begin(), b.end());
        a.insert(a.end(), c.begin(), c.end());
        return a;
    };
    const std::vector<std::string> stored = {"-noautorotate", "-i", "file:/films/a b.mp4", "-s",
                                             "1920x1080"};
    // As displayed the scaler is told the matrix and range: none stated (no ffprobe to ask),
    // so BT.709 for 1080 lines, limited range, to the JPEG's full-range BT.601.
    const std::string shown =
        "scale=w='trunc(iw*sar+0.000001)':h=ih:in_color_matrix=bt709:in_range=tv:"
        "out_color_matrix=bt601:out_range=pc,setsar=1,format=yuvj420p";
    const std::vector<std::string> displayed = {"-i", "file:/films/a b.mp4", "-vf", shown};
    const std::string hold = "tpad=stop_mode=clone:stop_duration=30";
    // Here -ss follows the input, which makes ffmpeg decode from the start and drop frames up to
    // that time, where the first attempt seeks in the input. The tpad filter repeats the last
    // frame for 30 seconds, so a time a little past the end still finds a picture.
    const std::vector<std::string> storedAgain = {
        "-noautorotate", "-i", "file:/films/a b.mp4", "-vf", hold, "-ss", "2.5", "-s", "1920x1080"};
    const std::vector<std::string> displayedAgain = {
        "-i", "file:/films/a b.mp4", "-vf", shown + "," + hold, "-ss", "2.5"};
    struct Case {
        const char* label;
        Value asDisplayed;
        std::vector<std::string> picture;
        std::vector<std::string> again;
        std::vector<std::string> first;  // runs before the picture's
    };
    const Case cases[] = {
        {"not asked", Value(), stored, storedAgain, {}},
        {"stored", Value::boolean(false), stored, storedAgain, {}},
        // The filters that this ffmpeg has, asked once (it lists none).
        {"as displayed",
         Value::boolean(true),
         displayed,
         displayedAgain,
         {"-hide_banner", "-filters", "--"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case compares the whole log, so the lines of the case before must go. On the first
        // pass there is no file, and remove simply returns false.
        fs::remove(folder_.path() / "ffmpeg.log");
        auto thumbnailOptions = options(ffmpeg, Value(), Value(), Value());
        const auto metrics =
            thumbnailOptions->valueForKey("MediaElementImageMetrics").dictionaryValue();
        metrics->setValue(Value::singleReal(0.25f), "ThumbnailPosition");
        // The key is left out altogether for "not asked", which tests the default separately from
        // an explicit false; both must give the stored picture.
        if (!c.asDisplayed.isAbsent()) metrics->setValue(c.asDisplayed, "PicturesAsDisplayed");
        delegate_ = std::make_shared<RecordingDelegate>();
        const auto calls = run(
            ImporterFFThumbnailOperation::initWithDelegate(delegate_, element, thumbnailOptions));
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].first, "thumbnail");
        EXPECT_TRUE(calls[0].second.empty());
        // The tool ran well and wrote no picture: once more, decoding from the start (the seek
        // after the input), the last frame held for times past it.
        EXPECT_EQ(
            loggedLines(folder_.path() / "ffmpeg.log"),
            joined(joined(c.first, head, c.picture), tail,
                   joined({"-hide_banner", "-nostdin", "-loglevel", "warning"}, c.again, tail)));
    }
    // A storyboard cell as displayed: the picture fitted inside 160 x 90 and centred on black,
    // its colours as the stream states them (an SD frame that states none: BT.601); HDR made
    // SDR, interlaced frames deinterlaced, where the ffmpeg has the filters.
    using Colours = ImporterFFPictureColours;
    // The picture takes the full height or the full width of the cell, whichever fits: a 4:3
    // picture becomes 120 x 90, and one of 2.4:1 becomes 160 x 67. The lower bound of 1 matters
    // for extreme shapes, because the scale filter takes a size of 0 to mean the input's own.
    const std::string cell = "w='max(1,min(160,round(90*dar)))':h='max(1,min(90,round(160/dar)))'";
    // The padding is split evenly, so a picture 120 wide gets (160 - 120) / 2 = 20 black columns
    // on its left.
    const std::string pad = "setsar=1,pad=160:90:(ow-iw)/2:(oh-ih)/2,format=yuvj420p";
    const std::string toJPEG = ":out_color_matrix=bt601:out_range=pc";
    Colours sd;
    sd.height = 576;
    const auto hdr10 = Colours::ofFFprobeOutput(
        "height=2160\ncolor_range=tv\ncolor_space=bt2020nc\ncolor_transfer=smpte2084\n"
        "color_primaries=bt2020\nfield_order=progressive\n");
    // The stream states no matrix, transfer or primaries, and the Dolby Vision fields alone must
    // lead to the same tone-mapping chain as HDR10.
    const auto profile5 = Colours::ofFFprobeOutput(
        "height=2160\ncolor_range=unknown\ncolor_space=unknown\ncolor_transfer=unknown\n"
        "color_primaries=unknown\ndv_profile=5\ndv_bl_signal_compatibility_id=0\n");
    const auto fullHD =
        Colours::ofFFprobeOutput("height=1080\ncolor_range=pc\ncolor_space=bt709\n");
    const Colours::FilterSupport none;
    const Colours::FilterSupport all{.toneMapping = true, .deinterlacing = true};
    // Tone mapping works on linear light, so the first zscale undoes the PQ curve into floating
    // point and the last one applies the BT.709 curve after tonemap. The result is then ordinary
    // limited-range BT.709 and takes the usual final step to the JPEG's matrix and range.
    const std::string toSDR =
        "zscale=tin=smpte2084:min=bt2020nc:pin=bt2020:rin=tv:t=linear:npl=100,format=gbrpf32le,"
        "zscale=p=bt709,tonemap=mobius:desat=0,zscale=t=bt709:m=bt709:r=tv,format=yuv420p,"
        "scale=in_color_matrix=bt709:in_range=tv" +
        toJPEG + ",";
    // Deinterlacing comes before the scaling, which would otherwise blend lines of the two fields.
    // With deint=interlaced the filter passes frames not marked as interlaced, so it can stand in
    // the chain of progressive HDR10 too, and send_frame keeps one frame out for one in.
    const std::string bwdif = "bwdif=mode=send_frame:parity=auto:deint=interlaced,";
    struct Chain {
        const char* label;
        const Colours* colours;
        Colours::FilterSupport filters;
        std::string vf;
    };
    const Chain chains[] = {
        {"nothing known", nullptr, none,
         "scale=" + cell + ":in_color_matrix=bt601:in_range=tv" + toJPEG + "," + pad},
        {"SD", &sd, all,
         bwdif + "scale=" + cell + ":in_color_matrix=bt601:in_range=tv" + toJPEG + "," + pad},
        {"full-range HD", &fullHD, none,
         "scale=" + cell + ":in_color_matrix=bt709:in_range=pc" + toJPEG + "," + pad},
        {"HDR10", &hdr10, all, bwdif + "scale=" + cell + "," + toSDR + pad},
        {"HDR10 without zscale", &hdr10, none,
         "scale=" + cell + ":in_color_matrix=bt2020:in_range=tv" + toJPEG + "," + pad},
        {"Dolby Vision 5 as PQ", &profile5, all, bwdif + "scale=" + cell + "," + toSDR + pad},
    };
    for (const Chain& c : chains) {
        SCOPED_TRACE(c.label);
        // Index 9 is the filter graph: six arguments up to the time after -ss, then -i, the input
        // and -vf come before it. An argument added ahead of it moves this index.
        EXPECT_EQ(ImporterFFOperation::ffmpegArguments(1.0f, "/a.mp4", 160, 90,
                                                       ImporterFFOperation::Framing::Cell, true,
                                                       c.colours, c.filters)[9],
                  c.vf);
    }
    // What ffmpeg -filters lists.
    const auto listed = Colours::FilterSupport::ofFilterList(
        " TS. bwdif             V->V       Deinterlace the input image.\n"
        " .S. tonemap           V->V       Conversion to/from different dynamic ranges.\n"
        " ... tonemap_opencl    V->V       Perform HDR to SDR conversion with tonemapping.\n");
    EXPECT_TRUE(listed.deinterlacing);
    // The tone-mapping chain uses both zscale and tonemap, so having one of them is not enough.
    EXPECT_FALSE(listed.toneMapping) << "tonemap without zscale";
}

TEST(ImporterFFToolFiltersTest, EachProgramIsAskedOnceForTheLifeOfItsMemory) {
    int asked = 0;
    // The function returned here outlives the call that made it, so it holds the listing pointer
    // by value; the counter is held by reference so that all the listers add to the same one.
    const auto lister = [&](const char* listing) {
        return [&asked, listing] {
            ++asked;
            return std::string(listing);
        };
    };
    const char* full =
        " ... zscale            V->V       Apply resizing, colorspace and bit depth conversion.\n"
        " .S. tonemap           V->V       Conversion to/from different dynamic ranges.\n"
        " TS. bwdif             V->V       Deinterlace the input image.\n";
    ImporterFFToolFilters filters;
    bool first = false;
    EXPECT_TRUE(filters.of("/usr/bin/ffmpeg", lister(full), &first).toneMapping);
    EXPECT_TRUE(first);
    // Remembered: the program is not asked again, even when it would now answer otherwise.
    const auto again = filters.of("/usr/bin/ffmpeg", lister(""), &first);
    EXPECT_TRUE(again.toneMapping && again.deinterlacing);
    EXPECT_FALSE(first) << "the log says once that filters are missing";
    EXPECT_EQ(asked, 1);
    // Another program is asked on its own.
    EXPECT_FALSE(filters.of("/opt/ffmpeg", lister(""), &first).toneMapping);
    // Answers are kept per program path, and the flag is set anew by each call: it was false after
    // the remembered answer and is true again for a path not seen before.
    EXPECT_TRUE(first);
    EXPECT_EQ(asked, 2);
    // A memory of its own (an operation queued without the importer's) asks afresh.
    ImporterFFToolFilters fresh;
    // The same path as at the start is asked again and gives the new, empty answer, which shows
    // that two ImporterFFToolFilters objects share nothing.
    EXPECT_FALSE(fresh.of("/usr/bin/ffmpeg", lister(""), &first).toneMapping);
    EXPECT_TRUE(first);
    EXPECT_EQ(asked, 3);
}
