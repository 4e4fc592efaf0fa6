// The gallery page opened in headless Chromium: the rendered page shows every element's
// thumbnail (looked for in the screenshot's pixels, by colour), an element without a picture
// shows as such, and clicking a card shows that element's storyboard.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Host/Catalogue/Catalogue.h"
#include "Host/Pages/GalleryWriter.h"
#include "Platform/Foundation/FileAttributes.h"
#include "Shared/classes/MediaElement.h"
#include "Shared/classes/MediaLibrary.h"
#include "Shared/classes/MediaUserField.h"
#include "Shared/classes/MediaUserKeyword.h"
#include "tests/support/Shell.h"
#include "tests/support/TemporaryDirectory.h"

namespace reelkeep {
namespace {

namespace fs = std::filesystem;
using platform::Bytes;
using platform::Value;
using test::run;
using Colour = std::array<int, 3>;

constexpr const char* kChromium = "/usr/bin/chromium";
constexpr const char* kFFmpeg = "/usr/bin/ffmpeg";
// The window Chromium is given, and so the size of a screenshot: 1200 x 900 pixels at 3 bytes each
// are 3,240,000 bytes.
constexpr int kWidth = 1200, kHeight = 900;

// A file that cannot be opened gives empty Bytes, so callers notice it by the size or by what they
// fail to find.
Bytes readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A JPEG of one colour, made by ffmpeg.
Bytes picture(const fs::path& folder, const std::string& colour, int width, int height) {
    // The name holds the colour and the width but not the height. A second picture with the same
    // two overwrites the first, which does no harm because the bytes are read before returning.
    const fs::path file = folder / (colour + "-" + std::to_string(width) + ".jpg");
    EXPECT_EQ(run(std::string(kFFmpeg) + " -v error -nostdin -y -f lavfi -i color=c=" + colour +
                  ":s=" + std::to_string(width) + "x" + std::to_string(height) + " -frames:v 1 '" +
                  file.string() + "'"),
              0);
    return readAll(file);
}

// The screenshot of the page as RGB pixels, through Chromium and ffmpeg.
std::optional<Bytes> screenshot(const fs::path& folder, const std::string& url) {
    const fs::path png = folder / "shot.png", raw = folder / "shot.rgb";
    // Both screenshots of a test use the same file name. Without this, a run of Chromium that
    // wrote nothing would pass off the previous picture as its own.
    fs::remove(png);
    // The virtual time budget lets the page's timers run through five seconds of its own clock
    // before the picture is taken, without waiting that long. The single quotes keep the shell
    // from reading the ? and & of the address.
    const std::string command =
        std::string(kChromium) +
        " --headless --no-sandbox --disable-gpu --hide-scrollbars --virtual-time-budget=5000"
        " --window-size=" +
        std::to_string(kWidth) + "," + std::to_string(kHeight) + " --screenshot='" + png.string() +
        "' '" + url + "' >/dev/null 2>&1";
    if (run(command) != 0 || !fs::exists(png)) return std::nullopt;
    // Raw rgb24 has no header and no padding: three bytes per pixel, row after row, which is what
    // pixelsOf steps through.
    if (run(std::string(kFFmpeg) + " -v error -nostdin -y -i '" + png.string() +
            "' -f rawvideo -pix_fmt rgb24 '" + raw.string() + "'") != 0)
        return std::nullopt;
    return readAll(raw);
}

// The page as Chromium leaves it after its script ran.
std::string dom(const fs::path& folder, const std::string& url) {
    const fs::path out = folder / "dom.html";
    // The exit status is not looked at here. If Chromium fails, the text is empty or cut short,
    // and cards finds fewer cards than the caller expects.
    run(std::string(kChromium) +
        " --headless --no-sandbox --disable-gpu --virtual-time-budget=5000 --dump-dom '" + url +
        "' >'" + out.string() + "' 2>/dev/null");
    const Bytes bytes = readAll(out);
    return std::string(bytes.begin(), bytes.end());
}

// The cards drawn, in order: the identifier and the text of each.
std::vector<std::pair<std::string, std::string>> cards(const std::string& html) {
    std::vector<std::pair<std::string, std::string>> found;
    // The closing bracket is left off because the tag goes on with further attributes, among them
    // the identifier read below.
    const std::string mark = "<div class=\"card\"";
    for (std::size_t at = html.find(mark); at != std::string::npos; at = html.find(mark, at + 1)) {
        // 17 is the length of the searched text including its opening quote, so id points at the
        // first character of the value.
        const std::size_t id = html.find("data-identifier=\"", at) + 17;
        const std::string identifier = html.substr(id, html.find('"', id) - id);
        // A card's text runs to the start of the next card. The last card has none after it and
        // ends at the element with the id "more"; if that is missing too, the loop below stops at
        // the end of the page.
        std::size_t end = html.find(mark, at + 1);
        if (end == std::string::npos) end = html.find("id=\"more\"", at);
        std::string text;
        bool inTag = false;
        // Drops the tags and keeps what stands between them: "<b>take</b>" gives "take". The
        // closing bracket is tested after the append so that it is not added itself. Entities stay
        // as they are written.
        for (std::size_t i = at; i < end && i < html.size(); ++i) {
            if (html[i] == '<') inTag = true;
            if (!inTag) text += html[i];
            if (html[i] == '>') inTag = false;
        }
        found.push_back({identifier, text});
    }
    return found;
}

// Counts the pixels whose three channels each lie within 40 of the colour wanted, since JPEG and
// scaling shift pure colours a little. For red that is 215 to 255 in the first channel and 0 to 40
// in the others, so yellow, with its full green, is not counted as red.
std::size_t pixelsOf(const Bytes& rgb, Colour colour) {
    std::size_t count = 0;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
        bool near = true;
        for (int c = 0; c < 3; ++c) near = near && std::abs(rgb[i + c] - colour[c]) <= 40;
        count += near;
    }
    return count;
}

TEST(Gallery, ChromiumShowsEveryThumbnailAndAClickShowsTheStoryboard) {
    if (::access(kChromium, X_OK) != 0) GTEST_SKIP() << kChromium << " is missing";
    if (::access(kFFmpeg, X_OK) != 0) GTEST_SKIP() << kFFmpeg << " is missing";
    test::TemporaryDirectory folder;
    ASSERT_FALSE(folder.path().empty());
    const fs::path file = folder.path() / "library.reelkeep";
    // One element of the library to build; rgb is what its colour name should look like in the
    // screenshot, and is not used when the colour is empty.
    struct Made {
        std::string name;
        std::string colour;  // of its thumbnail; "" for none
        Colour rgb;
    };
    // The names begin with a to f so that their order on the page is known. "lime" is the colour
    // name for full green, 0, 255, 0; "green" is a darker one and would not match.
    const std::vector<Made> made = {{"a red one", "red", {255, 0, 0}},
                                    {"b green <script>", "lime", {0, 255, 0}},
                                    {"c blue", "blue", {0, 0, 255}},
                                    {"d sound only", "", {}},
                                    {"e yellow", "yellow", {255, 255, 0}},
                                    // Not UTF-8, and gone since.
                                    {"f gone \xff\xfe", "", {}}};
    {
        // The catalogue written here is let go at the end of this block, so the gallery below is
        // made from what was saved in the file and not from objects still in memory.
        std::shared_ptr<Catalogue> catalogue;
        Catalogue::Options options;
        options.access = Catalogue::Access::Write;
        ASSERT_TRUE(Catalogue::open(file.string(), options, &catalogue));
        const auto library = catalogue->library();
        // Made once and given to each element that has a picture, so the gallery can keep a single
        // file for all of them.
        const Bytes storyboard = picture(folder.path(), "magenta", 810, 369);
        for (const Made& m : made) {
            const fs::path video = folder.path() / (m.name + ".mp4");
            std::ofstream(video) << m.name;
            const auto element = MediaElement::initWithLibrary(library, video.string());
            (void)library->queueElements({element});
            // Plays the importer's part: a second element built from the queued one's dictionary
            // is filled in and handed back, and dequeueElementWithUpdatedElement takes the queued
            // element off with those values. The pictures are set on the library's own element
            // afterwards.
            auto delivered = MediaElement::initWithDictionary(element->dictionaryRepresentation());
            delivered->setAssets(Value::integer(7));
            delivered->setDuration(Value::real(75));
            if (!m.colour.empty()) {
                delivered->setPixelsWide(Value::integer(640));
                delivered->setPixelsHigh(Value::integer(360));
            }
            library->dequeueElementWithUpdatedElement(*delivered);
            element->setThumbnailData(Value::data(
                m.colour.empty() ? Bytes() : picture(folder.path(), m.colour, 640, 360)));
            element->setStoryboardData(Value::data(m.colour.empty() ? Bytes() : storyboard));
        }
        ASSERT_TRUE(catalogue->save());
    }
    // Removed only after the save, so the catalogue still lists the file while the disk no longer
    // has it.
    fs::remove(folder.path() / (made.back().name + ".mp4"));
    std::shared_ptr<Catalogue> catalogue;
    ASSERT_TRUE(Catalogue::open(file.string(), {}, &catalogue));
    const fs::path out = folder.path() / "gallery";
    GalleryWriter::Counts counts;
    ASSERT_TRUE(GalleryWriter::write(*catalogue->library(), out.string(), &counts));
    EXPECT_EQ(counts.elements, 6u);
    // Four thumbnails and their small copies, and the one storyboard they share.
    EXPECT_EQ(counts.pictures, 9u);
    // The same Counts is passed again and must read 0, not 9: it tells what this call wrote and is
    // not added to.
    ASSERT_TRUE(GalleryWriter::write(*catalogue->library(), out.string(), &counts));
    EXPECT_EQ(counts.pictures, 0u) << "the pictures of the first run are kept";
    const std::string page = "file://" + (out / "index.html").string();

    const auto grid = screenshot(folder.path(), page);
    ASSERT_TRUE(grid) << "Chromium made no screenshot";
    // Makes sure the picture is the whole window at full size, as the pixel counts below are set
    // with that in mind.
    ASSERT_EQ(grid->size(), std::size_t{kWidth} * kHeight * 3);
    for (const Made& m : made) {
        if (m.colour.empty()) continue;
        // About one percent of the window's 1,080,000 pixels, which a visible thumbnail exceeds
        // and stray pixels of a similar colour do not.
        EXPECT_GT(pixelsOf(*grid, m.rgb), 10000u) << m.name << " is not on the page";
    }
    EXPECT_LT(pixelsOf(*grid, {255, 0, 255}), 100u) << "no storyboard before a click";

    // The page's script reads the query and acts as if the first card had been clicked. That is "a
    // red one", which has a storyboard.
    const auto clicked = screenshot(folder.path(), page + "?click=0");
    ASSERT_TRUE(clicked);
    // At full size the storyboard has 810 x 369 = 298,890 pixels, so it may be shown a good deal
    // smaller and still pass.
    EXPECT_GT(pixelsOf(*clicked, {255, 0, 255}), 100000u) << "the storyboard is not shown";

    const Bytes bytes = readAll(out / "index.html");
    const std::string html(bytes.begin(), bytes.end());
    // The name "b green <script>" ends in the tag, so written unescaped it would be followed
    // directly by the closing quote of its string.
    EXPECT_EQ(html.find("<script>\""), std::string::npos) << "a name closed the script";
    EXPECT_NE(html.find("no picture"), std::string::npos);
    // A browser's serializer fails on lone surrogates: the page has the replacement character.
    EXPECT_EQ(html.find("\\udc"), std::string::npos);
    // Each of the two bytes that are not UTF-8 becomes one replacement character, written as an
    // escape in the page's data.
    EXPECT_NE(html.find("f gone \\ufffd\\ufffd"), std::string::npos);

    // The page as the browser built it: the gone file's card has its badge, and the page's own
    // JSON.stringify of the names works.
    const fs::path dom = folder.path() / "dom.html";
    // Run directly and not through the helper, which this local variable hides, because here the
    // exit status matters: the dump must succeed despite the name that was not UTF-8.
    ASSERT_EQ(run(std::string(kChromium) +
                  " --headless --no-sandbox --disable-gpu --virtual-time-budget=5000 --dump-dom '" +
                  page + "' >'" + dom.string() + "' 2>/dev/null"),
              0);
    const Bytes drawn = readAll(dom);
    const std::string tree(drawn.begin(), drawn.end());
    const auto badge = tree.find("<span class=\"badge missing\">missing</span>");
    ASSERT_NE(badge, std::string::npos) << tree.substr(0, 3000);
    // The search goes on just past the first badge. The other five files are still on disk, so a
    // second badge would mark one of them wrongly.
    EXPECT_EQ(tree.find("<span class=\"badge missing\">", badge + 1), std::string::npos)
        << "one gone file";
}

TEST(Gallery, SmallCopiesFitTheirBoxAndKeepTheAspect) {
    if (::access(kFFmpeg, X_OK) != 0) GTEST_SKIP() << kFFmpeg << " is missing";
    test::TemporaryDirectory folder;
    struct Case {
        int width, height, smallWidth, smallHeight;
    };
    // The smaller of the two ratios scales both sides. For 1080 x 1920 that is 180 / 1920, and
    // 1080 x 0.09375 = 101.25 gives 101. 1137 x 640 shows that the result is rounded and not cut
    // off: 319.78 gives 320. 200 x 100 already fits and is not enlarged.
    for (const Case& c : {Case{1920, 1080, 320, 180}, Case{1080, 1920, 101, 180},
                          Case{200, 100, 200, 100}, Case{1137, 640, 320, 180}}) {
        const Bytes small =
            GalleryWriter::smallCopy(picture(folder.path(), "red", c.width, c.height), 320, 180);
        ASSERT_FALSE(small.empty());
        // The size in the start-of-frame segment.
        std::size_t i = 2;
        int width = 0, height = 0;
        // Goes from segment to segment after the two bytes that open a JPEG. The bound keeps the
        // furthest byte read, i + 8, inside the data. If no frame segment turns up, both sizes
        // stay 0 and the checks fail.
        while (i + 9 < small.size() && small[i] == 0xFF) {
            const int marker = small[i + 1];
            // The baseline and the progressive frame segment; in both the height is stored before
            // the width, high byte first.
            if (marker == 0xC0 || marker == 0xC2) {
                height = small[i + 5] << 8 | small[i + 6];
                width = small[i + 7] << 8 | small[i + 8];
                break;
            }
            // The stored length counts its own two bytes but not the two of the marker: a segment
            // of length 16 at 2 is followed by the next at 20.
            i += 2 + (small[i + 2] << 8 | small[i + 3]);
        }
        EXPECT_EQ(width, c.smallWidth) << c.width << "x" << c.height;
        EXPECT_EQ(height, c.smallHeight) << c.width << "x" << c.height;
    }
    // Data that is no picture gives an empty result, which the caller has to check for.
    EXPECT_TRUE(GalleryWriter::smallCopy(Bytes{1, 2, 3}, 320, 180).empty());
}

}  // namespace
}  // namespace reelkeep

