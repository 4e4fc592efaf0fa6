// fuzz_catalogue_seeds: writes the seeds of the catalogue fuzz target: a catalogue as the host
// saves it (elements read, waiting, read and waiting again, trashed and unreadable; a field, a
// keyword, a smart playlist; thumbnails, storyboards and an icon), as rows and as the whole file;
// the same rows held by a run on another machine, and of a newer format; a catalogue never saved.
//
// Usage: fuzz_catalogue_seeds CORPUS-FOLDER  (writes CORPUS-FOLDER/catalogue/<seed>). Exit status
// 0 when every seed was written. Every run writes the same rows: the random identifiers are
// replaced by fixed ones in the order they first appear, the dates are fixed, and the bookmarks
// are of files that stay (programs in /usr/bin).
#include <sqlite3.h>
#include <stdlib.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "Host/Catalogue/Catalogue.h"
#include "Platform/Foundation/Predicate.h"
#include "Shared/classes/MediaElement.h"
#include "Shared/classes/MediaLibrary.h"
#include "Shared/classes/MediaPlaylist.h"
#include "Shared/classes/MediaUserField.h"
#include "Shared/classes/MediaUserKeyword.h"
#include "tests/fuzz/CatalogueFuzzInput.h"

using namespace reelkeep;
using fuzz::CatalogueFuzzInput;
using fuzz::CatalogueRow;
using platform::Bytes;
using platform::Value;
namespace fs = std::filesystem;

