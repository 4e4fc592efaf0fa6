// Fuzz target: the host's catalogue file. The input is a whole file or the rows of a catalogue
// (CatalogueFuzzInput.h: record archives, dictionary names, identifiers, the library's identifier
// and batch, picture blobs, the holder row, the format version and application id), opened for
// reading, then for writing, as the commands open it. Properties:
//
//  - nothing faults, whatever the file holds;
//  - a file refused by either is byte for byte as it was, and a file that a reader refuses as
//    damaged, foreign or newer is refused by a writer too (or found held by another run);
//  - a file that a reader opens, a writer opens too (or finds held by another run, or meets
//    damage that only a writer reads), and what a writer opened can be used as a command uses
//    it (every playlist listed, a new file queued and delivered, an element requeued and
//    trashed, the trash emptied), saved, and opened again giving the same library and pictures;
//    or the save meets damage, is refused as such and writes nothing, so that the file opens
//    again as it was.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "Host/Catalogue/Catalogue.h"
#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Shared/classes/MediaElement.h"
#include "Shared/classes/MediaLibrary.h"
#include "Shared/classes/MediaPlaylist.h"
#include "tests/fuzz/CatalogueFuzzInput.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/fuzz/FuzzTarget.h"

using namespace reelkeep;
using platform::Bytes;
using platform::Value;
namespace fs = std::filesystem;

namespace {

// The folder every input is tried in (on a memory file system where there is one), with a
// video file beside it that the inputs' libraries queue, and the empty catalogue that the host
// makes, whose bytes each input of rows starts from. Made once; no input changes them.
struct Workspace {
    fs::path folder;
    fs::path catalogue;
    fs::path video;
    std::vector<char> emptyCatalogue;

    Workspace() {
        const char* base = fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(base) + "/reelkeep-fuzz-catalogue-XXXXXX";
        FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
        const fs::path root = pattern;
        folder = root / "catalogue";
        catalogue = folder / "library.reelkeep";
        video = root / "holiday.mp4";
        std::ofstream(video, std::ios::binary) << "not really a video";
        fs::create_directories(folder);
        {
            std::shared_ptr<Catalogue> made;
            Catalogue::Options options;
            options.access = Catalogue::Access::Write;
            FUZZ_CHECK(Catalogue::open(catalogue.string(), options, &made));
        }
        emptyCatalogue = contents(catalogue);
        FUZZ_CHECK(!emptyCatalogue.empty());
        clear();
    }
    ~Workspace() {
        std::error_code ignored;
        fs::remove_all(folder.parent_path(), ignored);
    }

