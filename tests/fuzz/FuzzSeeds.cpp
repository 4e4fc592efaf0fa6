// fuzz_seeds: writes the binary seeds of the fuzz corpora with the project's own writers: property
// lists, keyed archives of the model records and of the suite's requests, bookmark data, whole
// events as the event target reads them, the pictures the image services encode, and the clock
// texts of the duration formatter. tests/fuzz/make-seeds runs it and adds what ffmpeg and
// ffprobe write.
//
// Usage: fuzz_seeds CORPUS-FOLDER  (writes CORPUS-FOLDER/<target>/<seed>, replacing seeds of the
// same name). Exit status 0 when every seed was written. On one machine every run writes the
// same bytes: identifiers and dates are fixed, and bookmarks are made of files that stay (the
// ffmpeg and ffprobe programs, "/usr/bin", "/").
#include <turbojpeg.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "ImporterFF/classes/BitmapContext.h"
#include "ImporterFF/classes/ImporterEvents.h"
#include "ImporterFF/classes/JPEGEncoder.h"
#include "Platform/Events/FourCharCode.h"
#include "Platform/Events/Identifiers.h"
#include "Platform/Foundation/Array.h"
#include "Platform/Foundation/BookmarkData.h"
#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/PropertyList.h"
#include "Platform/Foundation/Set.h"
#include "Reelkeep/classes/DurationFormatter.h"
#include "Shared/classes/MediaElement.h"
#include "Shared/classes/MediaLibrary.h"
#include "Shared/classes/MediaUserField.h"
#include "Shared/classes/MediaUserKeyword.h"

using namespace reelkeep;
using platform::Array;
using platform::Bytes;
using platform::Dictionary;
using platform::fourCharCode;
using platform::FourCharCode;
using platform::Value;
namespace fs = std::filesystem;

namespace {

// The process id that the event target addresses every input to.
constexpr std::int32_t kEventReceiver = 4242;
// Where the importers' tools are, as the host finds them.
constexpr const char* kFFmpeg = "/usr/bin/ffmpeg";
constexpr const char* kFFprobe = "/usr/bin/ffprobe";
// Record identifiers and a date, fixed so that the seeds do not change from run to run.
constexpr const char* kLibraryIdentifier = "6F1C2B3A-0D4E-4F5A-8B6C-7D8E9F0A1B2C";
constexpr const char* kBatchIdentifier = "0B1C2D3E-4F50-4617-8829-3A4B5C6D7E8F";
constexpr const char* kElementIdentifier = "C0FFEE00-1234-4567-89AB-CDEF01234567";
constexpr const char* kWaitingIdentifier = "D1A2B3C4-D5E6-4F70-8192-A3B4C5D6E7F8";
constexpr const char* kFieldIdentifier = "F1E1D000-0000-4000-8000-000000000001";
// fullElement puts this identifier in the element's keyword list and writeArchives gives it to the
// keyword it creates, so the two must stay the same for the seeds to refer to each other.
constexpr const char* kKeywordIdentifier = "4B3E0000-0000-4000-8000-000000000002";
constexpr double kDate = 450000000.0;  // 2015-04-05, in seconds since 2001

// Puts each seed at root/target/name and remembers whether one went wrong. A failure is printed
// and the run goes on, so one run reports the seeds that fail rather than stopping at the first;
// main turns failed() into the exit status.
class SeedWriter {
  public:
    explicit SeedWriter(fs::path root) : root_(std::move(root)) {}