namespace {

constexpr double kDate = 450000000.0;  // 2015-04-05, in seconds since 2001

struct Row {
    CatalogueRow kind;
    std::vector<Bytes> fields;
};

std::vector<char> contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The rows of the file's three tables of data, in the order the host reads them.
std::vector<Row> dump(const fs::path& file) {
    std::vector<Row> rows;
    sqlite3* database = nullptr;
    if (sqlite3_open_v2(file.c_str(), &database, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        return rows;
    const std::pair<CatalogueRow, const char*> tables[] = {
        {CatalogueRow::Meta, "SELECT key, value FROM catalogue ORDER BY rowid"},
        {CatalogueRow::Record,
         "SELECT identifier, dictionaries, archive FROM records ORDER BY rowid"},
        {CatalogueRow::Picture, "SELECT kind, identifier, data FROM pictures ORDER BY rowid"}};
    for (const auto& [kind, sql] : tables) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(database, sql, -1, &statement, nullptr) != SQLITE_OK) continue;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            Row row{kind, {}};
            for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                const auto* data =
                    static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
                row.fields.emplace_back(data, data + sqlite3_column_bytes(statement, column));
            }
            rows.push_back(std::move(row));
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(database);
    return rows;
}

bool isUUIDAt(const Bytes& bytes, std::size_t at) {
    static const char kShape[] = "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX";
    if (at + 36 > bytes.size()) return false;
    for (std::size_t i = 0; i < 36; ++i) {
        const char c = static_cast<char>(bytes[at + i]);
        if (kShape[i] == '-' ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

// Every UUID text in the rows replaced by a fixed one of the same length, the same UUID by the
// same fixed one, numbered in the order of first appearance.
void fixIdentifiers(std::vector<Row>& rows) {
    std::map<std::string, std::string> fixed;
    for (Row& row : rows) {
        for (Bytes& field : row.fields) {
            for (std::size_t at = 0; at + 36 <= field.size(); ++at) {
                if (!isUUIDAt(field, at)) continue;
                const std::string found(field.begin() + static_cast<std::ptrdiff_t>(at),
                                        field.begin() + static_cast<std::ptrdiff_t>(at + 36));
                auto [entry, isNew] = fixed.emplace(found, std::string());
                if (isNew) {
                    char text[40];
                    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012zX",
                                  fixed.size());
                    entry->second = text;
                }
                std::memcpy(field.data() + at, entry->second.data(), 36);
                at += 35;
            }
        }
    }
}

CatalogueFuzzInput input(const std::vector<Row>& rows) {
    CatalogueFuzzInput input;
    for (const Row& row : rows) {
        input.row(row.kind);
        for (const Bytes& field : row.fields) input.field(field);
    }
    return input;
}

// The whole file that the rows make in the host's empty catalogue at empty.
Bytes fileOf(const fs::path& empty, const fs::path& file, const std::vector<Row>& rows) {
    fs::copy_file(empty, file, fs::copy_options::overwrite_existing);
    sqlite3* database = nullptr;
    if (sqlite3_open_v2(file.c_str(), &database, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        return {};
    sqlite3_exec(database, "BEGIN", nullptr, nullptr, nullptr);
    for (const Row& row : rows) {
        const char* sql = row.kind == CatalogueRow::Meta
                              ? "INSERT INTO catalogue (key, value) VALUES (?, ?)"
                          : row.kind == CatalogueRow::Record
                              ? "INSERT INTO records (identifier, dictionaries, archive) "
                                "VALUES (?, ?, ?)"
                              : "INSERT INTO pictures (kind, identifier, data) VALUES (?, ?, ?)";
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(database, sql, -1, &statement, nullptr);
        for (std::size_t i = 0; i < row.fields.size(); ++i) {
            const Bytes& field = row.fields[i];
            const int index = static_cast<int>(i) + 1;
            const bool isBlob = row.kind != CatalogueRow::Meta && i == 2;
            if (isBlob) {
                sqlite3_bind_blob(statement, index, field.data(), static_cast<int>(field.size()),
                                  SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_text(statement, index, reinterpret_cast<const char*>(field.data()),
                                  static_cast<int>(field.size()), SQLITE_TRANSIENT);
            }
        }
        sqlite3_step(statement);
        sqlite3_finalize(statement);
    }
    sqlite3_exec(database, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(database);
    const auto bytes = contents(file);
    return Bytes(bytes.begin(), bytes.end());
}

// A catalogue as the host saves it after an import or two and some work of a user's.
bool saveLibrary(const fs::path& file) {
    Catalogue::Options options;
    options.access = Catalogue::Access::Write;
    std::shared_ptr<Catalogue> catalogue;
    if (!Catalogue::open(file.string(), options, &catalogue)) return false;
    const auto library = catalogue->library();
    std::vector<std::shared_ptr<MediaElement>> elements;
    for (const char* path :
         {"/usr/bin/ffmpeg", "/usr/bin/ffprobe", "/usr/bin/env", "/bin/sh", "/usr/bin/test"}) {
        const auto element = MediaElement::initWithLibrary(library, Value(path));
        element->setCreationDate(Value::date(kDate));
        element->setModifiedDate(Value::date(kDate));
        element->setImportedDate(Value::date(kDate + 60));
        elements.push_back(element);
    }
    (void)library->queueElements(elements);
    for (std::size_t i = 0; i < 4; ++i) {
        auto delivered = MediaElement::initWithDictionary(elements[i]->dictionaryRepresentation());
        delivered->setAssets(Value::integer(MediaAssetAll));
        delivered->setTool(Value("org.reelkeep.Reelkeep.importer.av"));
        delivered->setDuration(Value::singleReal(12.5f));
        delivered->setPixelsWide(Value::integer(1920));
        delivered->setPixelsHigh(Value::integer(1080));
        delivered->setError(i == 3);
        library->dequeueElementWithUpdatedElement(*delivered);
        elements[i]->setThumbnailData(Value::data(Bytes{0xFF, 0xD8, 0xFF, 0xD9}));
        elements[i]->setStoryboardData(Value::data(Bytes{0xFF, 0xD8, 0xFF, 0xD9, 0x00}));
    }
    (void)library->requeueElements({elements[0]});  // read and waiting
    library->trashElement(elements[1]);
    const auto field = library->createFieldWithName(Value("Director"));
    elements[2]->setValueForUndefinedKey(Value("Varda"), field->identifier().stringValue());
    const auto keyword = library->createKeywordWithName(Value("beach"));
    elements[2]->addKeywordWithIdentifier(keyword->identifier().stringValue());
    const auto playlist =
        library->createPlaylistWithName(Value("Varda's"),
                                        platform::Predicate::predicateWithFormat(
                                            field->identifier().stringValue() + " == 'Varda'", {}),
                                        {});
    playlist->setIconData(Value::data(Bytes{0x89, 'P', 'N', 'G'}));
    (void)library->createPlaylistWithName(Value("Beach"), nullptr, {elements[2]});
    return static_cast<bool>(catalogue->save());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_catalogue_seeds CORPUS-FOLDER\n");
        return 2;
    }
    const fs::path corpus = fs::path(argv[1]) / "catalogue";
    std::string pattern = (fs::temp_directory_path() / "reelkeep-catalogue-seeds-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    const fs::path work = pattern;
    bool failed = false;
    auto write = [&](const std::string& name, const Bytes& bytes) {
        std::error_code error;
        fs::create_directories(corpus, error);
        std::ofstream out(corpus / name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        if (!out || bytes.empty()) {
            std::fprintf(stderr, "catalogue/%s: cannot be written\n", name.c_str());
            failed = true;
        }
    };

    // The empty catalogue that the host makes, and a saved one.
    const fs::path empty = work / "empty.reelkeep";
    {
        Catalogue::Options options;
        options.access = Catalogue::Access::Write;
        std::shared_ptr<Catalogue> made;
        failed |= !Catalogue::open(empty.string(), options, &made);
    }
    const fs::path saved = work / "saved.reelkeep";
    failed |= !saveLibrary(saved);
    std::vector<Row> rows = dump(saved);
    fixIdentifiers(rows);
    failed |= rows.size() < 10;

    write("library.rows", input(rows).bytes());
    write("library.reelkeep", CatalogueFuzzInput::wholeFile(fileOf(empty, work / "file", rows)));
    write("never-saved.rows", CatalogueFuzzInput().bytes());
    // A run on another machine holds it (the writer is refused as busy).
    write("holder-on-another-host.rows", input(rows)
                                             .row(CatalogueRow::Holder)
                                             .integer<std::int64_t>(4194305)
                                             .integer<std::int64_t>(12345)
                                             .field(std::string("localhost"))
                                             .field(std::string("reelkeep import /videos"))
                                             .field(std::string("2026-12-18 23:00:00"))
                                             .bytes());
    write("newer-format.rows", input(rows)
                                   .row(CatalogueRow::UserVersion)
                                   .integer<std::int32_t>(Catalogue::kFormatVersion + 1)
                                   .bytes());

    std::error_code ignored;
    fs::remove_all(work, ignored);
    return failed ? 1 : 0;
}