    static std::vector<char> contents(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    void clear() const {
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(folder, ignored))
            fs::remove_all(entry.path(), ignored);
    }
    // The names in the folder besides the catalogue's own SQLite files.
    std::vector<std::string> strayFiles() const {
        std::vector<std::string> stray;
        std::error_code ignored;
        const std::string name = catalogue.filename().string();
        for (const auto& entry : fs::directory_iterator(folder, ignored)) {
            const std::string found = entry.path().filename().string();
            if (found != name && found != name + "-wal" && found != name + "-shm" &&
                found != name + "-journal")
                stray.push_back(found);
        }
        return stray;
    }
};

const Workspace& workspace() {
    static const Workspace instance;
    return instance;
}

void writeFile(const fs::path& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    FUZZ_CHECK(out.good());
}

std::string text(fuzz::FuzzInput& input) {
    const auto size = input.take<std::uint16_t>();
    const auto bytes = input.takeBytes(size);
    return {bytes.begin(), bytes.end()};
}

Bytes blob(fuzz::FuzzInput& input) {
    const auto size = input.take<std::uint16_t>();
    return input.takeBytes(size);
}

// Puts the rows of the input into the host's empty catalogue at path. Rows that SQLite refuses
// (a holder row's checks) are left out.
void writeRows(const fs::path& path, fuzz::FuzzInput& input) {
    const auto& empty = workspace().emptyCatalogue;
    writeFile(path, reinterpret_cast<const std::uint8_t*>(empty.data()), empty.size());
    sqlite3* database = nullptr;
    FUZZ_CHECK(sqlite3_open_v2(path.c_str(), &database, SQLITE_OPEN_READWRITE, nullptr) ==
               SQLITE_OK);
    auto run = [&](const std::string& sql, const std::vector<Value>& values) {
        sqlite3_stmt* statement = nullptr;
        FUZZ_CHECK(sqlite3_prepare_v2(database, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK);
        for (std::size_t i = 0; i < values.size(); ++i) {
            const int index = static_cast<int>(i) + 1;
            const Value& value = values[i];
            if (value.isString()) {
                const std::string& string = value.stringValue();
                sqlite3_bind_text(statement, index, string.data(), static_cast<int>(string.size()),
                                  SQLITE_TRANSIENT);
            } else if (value.kind() == Value::Kind::Data) {
                const Bytes& bytes = value.dataValue();
                sqlite3_bind_blob(statement, index, bytes.data(), static_cast<int>(bytes.size()),
                                  SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_int64(statement, index, value.longLongValue());
            }
        }
        (void)sqlite3_step(statement);
        sqlite3_finalize(statement);
    };
    FUZZ_CHECK(sqlite3_exec(database, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK);
    while (input.remaining() > 0) {
        const auto kind = static_cast<fuzz::CatalogueRow>(
            input.take<std::uint8_t>() % static_cast<std::uint8_t>(fuzz::CatalogueRow::Count));
        switch (kind) {
            case fuzz::CatalogueRow::Meta: {
                const std::string key = text(input);
                run("INSERT OR REPLACE INTO catalogue (key, value) VALUES (?, ?)",
                    {Value(key), Value(text(input))});
                break;
            }
            case fuzz::CatalogueRow::Record: {
                const std::string identifier = text(input);
                const std::string dictionaries = text(input);
                run("INSERT OR REPLACE INTO records (identifier, dictionaries, archive) VALUES "
                    "(?, ?, ?)",
                    {Value(identifier), Value(dictionaries), Value::data(blob(input))});
                break;
            }
            case fuzz::CatalogueRow::Picture: {
                const std::string pictureKind = text(input);
                const std::string identifier = text(input);
                run("INSERT OR REPLACE INTO pictures (kind, identifier, data) VALUES (?, ?, ?)",
                    {Value(pictureKind), Value(identifier), Value::data(blob(input))});
                break;
            }
            case fuzz::CatalogueRow::Holder: {
                const auto pid = input.take<std::int64_t>();
                const auto started = input.take<std::int64_t>();
                const std::string host = text(input);
                const std::string command = text(input);
                run("INSERT OR REPLACE INTO holder (id, pid, started, host, command, since) "
                    "VALUES (1, ?, ?, ?, ?, ?)",
                    {Value::integer(pid), Value::integer(started), Value(host), Value(command),
                     Value(text(input))});
                break;
            }
            case fuzz::CatalogueRow::UserVersion:
                run("PRAGMA user_version = " + std::to_string(input.take<std::int32_t>()), {});
                break;
            case fuzz::CatalogueRow::ApplicationID:
                run("PRAGMA application_id = " + std::to_string(input.take<std::int32_t>()), {});
                break;
            case fuzz::CatalogueRow::Count:
                break;
        }
    }
    FUZZ_CHECK(sqlite3_exec(database, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK);
    FUZZ_CHECK(sqlite3_close(database) == SQLITE_OK);
}

std::string hex(const Bytes& bytes) {
    static const char* const kDigits = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

std::string describe(const Value& value) {
    if (value.isAbsent()) return "-";
    if (value.kind() == Value::Kind::Data) return hex(value.dataValue());
    return value.isString() ? value.stringValue() : "?";
}

// The library as a text that two equal libraries share: its identifier and batch, each
// dictionary's records by identifier with their archives, and the pictures that the library
// answers for its elements and playlists.
std::string canonical(const Catalogue& catalogue) {
    const auto library = catalogue.library();
    FUZZ_CHECK(library != nullptr);
    std::string form = "identifier " + describe(library->identifier()) + "\nbatch " +
                       describe(library->batch()) + "\n";
    const std::pair<const char*, std::shared_ptr<platform::Dictionary>> dictionaries[] = {
        {"elements", library->elements()},
        {"trash", library->trash()},
        {"error", library->error()},
        {"queue", library->queue()},
        {"playlists", library->playlists()},
        {"userFields", library->userFields()},
        {"userKeywords", library->userKeywords()}};
    for (const auto& [name, dictionary] : dictionaries) {
        std::vector<std::string> lines;
        if (dictionary) {
            for (const auto& [identifier, object] : *dictionary) {
                std::string line = std::string(name) + " " + identifier + " " +
                                   hex(platform::KeyedArchiver::archivedDataWithRootObject(object));
                if (const auto element = object.objectAs<MediaElement>()) {
                    line += " thumbnail " + describe(element->thumbnailData());
                    line += " storyboard " + describe(element->storyboardData());
                } else if (const auto playlist = object.objectAs<MediaPlaylist>()) {
                    line += " icon " + describe(playlist->iconData());
                }
                lines.push_back(std::move(line));
            }
        }
        std::sort(lines.begin(), lines.end());
        for (const auto& line : lines) form += line + "\n";
    }
    return form;
}

// What the commands do with an open catalogue: list every playlist, import a new file, take in
// its delivery with pictures, requeue, trash and forget elements.
void useLibrary(const std::shared_ptr<MediaLibrary>& library, const fs::path& video) {
    if (const auto playlists = library->playlists()) {
        for (const auto& [identifier, object] : *playlists) {
            if (const auto playlist = object.objectAs<MediaPlaylist>()) {
                (void)playlist->count();
                for (const auto& element : playlist->elements()) (void)element->name();
            }
        }
    }
    (void)library->activeUserFields();
    (void)library->inactiveUserFields();
    const auto unprocessed = library->unprocessedElements();

    library->beginImport();
    const auto element = MediaElement::initWithLibrary(library, Value(video.string()));
    for (const auto& queued : library->queueElements({element})) {
        auto delivered = MediaElement::initWithDictionary(queued->dictionaryRepresentation());
        delivered->setAssets(Value::integer(MediaAssetAll));
        library->dequeueElementWithUpdatedElement(*delivered);
        queued->setThumbnailData(Value::data(Bytes{0xFF, 0xD8, 0xFF, 0xD9}));
        queued->setStoryboardData(Value::data(Bytes{}));
    }
    if (!unprocessed.empty()) (void)library->requeueElements({unprocessed.front()});
    const auto all = library->allElements();
    if (!all.empty()) library->trashElement(all.front());
    if (all.size() > 1) library->trashElement(all.back());
    if (const auto trash = library->trash(); trash && !trash->empty()) {
        if (const auto first = trash->begin()->second.objectAs<MediaElement>())
            library->restoreElement(first);
    }
    library->emptyTrash(MediaLibrary::TrashFiles::Keep);
}

Catalogue::Options options(Catalogue::Access access) {
    Catalogue::Options options;
    options.access = access;
    options.command = "fuzz";
    // A holder row of a live process is refused at once.
    options.patience = std::chrono::milliseconds(0);
    return options;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Workspace& space = workspace();
    space.clear();
    fuzz::FuzzInput input(std::span<const std::uint8_t>(data, size));
    if ((input.take<std::uint8_t>() & 1) == 0) {
        const auto file = input.rest();
        writeFile(space.catalogue, file.data(), file.size());
    } else {
        writeRows(space.catalogue, input);
    }
    const std::vector<char> before = Workspace::contents(space.catalogue);
    const std::string path = space.catalogue.string();

    std::shared_ptr<Catalogue> reader;
    const Status read = Catalogue::open(path, options(Catalogue::Access::Read), &reader);
    FUZZ_CHECK(read.isOk() == (reader != nullptr));
    FUZZ_CHECK(read.isOk() || !read.message().empty());
    const std::string first = reader ? canonical(*reader) : std::string();
    reader.reset();
    if (!read) std::fprintf(stderr, "refused for reading: %s\n", read.message().c_str());
    if (!read) FUZZ_CHECK(Workspace::contents(space.catalogue) == before);

    std::shared_ptr<Catalogue> writer;
    const Status write = Catalogue::open(path, options(Catalogue::Access::Write), &writer);
    FUZZ_CHECK(write.isOk() == (writer != nullptr));
    if (!write) std::fprintf(stderr, "refused for writing: %s\n", write.message().c_str());
    // Damage that only a writer meets (in the holder table) refuses a writer alone.
    if (read)
        FUZZ_CHECK(write.isOk() || write.code() == Status::Code::Busy ||
                   write.code() == Status::Code::BadCatalogue);
    // A writer may find the file held first (a holder on another machine counts as alive).
    if (read.code() == Status::Code::BadCatalogue)
        FUZZ_CHECK(write.code() == Status::Code::BadCatalogue ||
                   write.code() == Status::Code::Busy);
    if (!write) {
        FUZZ_CHECK(!write.message().empty());
        FUZZ_CHECK(Workspace::contents(space.catalogue) == before);
    } else {
        useLibrary(writer->library(), space.video);
        const Status saved = writer->save();
        if (!saved) std::fprintf(stderr, "save: %s\n", saved.message().c_str());
        // Damage where opening does not look (an index entry that disagrees with its row) is met
        // by the save, which then writes nothing.
        FUZZ_CHECK(saved || saved.code() == Status::Code::BadCatalogue);
        FUZZ_CHECK(saved ? !writer->isEdited() : writer->isEdited());
        const std::string written = saved ? canonical(*writer) : first;
        writer.reset();

        std::shared_ptr<Catalogue> again;
        const Status reopened = Catalogue::open(path, options(Catalogue::Access::Read), &again);
        if (!reopened) std::fprintf(stderr, "reopen: %s\n", reopened.message().c_str());
        FUZZ_CHECK(reopened);
        const std::string read = canonical(*again);
        if (read != written)
            std::fprintf(stderr, "saved:\n%s\nreopened:\n%s", written.c_str(), read.c_str());
        FUZZ_CHECK(read == written);
    }
    FUZZ_CHECK(space.strayFiles().empty());
    space.clear();
    return 0;
}