    // Empty bytes count as a failure because the helpers here return them when they cannot make a
    // seed: turboJPEG after a compression error, bookmarkOf when there is no bookmark,
    // bookmarkWithIdentity when there is no dictionary. A file already at that path is left as it
    // was in that case, since the return comes before the file is opened.
    void write(const std::string& target, const std::string& name, const Bytes& bytes) {
        if (bytes.empty()) {
            std::fprintf(stderr, "%s/%s: nothing to write\n", target.c_str(), name.c_str());
            failed_ = true;
            return;
        }
        std::error_code error;
        // The error code keeps a failure from throwing and is not looked at itself: if the folder
        // is missing the stream does not open, and the test of the stream below reports the seed
        // by name. A folder that exists already is no error.
        fs::create_directories(root_ / target, error);
        std::ofstream file(root_ / target / name, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        if (!file) {
            std::fprintf(stderr, "%s/%s: cannot be written\n", target.c_str(), name.c_str());
            failed_ = true;
        }
    }
    // Goes through the overload for bytes, so an empty text is refused and reported too. The text
    // is written without a terminating zero or a line end.
    void write(const std::string& target, const std::string& name, const std::string& text) {
        write(target, name, Bytes(text.begin(), text.end()));
    }
    bool failed() const { return failed_; }

  private:
    fs::path root_;
    // Set on a failure and not cleared by a later success, so the order of the writes does not
    // matter to the exit status.
    bool failed_ = false;
};

Value integer(std::int64_t value) { return Value::integer(value); }

// Every scalar kind, each width of integer, and counts that need the long form.
Value scalars() {
    // 255, 65535 and 4294967295 are the largest unsigned values of one, two and four bytes, and
    // the next two sit at the signed and unsigned ends of eight. The date is 1970-01-01, counted
    // back from 2001. A binary property list has room for counts up to 14 beside the type; the 19
    // entries here and the 33 characters of the "ascii" text go past that and take the long form.
    return Value(Dictionary::make({
        {"zero", integer(0)},
        {"byte", integer(255)},
        {"short", integer(65535)},
        {"int", integer(4294967295)},
        {"long", integer(std::numeric_limits<std::int64_t>::max())},
        {"negative", integer(-1)},
        {"unsigned", Value::unsignedInteger(std::numeric_limits<std::uint64_t>::max())},
        {"single", Value::singleReal(29.97f)},
        {"double", Value::real(3.141592653589793)},
        {"nan", Value::real(std::nan(""))},
        {"infinity", Value::real(-std::numeric_limits<double>::infinity())},
        {"date", Value::date(-978307200.0)},
        {"true", Value::boolean(true)},
        {"false", Value::boolean(false)},
        {"ascii", Value("Holiday 2015 (director's cut).mov")},
        {"unicode", Value("Grüße aus Köln 🎬")},
        {"empty", Value("")},
        {"data", Value::data(Bytes{0, 1, 2, 0xFF, 0xFE, 0x7F, 0x80})},
        {"emptyData", Value::data(Bytes{})},
    }));
}

// Nested collections, a set, and one array referred to from two places.
Value collections() {
    // One array object is put in three slots: under "shared" and twice inside "again". Building it
    // anew for each slot would give equal arrays but no shared reference, which is what the seed
    // is for.
    auto shared = Array::make({integer(1), Value("two"), Value::real(3.0)});
    std::vector<Value> many;
    // The values run from 0 to 19000, so the list mixes integers that fit one byte with ones that
    // need two, and its 20 elements are again more than a short count holds.
    for (int i = 0; i < 20; ++i) many.push_back(integer(i * 1000));
    return Value(Dictionary::make({
        {"shared", Value(shared)},
        {"again", Value(Array::make({Value(shared), Value(shared)}))},
        {"set", Value(platform::Set::make({Value("a"), Value("b"), integer(3)}))},
        {"many", Value(Array::make(many))},
        {"nested",
         Value(Dictionary::make({{"inner", Value(Dictionary::make({{"x", integer(1)}}))}}))},
    }));
}

// Arrays nested depth deep around one string.
Value nested(int depth) {
    Value value("core");
    // Each turn wraps the value so far in a new array of one element: depth 0 gives the bare
    // string, depth 2 gives [["core"]]. The string lies one level below the innermost array, which
    // matters where a caller works out a depth limit.
    for (int i = 0; i < depth; ++i) value = Value(Array::make({value}));
    return value;
}

Bytes bookmarkOf(const std::string& path) {
    // No bookmark, for instance because path is not there, becomes empty bytes, which
    // SeedWriter::write reports when they are written as a seed themselves.
    return platform::BookmarkData::create(path).value_or(Bytes{});
}

// The bookmark data of path with the given identity, as if the file had been moved away.
Bytes bookmarkWithIdentity(const std::string& path, const Bytes& identityOf) {
    // Bookmark data is a binary property list of a dictionary that holds the path beside the
    // file's identity. Only "path" is replaced and the other entries are written back as read, so
    // the result names one place and identifies the file of another. Data without a dictionary
    // give empty bytes.
    const auto dictionary = platform::PropertyList::readBinary(identityOf).dictionaryValue();
    if (!dictionary) return {};
    dictionary->setValue(Value(path), "path");
    return platform::PropertyList::writeBinary(Value(dictionary));
}

// Gives the element a value for a wide range of its properties, with several kinds of value among
// them, so that its archive has much to read back. The same element then serves writeArchives and
// writeEvents.
std::shared_ptr<MediaElement> fullElement(const std::shared_ptr<MediaLibrary>& library,
                                          const Bytes& bookmark) {
    const auto element =
        MediaElement::initWithLibrary(library, Value("/media/films/Holiday 2015.mov"));
    // The identifier, bookmark and dates are set after the initializer, so they are the fixed
    // values whatever it chose. Leaving one to the initializer could make the seeds differ from
    // run to run.
    element->setIdentifier(Value(kElementIdentifier));
    element->setBookmark(Value::data(bookmark));
    element->setCreationDate(Value::date(kDate));
    element->setModifiedDate(Value::date(kDate));
    element->setImportedDate(Value::date(kDate + 60));
    element->setAssets(integer(MediaAssetAll));
    element->setTool(Value(platform::ffImporterIdentifier()));
    element->setSize(Value::unsignedInteger(1048576));
    element->setDuration(Value::singleReal(12.5f));
    element->setPixelsWide(integer(1920));
    element->setPixelsHigh(integer(1080));
    element->setFrameRate(Value::singleReal(29.97f));
    element->setVideoCodec(Value("H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10"));
    element->setAudioCodec(Value("AAC (Advanced Audio Coding)"));
    element->setPlayCount(integer(3));
    element->setRating(integer(4));
    element->setImageMetrics(Dictionary::make({
        {std::string(ImporterEvents::kThumbnailPosition), Value::singleReal(0.25f)},
        {std::string(ImporterEvents::kStoryboardRows), integer(3)},
        {std::string(ImporterEvents::kStoryboardColumns), integer(4)},
        {std::string(ImporterEvents::kStoryboardSize), integer(2)},
    }));
    // The element refers to the keyword by identifier alone. At this point the library has no such
    // keyword yet; writeArchives creates it later.
    element->addKeywordWithIdentifier(kKeywordIdentifier);
    element->setValueForUndefinedKey(Value("Orson Welles"), "Director");
    return element;
}

// One event as the event target reads it: the body's fields, then the payload.
Bytes event(FourCharCode eventID, const Bytes& payload, std::int32_t target = kEventReceiver) {
    // The fields below take 4+4+4+1+4+2+4+1+4+4 = 32 bytes, with the payload straight after them
    // and no count of its own. Their order and widths must match what the event target reads: a
    // field added or widened here shifts everything behind it.
    Bytes out;
    const auto put = [&](std::uint64_t value, int bytes) {
        // Lowest byte first, the order in which FuzzInput::take reads integers. The receiver 4242
        // is 0x1092, so put(4242, 4) appends 92 10 00 00. Bits above the given width are dropped.
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    put(ImporterEvents::kEventClass, 4);
    put(eventID, 4);
    put(fourCharCode("kpid"), 4);
    put(4, 1);
    put(static_cast<std::uint32_t>(target), 4);
    // In 16 bits -1 is 65535, written as FF FF.
    put(static_cast<std::uint16_t>(-1), 2);
    put(0, 4);
    put(1, 1);
    put(fourCharCode("PARA"), 4);
    put(fourCharCode("DICT"), 4);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Uses the same archiveRequest that the importer events use, so the payload has the form their
// reader expects. The dictionary is made immutable, unlike the ones made with the default
// elsewhere in these seeds.
Bytes archived(std::vector<Dictionary::Entry> entries) {
    return ImporterEvents::archiveRequest(
        Dictionary::make(std::move(entries), Dictionary::Mutability::Immutable));
}

// A small picture with some structure: a gradient with a bright square.
std::unique_ptr<BitmapContext> picture(int width, int height) {
    std::vector<std::uint8_t> pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Both bounds are exclusive and the divisions are whole. At 48 by 27, x must be above
            // 16 and below 24 and y above 6 and below 13, so the square covers columns 17 to 23
            // and rows 7 to 12.
            const bool square = x > width / 3 && x < width / 2 && y > height / 4 && y < height / 2;
            // Four bytes in the order of the ARGB layout named below: opaque alpha, red growing
            // with x, green growing with y, and blue that marks the square. Dividing by the full
            // width keeps red under 255: at width 48 the last column has 47 * 255 / 48 = 249.
            pixels.insert(pixels.end(), {0xFF, static_cast<std::uint8_t>(x * 255 / width),
                                         static_cast<std::uint8_t>(y * 255 / height),
                                         static_cast<std::uint8_t>(square ? 255 : 64)});
        }
    // The pixels are drawn into a bitmap context because that is what both JPEGEncoder::encode and
    // turboJPEG take. The rows are packed without padding, hence the stride of four bytes a pixel.
    auto canvas = BitmapContext::create(width, height);
    const auto image = Image::fromPixels(width, height, Image::PixelLayout::ARGB, pixels,
                                         static_cast<std::size_t>(width) * 4);
    canvas->drawImage(*image, Rect{0, 0, static_cast<double>(width), static_cast<double>(height)});
    return canvas;
}

// A JPEG of the canvas in a form our encoder does not write (progressive, grey, 4:4:4 with
// restart markers), through TurboJPEG directly.
Bytes turboJPEG(const BitmapContext& canvas, int subsampling, int flags, int restartRows = 0) {
    // Returns empty bytes if the compression fails, which SeedWriter::write then reports. The
    // quality is fixed at 75; subsampling and flags choose the form of the JPEG.
    tjhandle handle = tjInitCompress();
    // A null pointer with size 0 makes TurboJPEG allocate the output itself, so the buffer belongs
    // to the library and has to go back through tjFree, not free or delete.
    unsigned char* output = nullptr;
    unsigned long size = 0;
    if (restartRows > 0) {
        // TurboJPEG takes restart intervals from the environment only.
        setenv("TJ_RESTART", std::to_string(restartRows).c_str(), 1);
    }
    Bytes bytes;
    // Zero means success. The context's own bytesPerRow is passed as the pitch, since its rows may
    // be longer than four bytes a pixel. The result is copied into bytes before the library's
    // buffer is freed below.
    if (tjCompress2(handle, canvas.pixels().data(), canvas.width(),
                    static_cast<int>(canvas.bytesPerRow()), canvas.height(), TJPF_ARGB, &output,
                    &size, subsampling, 75, flags) == 0)
        bytes.assign(output, output + size);
    // Cleared whether or not the compression worked; otherwise the JPEGs made after this one would
    // get restart markers as well.
    unsetenv("TJ_RESTART");
    tjFree(output);
    tjDestroy(handle);
    return bytes;
}

void writePropertyLists(SeedWriter& seeds, const Bytes& bookmark) {
    using platform::PropertyList;
    seeds.write("property_list", "scalars.bplist", PropertyList::writeBinary(scalars()));
    seeds.write("property_list", "collections.bplist", PropertyList::writeBinary(collections()));
    // The depth comes from the constant of PropertyList itself, so the seed follows the limit when
    // that changes.
    seeds.write("property_list", "deepest.bplist",
                PropertyList::writeBinary(nested(PropertyList::kMaximumDepth)));
    // The bookmark goes in as it is, because bookmark data is already a binary property list.
    seeds.write("property_list", "bookmark.bplist", bookmark);
    // A property list whose root is a plain string rather than a collection.
    seeds.write("property_list", "string.bplist", PropertyList::writeBinary(Value("root")));
}

void writeArchives(SeedWriter& seeds, const std::shared_ptr<MediaLibrary>& library,
                   const std::shared_ptr<MediaElement>& element) {
    using platform::KeyedArchiver;
    seeds.write("keyed_archive", "element.archive",
                KeyedArchiver::archivedDataWithRootObject(Value(element)));
    // An element made without a library and with nothing set, the counterpart of the full one
    // above.
    seeds.write("keyed_archive", "blank-element.archive",
                KeyedArchiver::archivedDataWithRootObject(Value(MediaElement::make())));
    const auto field = library->createFieldWithName(Value("Director"));
    // The fixed identifier must be set before the field is archived: the one it got on creation
    // would go into the seed and could change with every run. The keyword below is handled the
    // same way.
    field->setIdentifier(Value(kFieldIdentifier));
    seeds.write("keyed_archive", "user-field.archive",
                KeyedArchiver::archivedDataWithRootObject(Value(field)));
    const auto keyword = library->createKeywordWithName(Value("Fahrrad 🚲"));
    keyword->setIdentifier(Value(kKeywordIdentifier));
    seeds.write("keyed_archive", "user-keyword.archive",
                KeyedArchiver::archivedDataWithRootObject(Value(keyword)));
    // Two elements sharing one metrics dictionary and one keyword list: each written once.
    const auto second = MediaElement::make();
    // The second element gets the very objects that the first one holds, not copies built from the
    // same values. Copies would be written twice and the seed would lose its point.
    second->setImageMetrics(element->imageMetrics());
    second->setUserKeywords(element->userKeywords());
    // The first element also stands in the array twice, at both ends, so a whole record is
    // repeated here and not only members inside records.
    seeds.write("keyed_archive", "shared-members.archive",
                KeyedArchiver::archivedDataWithRootObject(Value(Array::make(
                    {Value(element), Value(second), Value(element)}, Array::Mutability::Mutable))));
    // The dictionary, kMaximumDepth - 2 arrays and the string at the core add up to kMaximumDepth
    // levels. Wrapping this root in one more collection would need the 2 raised to 3.
    seeds.write("keyed_archive", "values.archive",
                KeyedArchiver::archivedDataWithRootObject(Value(Dictionary::make({
                    {"scalars", scalars()},
                    {"collections", collections()},
                    {"null", Value::null()},
                    {"deepest", nested(KeyedArchiver::kMaximumDepth - 2)},
                }))));
}

void writeEvents(SeedWriter& seeds, const std::shared_ptr<MediaElement>& element) {
    const std::string ours = platform::ffImporterIdentifier();
    // The asset request carries three elements in different states: this one with no assets yet,
    // the full one with MediaAssetAll and this importer's tool, and one whose tool is the other
    // importer.
    const auto waiting = MediaElement::make();
    waiting->setIdentifier(Value(kWaitingIdentifier));
    waiting->setTool(Value(""));
    waiting->setAssets(integer(0));
    const auto foreign = MediaElement::make();
    foreign->setTool(Value(platform::avImporterIdentifier()));
    // These differ from the metrics inside the full element (0.5 against 0.25, 2 by 3 against 3 by
    // 4, size 1 against 2), so the request's metrics can be told from the element's own.
    const auto metrics = Dictionary::make({
        {std::string(ImporterEvents::kThumbnailPosition), Value::singleReal(0.5f)},
        {std::string(ImporterEvents::kStoryboardRows), integer(2)},
        {std::string(ImporterEvents::kStoryboardColumns), integer(3)},
        {std::string(ImporterEvents::kStoryboardSize), integer(1)},
    });
    const Bytes request = archived({
        {std::string(ImporterEvents::kMediaElementObjects),
         Value(Array::make({Value(waiting), Value(element), Value(foreign)}))},
        {std::string(ImporterEvents::kMediaElementImageMetrics), Value(metrics)},
        {std::string(ImporterEvents::kMediaElementFFmpegBookmark),
         Value::data(bookmarkOf(kFFmpeg))},
        {std::string(ImporterEvents::kMediaElementFFprobeBookmark),
         Value::data(bookmarkOf(kFFprobe))},
    });
    seeds.write("apple_event", "request-assets.event",
                event(ImporterEvents::kRequestAssets, request));
    // The same payload addressed to process 4243 instead of 4242, so the two seeds differ in the
    // receiver field alone.
    seeds.write("apple_event", "request-assets-elsewhere.event",
                event(ImporterEvents::kRequestAssets, request, kEventReceiver + 1));
    seeds.write("apple_event", "request-cancel.event",
                event(ImporterEvents::kRequestCancel,
                      archived({{std::string(ImporterEvents::kMediaLibraryIdentifier),
                                 Value(kLibraryIdentifier)}})));
    seeds.write(
        "apple_event", "request-max-ops.event",
        event(ImporterEvents::kRequestMaxOps,
              archived({{std::string(ImporterEvents::kImporterMaximumOperations), integer(4)}})));
    seeds.write("apple_event", "importer-ready.event",
                event(ImporterEvents::kImporterReady,
                      archived({{std::string(ImporterEvents::kImporterSignature), Value(ours)}})));
    seeds.write("apple_event", "deliver-assets.event",
                event(ImporterEvents::kDeliverAssets,
                      archived({
                          {std::string(ImporterEvents::kImporterSignature), Value(ours)},
                          {std::string(ImporterEvents::kMediaElementObject), Value(element)},
                          {std::string(ImporterEvents::kMediaElementThumbnailData),
                           Value::data(Bytes{0xFF, 0xD8, 0xFF, 0xD9})},
                      })));
}

// Bookmarks of a program and of "/" where they are; of a folder that was moved (the stored path
// is gone, the identity is that of /usr/bin: found one level up); of a file that is nowhere (a
// search to the end of its budget); and of a file on a device that does not exist.
void writeBookmarks(SeedWriter& seeds) {
    seeds.write("bookmark_data", "tool.bookmark", bookmarkOf(kFFmpeg));
    seeds.write("bookmark_data", "root.bookmark", bookmarkOf("/"));
    seeds.write("bookmark_data", "moved.bookmark",
                bookmarkWithIdentity("/usr/bin/reelkeep-gone/bin", bookmarkOf("/usr/bin")));
    // Starting from the bookmark of "/" keeps its remaining entries, the device among them, as
    // they are on this machine. Only the path and the inode are replaced, so a search has a real
    // device to look through.
    const auto nowhere = platform::PropertyList::readBinary(bookmarkOf("/")).dictionaryValue();
    nowhere->setValue(Value("/media/films/Holiday 2015.mov"), "path");
    nowhere->setValue(Value::unsignedInteger(0xFFFFFFFF), "inode");
    seeds.write("bookmark_data", "nowhere.bookmark",
                platform::PropertyList::writeBinary(Value(nowhere)));
    // Built by hand and not from a created bookmark, so that it holds these three entries and
    // nothing else.
    const auto unborn = Dictionary::make({{"path", Value("/media/films/Holiday 2015.mov")},
                                          {"device", Value::unsignedInteger(1)},
                                          {"inode", Value::unsignedInteger(2)}});
    seeds.write("bookmark_data", "without-birth.bookmark",
                platform::PropertyList::writeBinary(Value(unborn)));
}

void writePictures(SeedWriter& seeds) {
    const auto small = picture(48, 27);
    JPEGEncoder encoder;
    // The encoder's default quality here and its quality 1.0 in the next seed; the seeds after
    // them come from TurboJPEG directly.
    seeds.write("jpeg", "encoder.jpg", encoder.encode(*small));
    seeds.write("jpeg", "encoder-best.jpg", encoder.encode(*small, 1.0));
    seeds.write("jpeg", "progressive.jpg", turboJPEG(*small, TJSAMP_420, TJFLAG_PROGRESSIVE));
    seeds.write("jpeg", "grey.jpg", turboJPEG(*small, TJSAMP_GRAY, 0));
    seeds.write("jpeg", "restart-444.jpg", turboJPEG(*small, TJSAMP_444, 0, 1));
    // Neither side is a multiple of the block size. In 4:2:2 a coded unit is 16 by 8 pixels, so 9
    // by 31 is padded to 16 by 32, and the halved colour planes are 5 pixels wide, 9 / 2 rounded
    // up.
    const auto tall = picture(9, 31);
    seeds.write("jpeg", "odd-size-422.jpg", turboJPEG(*tall, TJSAMP_422, 0));
}

void writeDurations(SeedWriter& seeds) {
    const DurationFormatter formatter;
    // These reach seconds, minutes, hours and days in turn: 3723 is 1 hour, 2 minutes, 3 seconds
    // and 90061 is one of each unit. 16777215 is 2^24 - 1, the last value for which the duration
    // target checks that the text parses back. The optional is used untested, relying on the
    // formatter to give text for any number, which that target checks as well.
    for (const float seconds : {5.0f, 62.0f, 3723.0f, 90061.0f, 16777215.0f})
        seeds.write("duration_formatter", "clock-" + std::to_string(static_cast<int>(seconds)),
                    *formatter.stringForObjectValue(Value::singleReal(seconds)));
    // Texts a user types, as the formatter's header describes them.
    const std::pair<const char*, const char*> typed[] = {
        {"typed-spaces", "  1: 2 :03"},       {"typed-negative", "-7"},
        {"typed-five-parts", "9:1:2:3:4"},    {"typed-colons", "::"},
        {"typed-overflow", "99999999999:59"}, {"typed-letters", "+12abc:x"},
    };
    for (const auto& [name, text] : typed)
        seeds.write("duration_formatter", name, std::string(text));
    // The numbers at the ends of the range, as the target reads its first four bytes.
    const std::pair<const char*, float> numbers[] = {
        {"number-infinity", std::numeric_limits<float>::infinity()},
        {"number-largest", std::numeric_limits<float>::max()},
        {"number-lowest", std::numeric_limits<float>::lowest()},
        {"number-nan", std::numeric_limits<float>::quiet_NaN()},
    };
    for (const auto& [name, number] : numbers) {
        Bytes bytes(sizeof number);
        // The bytes are copied in the machine's own order, just as the duration target copies them
        // back into a number. The target also parses the same four bytes as typed text.
        std::memcpy(bytes.data(), &number, sizeof number);
        seeds.write("duration_formatter", name, bytes);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds CORPUS-FOLDER\n");
        return 2;
    }
    SeedWriter seeds(argv[1]);
    writeBookmarks(seeds);
    const auto library = MediaLibrary::make();
    // The identifier and the batch are fixed before an element is made from the library, so that
    // nothing made from it can pick up earlier values.
    library->setIdentifier(Value(kLibraryIdentifier));
    library->setBatch(Value(kBatchIdentifier));
    // The path is the one fullElement gives its element, while the identity is that of the ffmpeg
    // program: the element looks like one whose file has been moved.
    const Bytes moved = bookmarkWithIdentity("/media/films/Holiday 2015.mov", bookmarkOf(kFFmpeg));
    const auto element = fullElement(library, moved);
    writePropertyLists(seeds, moved);
    // One library and one element pass through these calls, and writeArchives adds a field and a
    // keyword to the library. A writer that changed the element would change the seeds of the
    // writers after it.
    writeArchives(seeds, library, element);
    writeEvents(seeds, element);
    writePictures(seeds);
    writeDurations(seeds);
    return seeds.failed() ? 1 : 0;
}