namespace reelkeep {
namespace {

TEST(Gallery, TheSearchBoxFindsByNameKeywordOrFieldAndTheCardsTellTheFacts) {
    if (::access(kChromium, X_OK) != 0) GTEST_SKIP() << kChromium << " is missing";
    test::TemporaryDirectory folder;
    ASSERT_FALSE(folder.path().empty());
    const fs::path file = folder.path() / "library.reelkeep";
    struct Made {
        std::string path;  // below the folder
        const char* keyword;
        const char* director;
        bool error;
    };
    // The folders matter as well as the names: two files are both called "take" and differ only in
    // theirs. No path contains "beach" or "Varda", so a search for those can match only through
    // the keyword or the field.
    const std::vector<Made> made = {{"holidays/Été à la plage.mp4", "beach", nullptr, false},
                                    {"films/Cléo de 5 à 7.mkv", nullptr, "Varda", false},
                                    {"2019/take.mp4", nullptr, nullptr, false},
                                    {"2020/take.mp4", "beach", nullptr, false},
                                    {"broken.avi", nullptr, nullptr, true}};
    // Filled in the order of made, not in the order of the page: ids[4] is broken.avi, which the
    // page lists first.
    std::vector<std::string> ids;
    {
        std::shared_ptr<Catalogue> catalogue;
        Catalogue::Options options;
        options.access = Catalogue::Access::Write;
        ASSERT_TRUE(Catalogue::open(file.string(), options, &catalogue));
        const auto library = catalogue->library();
        // Created once for the library; an element's value is then stored under the field's
        // identifier, not under the name "Director".
        const auto director = library->createFieldWithName(Value("Director"));
        for (const Made& m : made) {
            const fs::path video = folder.path() / m.path;
            fs::create_directories(video.parent_path());
            std::ofstream(video) << m.path;
            const auto element = MediaElement::initWithLibrary(library, video.string());
            (void)library->queueElements({element});
            auto delivered = MediaElement::initWithDictionary(element->dictionaryRepresentation());
            delivered->setAssets(Value::integer(m.error ? 0 : 7));
            delivered->setError(m.error);
            delivered->setDuration(Value::real(75));
            delivered->setPixelsWide(Value::integer(m.error ? 0 : 640));
            delivered->setPixelsHigh(Value::integer(m.error ? 0 : 360));
            // The file's size and date, as an importer records them, so that it is not changed.
            if (const auto attributes = platform::FileAttributes::ofItemAtPath(video.string())) {
                delivered->setSize(Value::unsignedInteger(attributes->size()));
                delivered->setModifiedDate(Value::date(attributes->modificationDate()));
            }
            library->dequeueElementWithUpdatedElement(*delivered);
            if (m.keyword)
                element->addKeywordWithIdentifier(
                    library->createKeywordWithName(Value(m.keyword))->identifier().stringValue());
            if (m.director)
                element->setValueForUndefinedKey(Value(m.director),
                                                 director->identifier().stringValue());
            ids.push_back(element->identifier().stringValue());
        }
        ASSERT_TRUE(catalogue->save());
    }
    std::shared_ptr<Catalogue> catalogue;
    ASSERT_TRUE(Catalogue::open(file.string(), {}, &catalogue));
    const fs::path out = folder.path() / "gallery";
    ASSERT_TRUE(GalleryWriter::write(*catalogue->library(), out.string()));
    const std::string page = "file://" + (out / "index.html").string();

    // Everything, in the order people read names; the two "take" told apart by their folders;
    // running time and resolution on each card; the unreadable file marked.
    const auto all = cards(dom(folder.path(), page));
    // Asserted first, because the checks below index the cards directly.
    ASSERT_EQ(all.size(), 5u);
    // Sorting by bytes would put the capital C of "Cléo" before "broken" and the accented É after
    // "take". Here the order is broken, Cléo, Été and then the two takes.
    EXPECT_EQ(all[0].first, ids[4]);
    EXPECT_NE(all[0].second.find("unreadable"), std::string::npos) << all[0].second;
    EXPECT_NE(all[1].second.find("Cléo de 5 à 7"), std::string::npos) << all[1].second;
    // The 75 seconds set above, shown as minutes and seconds.
    EXPECT_NE(all[1].second.find("1:15 · 640 × 360"), std::string::npos) << all[1].second;
    EXPECT_NE(all[3].second.find("take — 2019"), std::string::npos) << all[3].second;
    EXPECT_NE(all[4].second.find("take — 2020"), std::string::npos) << all[4].second;
    EXPECT_EQ(all[2].second.find("—"), std::string::npos) << "a name of its own needs no folder";

    struct Case {
        const char* typed;
        std::vector<std::string> found;
    };
    // Each text goes into the page's address, where %20 stands for a space: "cleo%205" is the two
    // words "cleo" and "5", both found in "Cléo de 5 à 7". Results are expected in the page's
    // order, by name.
    for (const Case& c : std::vector<Case>{
             {"beach", {ids[0], ids[3]}},  // keywords
             {"VARDA", {ids[1]}},          // a field's value, any letter case
             {"ete plage", {ids[0]}},      // accents aside, every word
             {"cleo%205", {ids[1]}},       // a number in the name
             {"nothing like it", {}},
         }) {
        std::vector<std::string> found;
        for (const auto& [identifier, text] :
             cards(dom(folder.path(), page + "?search=" + c.typed)))
            found.push_back(identifier);
        EXPECT_EQ(found, c.found) << c.typed;
    }

    // Sorted by running time, reversed: all equal, so by name, reversed.
    const auto reversed = cards(dom(folder.path(), page + "?sort=duration&reverse=1"));
    ASSERT_EQ(reversed.size(), 5u);
    // Reversing turns the order among equals around too, so the take from 2020, last before, now
    // comes first.
    EXPECT_EQ(reversed[0].first, ids[3]);

    // The detail panel links to the video file.
    const std::string opened = dom(folder.path(), page + "?open=" + ids[0]);
    // The name is percent-encoded byte by byte from its UTF-8, É becoming %C3%89 and a space %20.
    // The folder is compared as it stands, so its path must hold nothing that needs encoding.
    EXPECT_NE(opened.find("href=\"file://" + (folder.path() / "holidays").string() +
                          "/%C3%89t%C3%A9%20%C3%A0%20la%20plage.mp4\""),
              std::string::npos);
    // Here the query names the element by its identifier, where click takes a position. The class
    // shows that the panel was really opened by the script.
    EXPECT_NE(opened.find("class=\"shown\""), std::string::npos);
}

}  // namespace
}  // namespace reelkeep
