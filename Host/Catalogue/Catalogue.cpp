#include "Host/Catalogue/Catalogue.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/KeyedUnarchiver.h"
#include "Platform/Foundation/ProcessInfo.h"
#include "Platform/Foundation/Set.h"
#include "Shared/classes/MediaElement.h"
#include "Shared/classes/MediaLibrary.h"
#include "Shared/classes/MediaPlaylist.h"
#include "Shared/classes/MediaUserField.h"
#include "Shared/classes/MediaUserKeyword.h"

namespace reelkeep {

using platform::Bytes;
using platform::Dictionary;
using platform::Value;

namespace {

// An open decodes and a save archives the records on up to this many threads, each taking at
// least kRecordsPerThread records (fewer are not worth a thread).
constexpr std::size_t kMostArchivingThreads = 8;
constexpr std::size_t kRecordsPerThread = 500;

// A new catalogue file is the user's alone (SQLite gives its -wal and -shm files the same).
constexpr mode_t kFileMode = 0600;

// How often a waiting writer looks at the holder row again.
constexpr std::chrono::milliseconds kClaimPoll{50};

constexpr const char* kSchema = R"sql(
CREATE TABLE catalogue (
  key TEXT PRIMARY KEY NOT NULL,
  value TEXT NOT NULL
);
CREATE TABLE records (
  identifier TEXT PRIMARY KEY NOT NULL,
  dictionaries TEXT NOT NULL,
  archive BLOB NOT NULL
);
CREATE TABLE pictures (
  kind TEXT NOT NULL,
  identifier TEXT NOT NULL,
  data BLOB NOT NULL,
  PRIMARY KEY (kind, identifier)
);
CREATE TABLE holder (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  pid INTEGER NOT NULL,
  started INTEGER NOT NULL,
  host TEXT NOT NULL,
  command TEXT NOT NULL,
  since TEXT NOT NULL
);
)sql";

// How a catalogue of an older format becomes one of this program's, step by step: each step
// makes format `format` out of the one before it, and a file of format F is upgraded by the
// steps after F, in order, in one transaction. A new file is kSchema followed by every step.
// To change what the file holds, append a step and raise Catalogue::kFormatVersion to it.
struct FormatStep {
    int format;
    const char* sql;
};
constexpr FormatStep kFormatSteps[] = {
    // Why a file could not be read, as the tools said it, by element identifier.
    {2, R"sql(
CREATE TABLE reasons (
  identifier TEXT PRIMARY KEY NOT NULL,
  reason TEXT NOT NULL
);
)sql"},
    // What finding duplicates compares, by element identifier: VideoFingerprint's stored form.
    {3, R"sql(
CREATE TABLE fingerprints (
  identifier TEXT PRIMARY KEY NOT NULL,
  data BLOB NOT NULL
);
)sql"},
    // The playlists' element references, each playlist's in their order, so that a save writes
    // the references that changed, not the playlist's archive of all of them (5.9 MB for the
    // "All Videos" of 100,000 elements). The playlists' archives then hold an empty set.
    {4, R"sql(
CREATE TABLE members (
  playlist TEXT NOT NULL,
  position INTEGER NOT NULL,
  element TEXT NOT NULL,
  PRIMARY KEY (playlist, position)
) WITHOUT ROWID;
)sql"},
    // The pictures that hold bytes, told by an index of their own: a listing asks it of every
    // element, and the pictures table has a page for each picture.
    {5, R"sql(
CREATE INDEX IF NOT EXISTS pictures_filled ON pictures (kind, identifier) WHERE length(data) > 0;
)sql"},
};
static_assert(kFormatSteps[std::size(kFormatSteps) - 1].format == Catalogue::kFormatVersion,
              "the last step makes the format this program writes");

struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

// One prepared statement; its result code is kept by the last call.
class Statement {
  public:
    Statement(sqlite3* database, std::string_view sql) {
        sqlite3_stmt* raw = nullptr;
        code_ =
            sqlite3_prepare_v2(database, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
        statement_.reset(raw);
    }
    bool prepared() const { return statement_ != nullptr; }
    int code() const { return code_; }

    Statement& bind(int index, std::string_view text) {
        if (prepared())
            sqlite3_bind_text(statement_.get(), index, text.data(), static_cast<int>(text.size()),
                              SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bind(int index, const Bytes& bytes) {
        // An empty blob is still a blob: bound from a null pointer it would be NULL.
        if (prepared() && bytes.empty()) sqlite3_bind_zeroblob(statement_.get(), index, 0);
        if (prepared() && !bytes.empty())
            sqlite3_bind_blob64(statement_.get(), index, bytes.data(), bytes.size(),
                                SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bind(int index, std::int64_t number) {
        if (prepared()) sqlite3_bind_int64(statement_.get(), index, number);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() {
        if (!prepared()) return code_;
        code_ = sqlite3_step(statement_.get());
        return code_;
    }
    void reset() {
        if (prepared()) {
            sqlite3_reset(statement_.get());
            sqlite3_clear_bindings(statement_.get());
        }
    }
    std::string text(int column) const {
        const auto* bytes = sqlite3_column_text(statement_.get(), column);
        const int size = sqlite3_column_bytes(statement_.get(), column);
        return bytes ? std::string(reinterpret_cast<const char*>(bytes), size) : std::string();
    }
    Bytes blob(int column) const {
        const auto* bytes =
            static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_.get(), column));
        const int size = sqlite3_column_bytes(statement_.get(), column);
        return bytes ? Bytes(bytes, bytes + size) : Bytes();
    }
    std::int64_t integer(int column) const {
        return sqlite3_column_int64(statement_.get(), column);
    }
    sqlite3_stmt* get() const { return statement_.get(); }
    // The text of a column without a copy, valid until the next step.
    std::string_view view(int column) const {
        const auto* bytes = sqlite3_column_text(statement_.get(), column);
        const int size = sqlite3_column_bytes(statement_.get(), column);
        return bytes ? std::string_view(reinterpret_cast<const char*>(bytes), size)
                     : std::string_view();
    }
    int type(int column) const { return sqlite3_column_type(statement_.get(), column); }

  private:
    std::unique_ptr<sqlite3_stmt, StatementFinalizer> statement_;
    int code_ = SQLITE_OK;
};

// Damage, or a schema that is not ours: our statements meet every constraint of our own.
bool isDamage(int code) {
    const int primary = code & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || primary == SQLITE_CONSTRAINT ||
           primary == SQLITE_MISMATCH;
}

// Why a write to the catalogue at path found no room, when that is why code came: the disk is
// full, a quota or a file size limit is reached. Empty otherwise. SQLite reports a full disk as
// SQLITE_FULL, and a write refused for its size (EFBIG) as a plain write error.
std::string noRoomReason(sqlite3* database, int code, const std::string& path) {
    const int system = database ? sqlite3_system_errno(database) : 0;
    if ((code & 0xFF) == SQLITE_FULL || system == ENOSPC || system == EDQUOT)
        return "the disk is full";
    if (system == EFBIG) return "the file may grow no larger (a file size limit)";
    if (code != SQLITE_IOERR_WRITE) return {};
    struct rlimit limit {};
    struct stat info {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        ::stat(path.c_str(), &info) == 0 &&
        static_cast<rlim_t>(info.st_size) + (1 << 20) >= limit.rlim_cur)
        return "the disk is full for it: the file may grow no larger than " +
               std::to_string(limit.rlim_cur) + " bytes (a file size limit)";
    struct statvfs space {};
    const std::string folder = std::filesystem::path(path).parent_path().string();
    if (::statvfs(folder.empty() ? "." : folder.c_str(), &space) == 0 &&
        static_cast<unsigned long long>(space.f_bavail) * space.f_frsize < (1u << 20))
        return "the disk is full";
    return {};
}

// The status for an SQLite failure while doing what.
Status sqliteStatus(sqlite3* database, int code, const std::string& path, const std::string& what) {
    const std::string reason = database ? sqlite3_errmsg(database) : sqlite3_errstr(code);
    if (isDamage(code))
        return Status::badCatalogue(path + " is not a Reelkeep catalogue, or it is damaged (" +
                                    reason + "); it was left as it is");
    // A write that found no room: say so plainly, whatever SQLite calls it.
    if (const std::string room = noRoomReason(database, code, path); !room.empty())
        return Status::failed("cannot " + what + " " + path + ": " + room);
    if ((code & 0xFF) == SQLITE_BUSY || (code & 0xFF) == SQLITE_LOCKED)
        return Status::busy("cannot " + what + " " + path + ": another run is writing it (" +
                            reason + ")");
    // A reader needs the shared-memory file beside the catalogue, which only a writable
    // folder lets it make.
    const std::string folder = std::filesystem::path(path).parent_path().string();
    if ((code & 0xFF) == SQLITE_READONLY && what == "read" &&
        ::access(folder.empty() ? "." : folder.c_str(), W_OK) != 0)
        return Status::failed("cannot read " + path + ": its folder is read-only to this user, " +
                              "and reading a catalogue needs a file beside it (" + path +
                              "-shm) that only a run with write access can make (" + reason + ")");
    // The system's reason behind SQLite's own.
    const int error = database ? sqlite3_system_errno(database) : 0;
    const bool systemFailure = (code & 0xFF) == SQLITE_IOERR || (code & 0xFF) == SQLITE_CANTOPEN;
    return Status::failed("cannot " + what + " " + path + ": " + reason +
                          (systemFailure && error != 0
                               ? " (" + std::string(std::strerror(error)) + ")"
                               : std::string()));
}

int execute(sqlite3* database, const char* sql) {
    return sqlite3_exec(database, sql, nullptr, nullptr, nullptr);
}

// Runs the steps that take a file of format `from` to this program's format, and records it.
int upgrade(sqlite3* database, std::int64_t from) {
    int code = SQLITE_OK;
    for (const FormatStep& step : kFormatSteps)
        if (step.format > from && code == SQLITE_OK) code = execute(database, step.sql);
    if (code != SQLITE_OK) return code;
    const std::string version =
        "PRAGMA user_version = " + std::to_string(Catalogue::kFormatVersion);
    return execute(database, version.c_str());
}

// Whether the file's tables are those that a catalogue of format `version` holds, word for word
// (SQLite keeps the text that made each): those that kSchema and the steps up to that format
// make in an empty database, and none that a later step makes (its upgrade would meet it).
bool hasOurTables(sqlite3* database, std::int64_t version) {
    auto tables = [](sqlite3* of, const std::string& names) {
        Statement query(of,
                        "SELECT name, sql FROM sqlite_master WHERE type = 'table' AND "
                        "name NOT LIKE 'sqlite_%' AND (?1 = '' OR instr(?1, ' ' || name || "
                        "' ') > 0) ORDER BY name");
        query.bind(1, names);
        std::vector<std::pair<std::string, std::string>> found;
        while (query.step() == SQLITE_ROW) found.emplace_back(query.text(0), query.text(1));
        if (query.code() != SQLITE_DONE) found.clear();
        return found;
    };
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE, nullptr);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> model(raw, sqlite3_close_v2);
    if (opened != SQLITE_OK || execute(raw, kSchema) != SQLITE_OK) return false;
    for (const FormatStep& step : kFormatSteps)
        if (step.format <= version && execute(raw, step.sql) != SQLITE_OK) return false;
    const auto expected = tables(raw, "");
    for (const FormatStep& step : kFormatSteps)
        if (step.format > version && execute(raw, step.sql) != SQLITE_OK) return false;
    std::string names = " ";
    for (const auto& [name, sql] : tables(raw, "")) names += name + " ";
    return !expected.empty() && tables(database, names) == expected;
}

// One integer pragma of the open file, or the error code.
std::pair<int, std::int64_t> pragmaInteger(sqlite3* database, std::string_view sql) {
    Statement statement(database, sql);
    if (!statement.prepared()) return {statement.code(), 0};
    const int code = statement.step();
    if (code != SQLITE_ROW) return {code == SQLITE_DONE ? SQLITE_CORRUPT : code, 0};
    return {SQLITE_OK, statement.integer(0)};
}

const char* pictureName(int kind) {
    static const char* const kNames[] = {"icon", "thumbnail", "storyboard"};
    return kNames[kind];
}

// The start time of a process (clock ticks after boot, /proc/PID/stat field 22): with the pid it
// names one process, not a later one given the same pid. Nothing when there is no such process.
std::optional<std::int64_t> processStartTime(std::int64_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    if (!file) return std::nullopt;
    std::string line;
    std::getline(file, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    // After the command come the state (field 3) ... the start time (field 22).
    for (int number = 3; number <= 22; ++number) {
        if (!(fields >> field)) return std::nullopt;
    }
    char* end = nullptr;
    const long long value = std::strtoll(field.c_str(), &end, 10);
    if (end == field.c_str() || *end != '\0') return std::nullopt;
    return value;
}

std::string hostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "localhost";
    return name;
}

std::string nowText() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::localtime_r(&now, &parts);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

// Who holds a catalogue for writing.
struct Holder {
    std::int64_t pid = 0;
    std::int64_t started = 0;
    std::string host;
    std::string command;
    std::string since;

    static Holder me(const std::string& command) {
        Holder holder;
        holder.pid = ::getpid();
        holder.started = processStartTime(holder.pid).value_or(0);
        holder.host = hostName();
        holder.command = command;
        holder.since = nowText();
        return holder;
    }
    bool isSameProcess(const Holder& other) const {
        return pid == other.pid && started == other.started && host == other.host;
    }
    // A holder on another host cannot be looked at, so it counts as alive.
    bool isAlive() const {
        if (host != hostName()) return true;
        const auto start = processStartTime(pid);
        return start && *start == started;
    }
    // What a writer that waits for it says.
    std::string waitingText() const {
        const std::string prefix = "reelkeep ";
        std::string what = "`" + command + "`";
        if (command.rfind(prefix, 0) == 0) {
            const std::string verb =
                command.substr(prefix.size(), command.find(' ', prefix.size()) - prefix.size());
            if (verb == "import" || verb == "requeue") what = verb;
        }
        if (command.empty()) what = "other run";
        if (what.front() != '`') what = "the " + what;
        return "waiting for " + what + ", process " + std::to_string(pid) +
               (host == hostName() ? "" : " on " + host) + ", to finish; Ctrl-C gives up";
    }
    std::string description() const {
        return "process " + std::to_string(pid) + (command.empty() ? "" : " (" + command + ")") +
               (host == hostName() ? "" : " on " + host) + ", since " + since;
    }
};

std::optional<Holder> readHolder(sqlite3* database) {
    Statement statement(database,
                        "SELECT pid, started, host, command, since FROM holder WHERE id = 1");
    if (statement.step() != SQLITE_ROW) return std::nullopt;
    return Holder{statement.integer(0), statement.integer(1), statement.text(2), statement.text(3),
                  statement.text(4)};
}

// The dictionaries that may hold one record, as the records table names them.
constexpr const char* kElementDictionaries[] = {"elements", "trash", "error", "queue"};

// The library's seven dictionaries of records, in the order a record's row names them.
constexpr std::size_t kDictionaryCount = 7;
constexpr const char* kDictionaryNames[kDictionaryCount] = {
    "elements", "trash", "error", "queue", "playlists", "userFields", "userKeywords"};
std::array<std::shared_ptr<Dictionary>, kDictionaryCount> dictionariesOf(
    const MediaLibrary& library) {
    return {library.elements(),  library.trash(),      library.error(),       library.queue(),
            library.playlists(), library.userFields(), library.userKeywords()};
}

// Compares a collection's items now, in their order, with those noted of it before (count of
// them, in the order they had then), for collections that keep their order and put what is added
// at the end (Dictionary, Set): kept(j) for a noted item found in its place, entered(item) for
// an item that is new or out of its place, left(j) for a noted item that is gone or out of its
// place; kept and entered in the order of the items. It costs a comparison for each item and a
// look-up in the collection for each that left; only an order changed otherwise (an item taken
// out and put back) costs a look-up of what follows. After the first item that entered, every
// item enters: what is kept stays before what was added, as the collections keep them.
template <class Items, class SameAt, class IsPresent, class ItemKey, class NotedKey, class Kept,
          class Entered, class Left>
void compareInOrder(const Items& items, std::size_t noted, SameAt sameAt, IsPresent isPresent,
                    ItemKey itemKey, NotedKey notedKey, Kept kept, Entered entered, Left left) {
    std::size_t j = 0;
    std::optional<std::unordered_map<std::string_view, std::size_t>> rest;
    bool appending = false;
    std::size_t lastKept = 0;
    bool anyKept = false;
    for (const auto& item : items) {
        if (!rest) {
            while (j < noted && !sameAt(item, j) && !isPresent(j)) left(j++);
            if (j < noted && sameAt(item, j)) {
                kept(j++);
                continue;
            }
            if (j == noted) {
                entered(item);
                continue;
            }
            rest.emplace();
            for (std::size_t k = j; k < noted; ++k) rest->emplace(notedKey(k), k);
        }
        const auto found = rest->find(itemKey(item));
        const bool here = found != rest->end();
        if (!appending && here && sameAt(item, found->second) &&
            (!anyKept || found->second > lastKept)) {
            lastKept = found->second;
            anyKept = true;
            kept(found->second);
        } else {
            appending = true;
            entered(item);
            if (here) left(found->second);
        }
        if (here) rest->erase(found);
    }
    if (!rest) {
        while (j < noted) left(j++);
    } else {
        for (const auto& [key, index] : *rest) left(index);
    }
}

// A playlist as its archive keeps it when its references are in the members table: the same,
// with an empty set of references.
Value withoutReferences(const Value& object) {
    const auto playlist = object.objectAs<MediaPlaylist>();
    if (!playlist) return object;
    const auto copy = MediaPlaylist::make();
    copy->setOwner(playlist->owner());
    copy->setIdentifier(playlist->identifier());
    copy->setType(playlist->type());
    copy->setName(playlist->name());
    copy->setPredicate(playlist->predicate());
    const auto references = playlist->elementReferences();
    copy->setElementReferences(platform::Set::make({}, references && !references->isMutable()
                                                           ? platform::Set::Mutability::Immutable
                                                           : platform::Set::Mutability::Mutable));
    return Value(std::static_pointer_cast<platform::Object>(copy));
}

bool isValidElementPlace(const std::vector<std::string>& names) {
    // One of elements, trash, error, or queue, alone; or one of the three with queue.
    if (names.empty() || names.size() > 2) return false;
    for (const auto& name : names) {
        if (std::find(std::begin(kElementDictionaries), std::end(kElementDictionaries), name) ==
            std::end(kElementDictionaries))
            return false;
    }
    return names.size() == 1 || (names[0] != "queue" && names[1] == "queue");
}

std::vector<std::string> splitNames(const std::string& text) {
    std::vector<std::string> names;
    std::istringstream words(text);
    std::string word;
    while (words >> word) names.push_back(word);
    return names;
}

// The page check of a writer is skipped for a file in the state that the last writer of this
// program left: that state came from a checked one through this program's own saves. The state is
// the identity, size and modification time of the file and of its write-ahead log, recorded in an
// extended attribute of the file once the writer has closed it. Any other program's write changes
// a modification time, and a copy has neither the identity nor the attribute, so either is
// checked again; a file system without extended attributes is checked every time.
constexpr const char* kCheckedAttribute = "user.reelkeep.checked";

// The state of the catalogue at path and its log, as text; empty when the file cannot be looked at.
std::string checkedState(const std::string& path) {
    // An empty log holds nothing: SQLite makes one when it opens the file.
    auto state = [](const std::string& file, bool required) -> std::optional<std::string> {
        struct stat info {};
        if (::stat(file.c_str(), &info) != 0) {
            if (errno == ENOENT && !required) return std::string("none");
            return std::nullopt;
        }
        if (!required && info.st_size == 0) return std::string("none");
        return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" +
               std::to_string(info.st_size) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
               std::to_string(info.st_mtim.tv_nsec);
    };
    const auto file = state(path, true);
    const auto log = state(path + "-wal", false);
    if (!file || !log) return {};
    return *file + " " + *log;
}

std::string recordedCheckedState(const std::string& path) {
    char text[256];
    const ssize_t size = ::getxattr(path.c_str(), kCheckedAttribute, text, sizeof text);
    return size > 0 ? std::string(text, static_cast<std::size_t>(size)) : std::string();
}

// The archives of the records, copied out of SQLite's pages into a few large blocks: one
// allocation for thousands of them, and one release.
class ArchiveBlocks {
  public:
    std::span<const std::uint8_t> keep(const std::uint8_t* bytes, std::size_t size) {
        if (size == 0) return {};
        if (blocks_.empty() || size > kBlockSize - used_) {
            blocks_.push_back(std::make_unique<std::uint8_t[]>(std::max(size, kBlockSize)));
            used_ = 0;
        }
        std::uint8_t* at = blocks_.back().get() + used_;
        std::memcpy(at, bytes, size);
        used_ += size;
        return {at, size};
    }

  private:
    static constexpr std::size_t kBlockSize = std::size_t{16} << 20;
    std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
    std::size_t used_ = 0;
};

// The key column of a table's rows, or of its index's entries, as one scan met them: each row's
// rowid and key (its storage class and bytes). Two agree when they hold the same rows, in any
// order: then every row is found through the index under its key, and the index holds no other.
// A null key agrees with nothing, as in SQL.
class KeyColumn {
  public:
    void add(sqlite3_stmt* row, int keyColumn, int rowidColumn) {
        Entry entry{sqlite3_column_int64(row, rowidColumn), sqlite3_column_type(row, keyColumn),
                    bytes_.size(), 0};
        if (entry.type == SQLITE_INTEGER) {
            const std::int64_t number = sqlite3_column_int64(row, keyColumn);
            bytes_.append(reinterpret_cast<const char*>(&number), sizeof number);
        } else if (entry.type == SQLITE_FLOAT) {
            const double number = sqlite3_column_double(row, keyColumn);
            bytes_.append(reinterpret_cast<const char*>(&number), sizeof number);
        } else if (entry.type != SQLITE_NULL) {
            const void* key = entry.type == SQLITE_TEXT
                                  ? static_cast<const void*>(sqlite3_column_text(row, keyColumn))
                                  : sqlite3_column_blob(row, keyColumn);
            const int size = sqlite3_column_bytes(row, keyColumn);
            if (key) bytes_.append(static_cast<const char*>(key), static_cast<std::size_t>(size));
        }
        entry.size = bytes_.size() - entry.offset;
        entries_.push_back(entry);
    }

    bool agreesWith(KeyColumn& other) {
        if (entries_.size() != other.entries_.size()) return false;
        sort();
        other.sort();
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            const Entry& mine = entries_[i];
            const Entry& theirs = other.entries_[i];
            if (mine.type == SQLITE_NULL || mine.rowid != theirs.rowid ||
                mine.type != theirs.type || key(mine) != other.key(theirs))
                return false;
        }
        return true;
    }

  private:
    struct Entry {
        std::int64_t rowid;
        int type;
        std::size_t offset;
        std::size_t size;
    };
    std::string_view key(const Entry& entry) const {
        return std::string_view(bytes_).substr(entry.offset, entry.size);
    }
    void sort() {
        std::sort(entries_.begin(), entries_.end(), [this](const Entry& a, const Entry& b) {
            if (a.rowid != b.rowid) return a.rowid < b.rowid;
            if (a.type != b.type) return a.type < b.type;
            return key(a) < key(b);
        });
    }

    std::vector<Entry> entries_;
    std::string bytes_;
};

// The key column of every row that a statement of (key, rowid) gives. code: SQLITE_DONE, or the
// failure; prepared: false when the statement could not be made (an index that is missing).
struct KeyScan {
    bool prepared = false;
    int code = SQLITE_DONE;
    KeyColumn keys;
};
KeyScan keyColumn(sqlite3* database, const std::string& sql) {
    Statement scan(database, sql);
    KeyScan result;
    result.prepared = scan.prepared();
    if (!result.prepared) return result;
    while ((result.code = scan.step()) == SQLITE_ROW) result.keys.add(scan.get(), 0, 1);
    return result;
}

// Whether the file's indexes agree with their tables and, for a writer whose file is not in the
// state that the last writer left, SQLite finds every page sound: ok, or the status of the
// refusal. recordKeys: the records' identifiers as their table holds them (read with the records).
Status checkFile(sqlite3* database, const std::string& path, bool writing, std::int64_t format,
                 KeyColumn& recordKeys) {
    auto damaged = [&](const std::string& what) {
        return Status::badCatalogue(path + " is damaged (" + what + "); it was left as it is");
    };
    // A writer checks the whole file unless it is in the state a writer of this program left
    // (checkedState). The state is taken after the claim: no other writer changes the file
    // meanwhile.
    const std::string state = writing ? checkedState(path) : std::string();
    const bool checkWhole = writing && (state.empty() || recordedCheckedState(path) != state);
    // The pictures are read when asked for, the indexes when a save writes, the holder row by
    // writers only: their pages are walked here (reading every leaf, not the pictures' bytes),
    // so that a damaged one is refused now, not met by a save. An index entry that lost its row
    // would let a save's delete miss the row and a save's insert add a second one: the tables of
    // one row per record or element have their key column compared whole with their index's
    // (a walk of each, not a look-up per row), the catalogue's rows are looked up through its
    // index, the pictures' rows, one or two for each element, only by a writer that checks the
    // whole file.
    struct Keyed {
        const char* table;
        std::int64_t since;  // the format that has the table
    };
    for (const Keyed keyed : {Keyed{"records", 1}, Keyed{"reasons", 2}, Keyed{"fingerprints", 3}}) {
        if (format < keyed.since) continue;
        const std::string table = keyed.table;
        KeyScan rows =
            table == "records"
                ? KeyScan{true, SQLITE_DONE, {}}
                : keyColumn(database, "SELECT identifier, rowid FROM " + table + " NOT INDEXED");
        KeyScan entries = keyColumn(database, "SELECT identifier, rowid FROM " + table +
                                                  " INDEXED BY sqlite_autoindex_" + table + "_1");
        for (const KeyScan* scan : {&rows, &entries}) {
            if (!scan->prepared) return damaged("an index of the catalogue is missing");
            if (scan->code != SQLITE_DONE) return sqliteStatus(database, scan->code, path, "read");
        }
        if (!(table == "records" ? recordKeys : rows.keys).agreesWith(entries.keys))
            return damaged("an index disagrees with its table");
    }
    static constexpr const char* kIndexesAgree = R"sql(
SELECT (SELECT count(*) FROM pictures NOT INDEXED) =
           (SELECT count(*) FROM pictures INDEXED BY sqlite_autoindex_pictures_1)
   AND (SELECT count(*) FROM catalogue NOT INDEXED) =
           (SELECT count(*) FROM catalogue INDEXED BY sqlite_autoindex_catalogue_1)
   AND NOT EXISTS (SELECT 1 FROM catalogue AS row NOT INDEXED WHERE NOT EXISTS (
           SELECT 1 FROM catalogue INDEXED BY sqlite_autoindex_catalogue_1
           WHERE key = row.key AND rowid = row.rowid))
   AND (SELECT count(*) FROM holder) >= 0
)sql";
    static constexpr const char* kPicturesAgree = R"sql(
SELECT NOT EXISTS (SELECT 1 FROM pictures AS row NOT INDEXED WHERE NOT EXISTS (
           SELECT 1 FROM pictures INDEXED BY sqlite_autoindex_pictures_1
           WHERE kind = row.kind AND identifier = row.identifier AND rowid = row.rowid))
)sql";
    // The index of the pictures that hold bytes, where the file has it: as this program makes
    // it, and walked whole (its own pages, not the pictures'); matched row by row with the
    // pictures by a writer that checks the whole file.
    static constexpr const char* kFilledIndexed = R"sql(
SELECT (SELECT sql FROM sqlite_master WHERE type = 'index' AND name = 'pictures_filled') =
           'CREATE INDEX pictures_filled ON pictures (kind, identifier) WHERE length(data) > 0'
   AND (SELECT count(*) FROM pictures INDEXED BY pictures_filled WHERE length(data) > 0) >= 0
)sql";
    static constexpr const char* kFilledAgree = R"sql(
SELECT (SELECT count(*) FROM pictures NOT INDEXED WHERE length(data) > 0) =
           (SELECT count(*) FROM pictures INDEXED BY pictures_filled WHERE length(data) > 0)
   AND NOT EXISTS (SELECT 1 FROM pictures AS row NOT INDEXED WHERE length(data) > 0
           AND NOT EXISTS (SELECT 1 FROM pictures INDEXED BY pictures_filled
               WHERE kind = row.kind AND identifier = row.identifier AND length(data) > 0
                 AND rowid = row.rowid))
)sql";
    for (const char* agree : {kIndexesAgree, kPicturesAgree, kFilledIndexed, kFilledAgree}) {
        if ((agree == kPicturesAgree || agree == kFilledAgree) && !checkWhole) continue;
        if ((agree == kFilledIndexed || agree == kFilledAgree) && format < 5) continue;
        Statement counts(database, agree);
        if (!counts.prepared()) return damaged("an index of the catalogue is missing");
        if (const int code = counts.step(); code != SQLITE_ROW)
            return sqliteStatus(database, code, path, "read");
        if (counts.integer(0) != 1) return damaged("an index disagrees with its table");
    }
    // A writer would spread damage that reading does not meet (cells that overlap in a page, a
    // broken free list, a picture's bytes): SQLite's own check of every page first, some 90 ms
    // for a catalogue of 2,000 elements with their pictures (190 MB), 2.4 s and more for 100,000.
    if (checkWhole) {
        Statement check(database, "PRAGMA quick_check(1)");
        if (const int code = check.step(); code != SQLITE_ROW)
            return sqliteStatus(database, code, path, "read");
        if (std::string found = check.text(0); found != "ok") {
            // "*** in database main ***\n" stands before the first finding.
            if (const auto line = found.find('\n');
                found.rfind("***", 0) == 0 && line != std::string::npos)
                found.erase(0, line + 1);
            return damaged(found);
        }
    }
    return Status::ok();
}

Status makeCatalogueFile(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path parent = fs::path(path).parent_path();
    if (!parent.empty()) {
        fs::create_directories(parent, error);
        if (error)
            return Status::failed("cannot make the folder " + parent.string() + ": " +
                                  error.message());
    }
    // Made whole under a temporary name, then put in place in one step that never replaces a
    // file: a catalogue file is never seen half made.
    const std::string temporary = path + ".new-" + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    sqlite3* raw = nullptr;
    int code = sqlite3_open_v2(temporary.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                               nullptr);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> database(raw, sqlite3_close_v2);
    if (code != SQLITE_OK) return sqliteStatus(raw, code, path, "make");
    const std::string pragmas =
        "PRAGMA application_id = " + std::to_string(Catalogue::kApplicationID) +
        "; PRAGMA user_version = " + std::to_string(Catalogue::kFormatVersion) +
        "; PRAGMA journal_mode = WAL;";
    code = execute(raw, pragmas.c_str());
    if (code == SQLITE_OK) code = execute(raw, "BEGIN");
    if (code == SQLITE_OK) code = execute(raw, kSchema);
    if (code == SQLITE_OK) code = upgrade(raw, 1);
    if (code == SQLITE_OK) code = execute(raw, "COMMIT");
    if (code != SQLITE_OK) {
        Status status = sqliteStatus(raw, code, path, "make");
        database.reset();
        ::unlink(temporary.c_str());
        return status;
    }
    database.reset();
    // The catalogue names the user's files and what they hold: for the user alone.
    ::chmod(temporary.c_str(), kFileMode);
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
        const int failure = errno;
        ::unlink(temporary.c_str());
        // Another run made it meanwhile: open that one.
        if (failure != EEXIST)
            return Status::failed("cannot make " + path + ": " + std::strerror(failure));
    }
    return Status::ok();
}

}  // namespace

void Catalogue::DatabaseCloser::operator()(sqlite3* database) const { sqlite3_close_v2(database); }

std::string Catalogue::defaultPath() {
    std::string base;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') {
        base = data;
    } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        base = std::string(home) + "/.local/share";
    } else {
        base = ".local/share";
    }
    return base + "/reelkeep/library.reelkeep";
}

Catalogue::Catalogue(std::string path, Access access, DatabasePtr database)
    : path_(std::move(path)), access_(access), database_(std::move(database)) {}

Catalogue::~Catalogue() {
    release();
    // A reader's read transaction ends with the connection.
    pictureQuery_.reset();
    pictureRowQuery_.reset();
    database_.reset();
    // What this writer leaves came from a checked file through its own saves alone.
    if (checked_) {
        const std::string state = checkedState(path_);
        if (!state.empty())
            (void)::setxattr(path_.c_str(), kCheckedAttribute, state.data(), state.size(), 0);
    }
}

void Catalogue::forgetCheck() {
    checked_ = false;
    (void)::removexattr(path_.c_str(), kCheckedAttribute);
}

Status Catalogue::open(const std::string& path, const Options& options,
                       std::shared_ptr<Catalogue>* catalogue) {
    *catalogue = nullptr;
    if (path.empty()) return Status::usage("the catalogue needs a file name");
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode))
            return Status::badCatalogue(path + " is not a Reelkeep catalogue: not a file");
        if (info.st_size == 0)
            return Status::badCatalogue(path +
                                        " is not a Reelkeep catalogue: the file is empty; it "
                                        "was left as it is");
    } else if (errno != ENOENT) {
        return Status::failed("cannot open " + path + ": " + std::strerror(errno));
    } else if (options.access == Access::Read) {
        return Status::notFound("there is no catalogue at " + path +
                                " yet; `reelkeep import PATH...` makes one");
    } else if (Status made = makeCatalogueFile(path); !made) {
        return made;
    }

    const bool writing = options.access == Access::Write;
    sqlite3* raw = nullptr;
    const int code = sqlite3_open_v2(
        path.c_str(), &raw, writing ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY, nullptr);
    DatabasePtr database(raw);
    if (code != SQLITE_OK) return sqliteStatus(raw, code, path, "open");
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, static_cast<int>(options.patience.count()));

    if (writing && sqlite3_db_readonly(raw, "main") == 1)
        return Status::failed("cannot write " + path +
                              ": the file is read-only to this user; commands that only read "
                              "it still work");

    // Look before anything is written: nothing here changes the file.
    const auto [idCode, applicationID] = pragmaInteger(raw, "PRAGMA application_id");
    if (idCode != SQLITE_OK) return sqliteStatus(raw, idCode, path, "read");
    if (applicationID != kApplicationID)
        return Status::badCatalogue(path +
                                    " is not a Reelkeep catalogue (an SQLite database of "
                                    "another program); it was left as it is");
    const auto [versionCode, version] = pragmaInteger(raw, "PRAGMA user_version");
    if (versionCode != SQLITE_OK) return sqliteStatus(raw, versionCode, path, "read");
    if (version > kFormatVersion)
        return Status::badCatalogue(path + " was written by a newer Reelkeep (catalogue format " +
                                    std::to_string(version) + "; this one reads format " +
                                    std::to_string(kFormatVersion) +
                                    " and older); it was left "
                                    "as it is");
    if (version < 1)
        return Status::badCatalogue(path + " is not a Reelkeep catalogue (format " +
                                    std::to_string(version) + "); it was left as it is");

    // Our tables, each as we made it: a file with our marks and other tables is damaged.
    if (!hasOurTables(raw, version))
        return Status::badCatalogue(path +
                                    " is damaged (the tables of the catalogue are missing or "
                                    "changed); it was left as it is");

    std::shared_ptr<Catalogue> opened(new Catalogue(path, options.access, std::move(database)));
    opened->format_ = version;
    if (writing) {
        if (Status claimed = opened->claim(options); !claimed) return claimed;
    }
    if (Status loaded = opened->load(options.notificationCenter); !loaded) return loaded;
    *catalogue = std::move(opened);
    return Status::ok();
}

Status Catalogue::claim(const Options& options) {
    sqlite3* database = database_.get();
    const Holder me = Holder::me(options.command);
    const auto deadline = std::chrono::steady_clock::now() + options.patience;
    bool told = false;
    for (;;) {
        int code = execute(database, "BEGIN IMMEDIATE");
        if (code != SQLITE_OK) {
            // Another writer's save in progress: a waiting writer looks again.
            if ((code & 0xFF) == SQLITE_BUSY && options.waitForHolder) {
                std::this_thread::sleep_for(kClaimPoll);
                continue;
            }
            if ((code & 0xFF) == SQLITE_BUSY) {
                const auto holder = readHolder(database);
                return Status::busy(path_ + " is in use by another run" +
                                    (holder ? ": " + holder->description() : std::string()) +
                                    "; try again when it has finished");
            }
            return sqliteStatus(database, code, path_, "open");
        }
        const auto holder = readHolder(database);
        if (holder && !holder->isSameProcess(me) && holder->isAlive()) {
            execute(database, "ROLLBACK");
            if (options.waitForHolder && !told) {
                told = true;
                if (options.waiting) options.waiting(holder->waitingText());
            }
            if (!options.waitForHolder && std::chrono::steady_clock::now() >= deadline)
                return Status::busy(path_ + " is in use by another run: " + holder->description() +
                                    "; try again when it has finished");
            std::this_thread::sleep_for(kClaimPoll);
            continue;
        }
        Statement insert(database,
                         "INSERT OR REPLACE INTO holder (id, pid, started, host, command, since) "
                         "VALUES (1, ?, ?, ?, ?, ?)");
        insert.bind(1, me.pid)
            .bind(2, me.started)
            .bind(3, me.host)
            .bind(4, me.command)
            .bind(5, me.since);
        code = insert.step();
        if (code != SQLITE_DONE) {
            // The reason first: the rollback replaces SQLite's message.
            Status failure = sqliteStatus(database, code, path_, "open");
            execute(database, "ROLLBACK");
            return failure;
        }
        // The transaction stays open: load commits the holder row once it has read the
        // catalogue whole, so that a file it refuses is never written.
        return Status::ok();
    }
}

void Catalogue::release() {
    if (!holding_ || !database_) return;
    holding_ = false;
    const Holder me = Holder::me({});
    Statement remove(database_.get(),
                     "DELETE FROM holder WHERE id = 1 AND pid = ? AND started = ? AND host = ?");
    remove.bind(1, me.pid).bind(2, me.started).bind(3, me.host);
    (void)remove.step();
}

Status Catalogue::load(const std::shared_ptr<platform::NotificationCenter>& center) {
    sqlite3* database = database_.get();
    // One read transaction: what follows sees one saved state. A reader keeps it for its life,
    // so that the pictures it reads later belong to the same state. A writer reads in the
    // transaction of its claim.
    int code = SQLITE_OK;
    if (sqlite3_get_autocommit(database)) {
        code = execute(database, "BEGIN");
        if (code != SQLITE_OK) return sqliteStatus(database, code, path_, "read");
    }
    auto fail = [&](Status status) {
        execute(database, "ROLLBACK");
        return status;
    };
    auto damaged = [&](const std::string& what) {
        return fail(
            Status::badCatalogue(path_ + " is damaged (" + what + "); it was left as it is"));
    };

    Statement meta(database, "SELECT key, value FROM catalogue");
    if (!meta.prepared()) return fail(sqliteStatus(database, meta.code(), path_, "read"));
    while ((code = meta.step()) == SQLITE_ROW) {
        if (meta.text(0) == "identifier") storedIdentifier_ = meta.text(1);
        if (meta.text(0) == "batch") storedBatch_ = meta.text(1);
    }
    if (code != SQLITE_DONE) return fail(sqliteStatus(database, code, path_, "read"));
    if (storedIdentifier_.empty() != storedBatch_.empty())
        return damaged("the library's identifier or batch is missing");

    platform::KeyedUnarchiver::Classes classes;
    MediaElement::allowInArchive(classes);
    MediaPlaylist::allowInArchive(classes);
    MediaUserField::allowInArchive(classes);
    MediaUserKeyword::allowInArchive(classes);

    std::shared_ptr<Dictionary> dictionaries[4];
    for (auto& dictionary : dictionaries) dictionary = Dictionary::make();
    auto playlists = Dictionary::make();
    auto fields = Dictionary::make();
    auto keywords = Dictionary::make();

    Statement records(
        database, "SELECT identifier, dictionaries, archive, rowid FROM records ORDER BY rowid");
    if (!records.prepared()) return fail(sqliteStatus(database, records.code(), path_, "read"));
    struct Row {
        std::string identifier;
        std::string places;
        std::span<const std::uint8_t> archive;  // in blocks
        Value object;
        Stored stored;
    };
    std::vector<Row> rows;
    ArchiveBlocks blocks;
    // The records as their table holds them, for the comparison with their index.
    KeyColumn recordKeys;
    while ((code = records.step()) == SQLITE_ROW) {
        sqlite3_stmt* row = records.get();
        recordKeys.add(row, 0, 3);
        const auto* archive = static_cast<const std::uint8_t*>(sqlite3_column_blob(row, 2));
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(row, 2));
        rows.push_back({records.text(0), records.text(1), blocks.keep(archive, size), {}, {}});
    }
    if (code != SQLITE_DONE) return fail(sqliteStatus(database, code, path_, "read"));

    // Decoding is most of an open's work: on several threads, each with its own unarchiver (the
    // class list is shared, and only read). Meanwhile this thread checks the file's indexes and
    // pages, then decodes what is left.
    std::atomic<std::size_t> next{0};
    const bool writing = access_ == Access::Write;
    auto decode = [&] {
        for (std::size_t i; (i = next++) < rows.size();) {
            Row& row = rows[i];
            row.object = platform::KeyedUnarchiver::unarchivedObject(row.archive.data(),
                                                                     row.archive.size(), classes);
            // A reader never saves: it keeps no record's state. A writer keeps the archive of a
            // record without a state mark.
            if (writing) {
                row.stored = storedFor(std::move(row.places), row.object, {});
                if (!row.stored.marked)
                    row.stored.archive.assign(row.archive.begin(), row.archive.end());
            } else {
                row.stored.dictionaries = std::move(row.places);
            }
        }
    };
    const std::size_t decoders = std::clamp<std::size_t>(
        std::min<std::size_t>(platform::ProcessInfo::activeProcessorCount(), kMostArchivingThreads),
        1, rows.size() / kRecordsPerThread + 1);
    std::vector<std::thread> workers;
    for (std::size_t t = 1; t < decoders; ++t) workers.emplace_back(decode);
    const Status checked = checkFile(database, path_, writing, format_, recordKeys);
    decode();
    for (auto& worker : workers) worker.join();
    blocks = {};  // decoded: the archives are not needed again

    for (Row& row : rows) {
        std::string& identifier = row.identifier;
        const std::string& places = row.stored.dictionaries;
        const Value& object = row.object;
        const std::vector<std::string> names = splitNames(places);
        auto hasIdentifier = [&](const Value& record) {
            const auto* model = record.objectValue().get();
            return model && model->valueForKey("identifier").isString() &&
                   model->valueForKey("identifier").stringValue() == identifier;
        };
        if (!hasIdentifier(object)) return damaged("record " + identifier + " does not decode");
        if (names.size() == 1 && names[0] == "playlists" && object.objectAs<MediaPlaylist>()) {
            playlists->setValue(object, identifier);
        } else if (names.size() == 1 && names[0] == "userFields" &&
                   object.objectAs<MediaUserField>()) {
            fields->setValue(object, identifier);
        } else if (names.size() == 1 && names[0] == "userKeywords" &&
                   object.objectAs<MediaUserKeyword>()) {
            keywords->setValue(object, identifier);
        } else if (isValidElementPlace(names) && object.objectAs<MediaElement>()) {
            for (const auto& name : names) {
                const auto at = std::find(std::begin(kElementDictionaries),
                                          std::end(kElementDictionaries), name) -
                                std::begin(kElementDictionaries);
                dictionaries[at]->setValue(object, identifier);
            }
        } else {
            return damaged("record " + identifier + " is held by '" + places + "'");
        }
        // A reader never saves: it keeps nothing of the records.
        if (access_ == Access::Write) stored_[std::move(identifier)] = std::move(row.stored);
    }
    if (!checked) return fail(checked);
    const bool anyRecords = !rows.empty();
    // Placed: what is left of the rows is not needed while the bookmarks are resolved.
    std::vector<Row>().swap(rows);
    auto self = std::static_pointer_cast<Catalogue>(shared_from_this());
    const auto library = MediaLibrary::initWithDocument(self, center);
    if (!library) return fail(Status::failed("cannot make the library of " + path_));
    if (storedIdentifier_.empty()) {
        // A catalogue never saved: the new library as initWithDocument made it, to be saved.
        if (anyRecords) return damaged("records without a library identifier");
        updateChangeCount(ChangeType::NSChangeDone);
    } else {
        library->setIdentifier(Value(storedIdentifier_));
        library->setBatch(Value(storedBatch_));
        library->setElements(dictionaries[0]);
        library->setTrash(dictionaries[1]);
        library->setError(dictionaries[2]);
        library->setQueue(dictionaries[3]);
        library->setPlaylists(playlists);
        library->setUserFields(fields);
        library->setUserKeywords(keywords);
    }
    if (!storedIdentifier_.empty() && format_ >= 4) {
        if (Status members = loadMembers(*library); !members) return fail(members);
    }
    if (access_ == Access::Write) {
        // A catalogue of an older format becomes one of this format with the holder row, in
        // the same transaction: all of it or none. A reader leaves it as it is.
        if (format_ < kFormatVersion) {
            code = upgrade(database, format_);
            if (code == SQLITE_OK && format_ < 4 && !storedIdentifier_.empty())
                code = moveMembersIntoTable(*library);
            if (code != SQLITE_OK) return fail(sqliteStatus(database, code, path_, "upgrade"));
            format_ = kFormatVersion;
        }
        // Only what came from the file is as the file holds it.
        if (!storedIdentifier_.empty()) {
            for (const auto& dictionary : dictionariesOf(*library)) {
                Listing listing{dictionary, dictionary ? dictionary->mutations() : 0, {}};
                if (dictionary) {
                    listing.entries.reserve(dictionary->count());
                    for (const auto& [key, object] : *dictionary)
                        listing.entries.push_back(
                            {object.borrow<platform::Object>(), &stored_.find(key)->first});
                }
                listings_.push_back(std::move(listing));
            }
        }
        code = execute(database, "COMMIT");
        if (code != SQLITE_OK) return fail(sqliteStatus(database, code, path_, "open"));
        holding_ = true;
        checked_ = true;
    }
    // Paths refreshed here mark the catalogue as edited; a writer's next save keeps them.
    library->synchronize();
    return Status::ok();
}

Status Catalogue::loadMembers(const MediaLibrary& library) {
    sqlite3* database = database_.get();
    auto damaged = [&](const std::string& what) {
        return Status::badCatalogue(path_ + " is damaged (" + what + "); it was left as it is");
    };
    const auto playlists = library.playlists();
    const bool writing = access_ == Access::Write;
    // In the order of the table's key: each playlist's references in their order.
    Statement rows(database, "SELECT playlist, position, element FROM members");
    if (!rows.prepared()) return sqliteStatus(database, rows.code(), path_, "read");
    std::string current;
    std::shared_ptr<platform::Set> set;
    Members* noted = nullptr;
    int code = SQLITE_OK;
    bool first = true;
    while ((code = rows.step()) == SQLITE_ROW) {
        if (first || rows.view(0) != current) {
            first = false;
            current.assign(rows.view(0));
            const auto playlist =
                playlists ? playlists->valueForKey(current).objectAs<MediaPlaylist>() : nullptr;
            if (!playlist) return damaged("a member of no playlist");
            set = playlist->elementReferences();
            if (!set) {
                set = platform::Set::make();
                playlist->setElementReferences(set);
            }
            noted = writing ? &members_[current] : nullptr;
        }
        if (rows.type(2) != SQLITE_TEXT) return damaged("a member that names no element");
        Value element(rows.view(2));
        const std::size_t before = set->count();
        set->add(element);
        if (set->count() == before) return damaged("an element twice in one playlist");
        if (noted) noted->references.emplace_back(std::move(element), rows.integer(1));
    }
    if (code != SQLITE_DONE) return sqliteStatus(database, code, path_, "read");
    if (!writing || !playlists) return Status::ok();
    for (const auto& [identifier, object] : *playlists) {
        const auto playlist = object.objectAs<MediaPlaylist>();
        if (!playlist) continue;
        Members& members = members_[identifier];
        members.set = playlist->elementReferences();
        members.mutations = members.set ? members.set->mutations() : 0;
        // References that the archive held besides the table's stay in the archive.
        // (The first save then puts them into the table, and the archive without them.)
        members.inTable = (members.set ? members.set->count() : 0) == members.references.size();
        if (!members.inTable) members.set = nullptr;
        members.next = members.references.empty() ? 0 : members.references.back().second + 1;
        // The references came after the record's mark was taken.
        if (const auto stored = stored_.find(identifier);
            stored != stored_.end() && stored->second.marked) {
            stored->second.mark.clear();
            stored->second.marked = stored->second.record->appendStateMark(stored->second.mark);
        }
    }
    return Status::ok();
}

int Catalogue::moveMembersIntoTable(const MediaLibrary& library) {
    sqlite3* database = database_.get();
    const auto playlists = library.playlists();
    if (!playlists) return SQLITE_OK;
    Statement update(database, "UPDATE records SET archive = ? WHERE identifier = ?");
    if (!update.prepared()) return update.code();
    for (const auto& [identifier, object] : *playlists) {
        const auto playlist = object.objectAs<MediaPlaylist>();
        if (!playlist) continue;
        Members change;
        if (const int code =
                writeMembers(identifier, playlist->elementReferences(), nullptr, &change);
            code != SQLITE_OK)
            return code;
        if (change.inTable) {
            Bytes archive =
                platform::KeyedArchiver::archivedDataWithRootObject(withoutReferences(object));
            if (archive.empty()) return SQLITE_ERROR;
            update.reset();
            update.bind(1, archive).bind(2, identifier);
            if (const int code = update.step(); code != SQLITE_DONE) return code;
            if (const auto stored = stored_.find(identifier); stored != stored_.end())
                stored->second = storedFor(stored->second.dictionaries, object, std::move(archive));
        }
        applyMembers(members_[identifier], std::move(change));
    }
    return SQLITE_OK;
}

int Catalogue::writeMembers(const std::string& playlist, const std::shared_ptr<platform::Set>& set,
                            const Members* before, Members* change) {
    sqlite3* database = database_.get();
    static const std::vector<std::pair<Value, std::int64_t>> kNone;
    const auto& noted = before ? before->references : kNone;
    Members* members = change;
    members->set = set;
    members->mutations = set ? set->mutations() : 0;
    members->inTable = true;
    members->references.clear();
    members->from.clear();
    members->from.reserve(set ? set->count() : 0);
    members->next = before ? before->next : 0;
    Statement insert(database,
                     "INSERT INTO members (playlist, position, element) VALUES (?, ?, ?)");
    Statement remove(database, "DELETE FROM members WHERE playlist = ? AND position = ?");
    if (!insert.prepared()) return insert.code();
    if (!remove.prepared()) return remove.code();
    int code = SQLITE_OK;
    bool foreign = false;  // a reference that is no string
    auto same = [](const Value& a, const Value& b) {
        return a.isString() && b.isString() &&
               (&a.stringValue() == &b.stringValue() || a.stringValue() == b.stringValue());
    };
    auto key = [&](const Value& item) {
        if (!item.isString()) {
            foreign = true;
            return std::string_view();
        }
        return std::string_view(item.stringValue());
    };
    auto left = [&](std::size_t j) {
        if (code != SQLITE_OK) return;
        remove.reset();
        remove.bind(1, playlist).bind(2, noted[j].second);
        if (const int step = remove.step(); step != SQLITE_DONE) code = step;
    };
    if (set) {
        compareInOrder(
            *set, noted.size(),
            [&](const Value& item, std::size_t j) { return same(item, noted[j].first); },
            [&](std::size_t j) { return set->contains(noted[j].first); }, key,
            [&](std::size_t j) { return std::string_view(noted[j].first.stringValue()); },
            [&](std::size_t j) { members->from.push_back(static_cast<std::int64_t>(j)); },
            [&](const Value& item) {
                if (!item.isString()) foreign = true;
                if (code != SQLITE_OK || foreign) return;
                insert.reset();
                insert.bind(1, playlist).bind(2, members->next).bind(3, item.stringValue());
                if (const int step = insert.step(); step != SQLITE_DONE) code = step;
                members->from.push_back(-1);
                members->references.emplace_back(item, members->next++);
            },
            left);
    } else {
        for (std::size_t j = 0; j < noted.size(); ++j) left(j);
    }
    if (code != SQLITE_OK || !foreign) return code;
    // References that are not all strings stay in the playlist's archive.
    Statement clear(database, "DELETE FROM members WHERE playlist = ?");
    clear.bind(1, playlist);
    if (const int step = clear.step(); step != SQLITE_DONE) return step;
    members->inTable = false;
    members->references.clear();
    members->from.clear();
    return SQLITE_OK;
}

void Catalogue::applyMembers(Members& before, Members&& change) {
    auto& from = change.from;
    // Most often the references were only added to (a growing "All Videos"): appended.
    std::size_t kept = 0;
    while (kept < from.size() && from[kept] == static_cast<std::int64_t>(kept)) ++kept;
    const bool appended = kept == before.references.size() &&
                          std::all_of(from.begin() + static_cast<std::ptrdiff_t>(kept), from.end(),
                                      [](std::int64_t index) { return index < 0; });
    std::vector<std::pair<Value, std::int64_t>> references;
    if (appended) {
        references = std::move(before.references);
        references.reserve(references.size() + change.references.size());
        for (auto& added : change.references) references.push_back(std::move(added));
    } else {
        references.reserve(from.size());
        std::size_t next = 0;
        for (const std::int64_t index : from)
            references.push_back(index >= 0
                                     ? std::move(before.references[static_cast<std::size_t>(index)])
                                     : std::move(change.references[next++]));
    }
    before = std::move(change);
    before.references = std::move(references);
    before.from.clear();
}

Catalogue::Stored Catalogue::storedFor(std::string dictionaries, Value object, Bytes archive) {
    Stored stored;
    stored.dictionaries = std::move(dictionaries);
    stored.record = object.objectValue().get();
    stored.marked = stored.record && stored.record->appendStateMark(stored.mark);
    if (!stored.marked) stored.archive = std::move(archive);
    stored.object = std::move(object);
    return stored;
}

bool Catalogue::isUnchanged(const Stored& stored, const platform::Object* record,
                            std::vector<std::uint64_t>& scratch) {
    if (!stored.marked || record != stored.record) return false;
    scratch.clear();
    return record->appendStateMark(scratch) && scratch == stored.mark;
}

Status Catalogue::save() {
    if (access_ != Access::Write)
        return Status::failed("cannot save " + path_ + ": it was opened for reading");
    return write(nullptr);
}

Status Catalogue::saveElements(const std::unordered_set<std::string>& changed) {
    if (access_ != Access::Write)
        return Status::failed("cannot save " + path_ + ": it was opened for reading");
    return write(&changed);
}

Status Catalogue::write(const std::unordered_set<std::string>* changed) {
    sqlite3* database = database_.get();
    const auto library = this->library();
    if (!library) return Status::failed("cannot save " + path_ + ": it has no library");

    int code = execute(database, "BEGIN IMMEDIATE");
    if (code != SQLITE_OK) return sqliteStatus(database, code, path_, "save");
    auto fail = [&](Status status) {
        execute(database, "ROLLBACK");
        return status;
    };
    auto failSQL = [&](int failure) {
        // Damage met by a save: the next writer checks the file whole again.
        if (isDamage(failure)) forgetCheck();
        return fail(sqliteStatus(database, failure, path_, "save"));
    };

    const auto holder = readHolder(database);
    if (!holder || !holder->isSameProcess(Holder::me({})))
        return fail(Status::busy("cannot save " + path_ + ": another run has taken it over" +
                                 (holder ? " (" + holder->description() + ")" : std::string())));

    // The records that entered or left a dictionary since the last save: each dictionary whose
    // count of changes moved is compared, in order, with its entries as the file holds them.
    // For each entry now, the index of its entry then (-1 for one that entered).
    const auto dictionaries = dictionariesOf(*library);
    std::unordered_set<std::string> touched;
    std::array<std::optional<std::vector<std::int64_t>>, kDictionaryCount> listed;
    for (std::size_t d = 0; d < kDictionaryCount; ++d) {
        const auto& dictionary = dictionaries[d];
        static const Listing kNone;
        const Listing& before = listings_.size() == kDictionaryCount ? listings_[d] : kNone;
        const std::uint64_t mutations = dictionary ? dictionary->mutations() : 0;
        if (!listings_.empty() && before.dictionary == dictionary && before.mutations == mutations)
            continue;
        auto& from = listed[d].emplace();
        if (!dictionary) {
            for (const Listed& entry : before.entries) touched.insert(*entry.identifier);
            continue;
        }
        from.reserve(dictionary->count());
        const auto& noted = before.entries;
        compareInOrder(
            *dictionary, noted.size(),
            [&](const Dictionary::Entry& entry, std::size_t j) {
                return entry.second.borrow<platform::Object>() == noted[j].record &&
                       entry.first == *noted[j].identifier;
            },
            [&](std::size_t j) {
                return dictionary->valueForKey(*noted[j].identifier).borrow<platform::Object>() ==
                       noted[j].record;
            },
            [](const Dictionary::Entry& entry) { return std::string_view(entry.first); },
            [&](std::size_t j) { return std::string_view(*noted[j].identifier); },
            [&](std::size_t j) { from.push_back(static_cast<std::int64_t>(j)); },
            [&](const Dictionary::Entry& entry) {
                from.push_back(-1);
                touched.insert(entry.first);
            },
            [&](std::size_t j) { touched.insert(*noted[j].identifier); });
    }

    // The records that may differ from what the file holds, with the dictionaries that hold
    // them: those that entered or left a dictionary, named by their dictionaries anew; and of the
    // others those whose state mark moved, looked at all, or with changed only the playlists,
    // fields, keywords and the changed elements.
    struct Current {
        std::string identifier;
        std::string dictionaries;
        Value object;
    };
    std::vector<Current> current;
    std::vector<std::string> gone;
    for (const std::string& identifier : touched) {
        Current record{identifier, {}, {}};
        for (std::size_t d = 0; d < kDictionaryCount; ++d) {
            if (!dictionaries[d] || !dictionaries[d]->contains(identifier)) continue;
            if (!record.dictionaries.empty()) record.dictionaries += ' ';
            record.dictionaries += kDictionaryNames[d];
            if (record.object.isAbsent()) record.object = dictionaries[d]->valueForKey(identifier);
        }
        if (!record.dictionaries.empty()) {
            current.push_back(std::move(record));
        } else if (stored_.count(identifier)) {
            gone.push_back(identifier);
        }
    }
    std::vector<std::uint64_t> scratch;
    auto look = [&](const std::string& identifier, const Stored& stored) {
        if (touched.count(identifier) || isUnchanged(stored, stored.record, scratch)) return;
        current.push_back({identifier, stored.dictionaries, stored.object});
    };
    if (!changed) {
        // Every record's mark: on several threads, since each mark is a few reads of memory
        // that no cache holds at 100,000 records; the marks are only read.
        if (everyStored_.size() != stored_.size()) {
            everyStored_.clear();
            everyStored_.reserve(stored_.size());
            for (const auto& entry : stored_) everyStored_.push_back(&entry);
        }
        std::atomic<std::size_t> next{0};
        constexpr std::size_t kChunk = 1024;
        const std::size_t threads = std::clamp<std::size_t>(
            std::min<std::size_t>(platform::ProcessInfo::activeProcessorCount(),
                                  kMostArchivingThreads),
            1, everyStored_.size() / (4 * kRecordsPerThread) + 1);
        std::vector<std::vector<std::size_t>> moved(threads);
        auto walk = [&](std::size_t thread) {
            std::vector<std::uint64_t> mark;
            for (std::size_t start; (start = next.fetch_add(kChunk)) < everyStored_.size();) {
                const std::size_t end = std::min(start + kChunk, everyStored_.size());
                for (std::size_t i = start; i < end; ++i) {
                    const Stored& stored = everyStored_[i]->second;
                    if (!isUnchanged(stored, stored.record, mark)) moved[thread].push_back(i);
                }
            }
        };
        std::vector<std::thread> workers;
        for (std::size_t t = 1; t < threads; ++t) workers.emplace_back(walk, t);
        walk(0);
        for (auto& worker : workers) worker.join();
        for (const auto& indices : moved)
            for (const std::size_t i : indices) {
                const auto& [identifier, stored] = *everyStored_[i];
                if (!touched.count(identifier))
                    current.push_back({identifier, stored.dictionaries, stored.object});
            }
    } else {
        for (std::size_t d = 4; d < kDictionaryCount; ++d) {
            if (!dictionaries[d]) continue;
            for (const auto& [identifier, object] : *dictionaries[d])
                if (const auto stored = stored_.find(identifier); stored != stored_.end())
                    look(identifier, stored->second);
        }
        for (const std::string& identifier : *changed)
            if (const auto stored = stored_.find(identifier);
                stored != stored_.end() && !stored->second.object.objectAs<MediaPlaylist>())
                look(identifier, stored->second);
    }

    // The playlists' references: those whose set changed are compared with the members table's.
    std::unordered_map<std::string, Members> members;
    if (const auto& playlists = dictionaries[4]) {
        for (const auto& [identifier, object] : *playlists) {
            const auto playlist = object.objectAs<MediaPlaylist>();
            if (!playlist) continue;
            const auto set = playlist->elementReferences();
            const auto before = members_.find(identifier);
            const Members* noted = before == members_.end() ? nullptr : &before->second;
            if (noted && noted->set == set && noted->mutations == (set ? set->mutations() : 0))
                continue;
            Members& after = members[identifier];
            if ((code = writeMembers(identifier, set, noted, &after)) != SQLITE_OK)
                return failSQL(code);
            // Its archive follows where its references are.
            if (!touched.count(identifier) &&
                std::none_of(current.begin(), current.end(),
                             [&](const Current& c) { return c.identifier == identifier; }))
                current.push_back({identifier, "playlists", object});
        }
    }
    // A playlist's archive holds its references only when the table cannot.
    auto inTable = [&](const std::string& identifier) {
        if (const auto after = members.find(identifier); after != members.end())
            return after->second.inTable;
        const auto before = members_.find(identifier);
        return before == members_.end() || before->second.inTable;
    };

    std::unordered_map<std::string, Stored> written;
    Statement upsert(database,
                     "INSERT INTO records (identifier, dictionaries, archive) VALUES (?, ?, ?) "
                     "ON CONFLICT (identifier) DO UPDATE SET dictionaries = excluded.dictionaries, "
                     "archive = excluded.archive");
    if (!upsert.prepared()) return failSQL(upsert.code());
    // Archived anew and compared with what the file holds, on several threads when there are
    // many (a first save). The library is not changed meanwhile: the archivers only read it.
    std::vector<Bytes> archives(current.size());
    std::vector<Value> archived(current.size());
    for (std::size_t i = 0; i < current.size(); ++i)
        archived[i] = current[i].object.objectAs<MediaPlaylist>() && inTable(current[i].identifier)
                          ? withoutReferences(current[i].object)
                          : current[i].object;
    {
        std::atomic<std::size_t> next{0};
        const std::size_t threads = std::clamp<std::size_t>(
            std::min<std::size_t>(platform::ProcessInfo::activeProcessorCount(),
                                  kMostArchivingThreads),
            1, current.size() / kRecordsPerThread + 1);
        auto archive = [&] {
            for (std::size_t i; (i = next++) < current.size();)
                archives[i] = platform::KeyedArchiver::archivedDataWithRootObject(archived[i]);
        };
        std::vector<std::thread> workers;
        for (std::size_t t = 1; t < threads; ++t) workers.emplace_back(archive);
        archive();
        for (auto& worker : workers) worker.join();
    }
    for (std::size_t k = 0; k < current.size(); ++k) {
        const Current& record = current[k];
        Bytes& archive = archives[k];
        if (archive.empty())
            return fail(Status::failed("cannot save " + path_ + ": record " + record.identifier +
                                       " cannot be archived"));
        const auto stored = stored_.find(record.identifier);
        const bool same = stored != stored_.end() &&
                          stored->second.dictionaries == record.dictionaries &&
                          !stored->second.marked && stored->second.archive == archive;
        if (!same) {
            upsert.reset();
            upsert.bind(1, record.identifier).bind(2, record.dictionaries).bind(3, archive);
            if ((code = upsert.step()) != SQLITE_DONE) return failSQL(code);
        }
        // Kept also when the file holds it already: its new mark spares the next save.
        written[record.identifier] =
            storedFor(record.dictionaries, record.object, std::move(archive));
    }
    Statement remove(database, "DELETE FROM records WHERE identifier = ?");
    Statement removeMembers(database, "DELETE FROM members WHERE playlist = ?");
    if (!remove.prepared()) return failSQL(remove.code());
    if (!removeMembers.prepared()) return failSQL(removeMembers.code());
    for (const auto& identifier : gone) {
        remove.reset();
        remove.bind(1, identifier);
        if ((code = remove.step()) != SQLITE_DONE) return failSQL(code);
        if (!members_.count(identifier)) continue;
        removeMembers.reset();
        removeMembers.bind(1, identifier);
        if ((code = removeMembers.step()) != SQLITE_DONE) return failSQL(code);
    }

    const std::string identifier =
        library->identifier().isString() ? library->identifier().stringValue() : std::string();
    const std::string batch =
        library->batch().isString() ? library->batch().stringValue() : std::string();
    Statement meta(database, "INSERT OR REPLACE INTO catalogue (key, value) VALUES (?, ?)");
    if (!meta.prepared()) return failSQL(meta.code());
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"identifier", identifier},
                                     std::pair<std::string, std::string>{"batch", batch}}) {
        meta.reset();
        meta.bind(1, key).bind(2, value);
        if ((code = meta.step()) != SQLITE_DONE) return failSQL(code);
    }

    // The tables of one value per element: the values set since the last save written (an
    // empty one forgets its row), and the rows of the elements gone forgotten.
    auto writeRows = [&](const std::string& table, const std::string& column, const auto& pending) {
        Statement keepRow(database, "INSERT OR REPLACE INTO " + table + " (identifier, " + column +
                                        ") VALUES (?, ?)");
        Statement forgetRow(database, "DELETE FROM " + table + " WHERE identifier = ?");
        if (!keepRow.prepared()) return keepRow.code();
        if (!forgetRow.prepared()) return forgetRow.code();
        for (const auto& [rowIdentifier, value] : pending) {
            Statement& statement = value.empty() ? forgetRow : keepRow;
            statement.reset();
            statement.bind(1, rowIdentifier);
            if (!value.empty()) statement.bind(2, value);
            if (const int step = statement.step(); step != SQLITE_DONE) return step;
        }
        for (const auto& goneIdentifier : gone) {
            forgetRow.reset();
            forgetRow.bind(1, goneIdentifier);
            if (const int step = forgetRow.step(); step != SQLITE_DONE) return step;
        }
        return SQLITE_OK;
    };
    if ((code = writeRows("reasons", "reason", reasons_)) != SQLITE_OK) return failSQL(code);
    if ((code = writeRows("fingerprints", "data", fingerprints_)) != SQLITE_OK)
        return failSQL(code);

    Statement forget(database, "DELETE FROM pictures WHERE kind = ? AND identifier = ?");
    Statement keep(database,
                   "INSERT OR REPLACE INTO pictures (kind, identifier, data) VALUES (?, ?, ?)");
    if (!forget.prepared()) return failSQL(forget.code());
    if (!keep.prepared()) return failSQL(keep.code());
    for (const auto& [kind, pictureIdentifier] : removedPictures_) {
        forget.reset();
        forget.bind(1, pictureName(static_cast<int>(kind))).bind(2, pictureIdentifier);
        if ((code = forget.step()) != SQLITE_DONE) return failSQL(code);
    }
    const std::pair<Picture, std::shared_ptr<Dictionary>> pictures[] = {
        {Picture::Icon, library->icons()},
        {Picture::Thumbnail, library->thumbnails()},
        {Picture::Storyboard, library->storyboards()}};
    for (const auto& [kind, dictionary] : pictures) {
        if (!dictionary) continue;
        for (const auto& [pictureIdentifier, data] : *dictionary) {
            if (data.kind() != Value::Kind::Data) continue;
            keep.reset();
            keep.bind(1, pictureName(static_cast<int>(kind)))
                .bind(2, pictureIdentifier)
                .bind(3, data.dataValue());
            if ((code = keep.step()) != SQLITE_DONE) return failSQL(code);
        }
    }
    if ((code = execute(database, "COMMIT")) != SQLITE_OK) return failSQL(code);

    // The file now holds all of it.
    if (filled_) {
        for (const auto& [kind, pictureIdentifier] : removedPictures_)
            (*filled_)[static_cast<int>(kind)].erase(pictureIdentifier);
        for (const auto& [kind, dictionary] : pictures) {
            if (!dictionary) continue;
            for (const auto& [pictureIdentifier, data] : *dictionary) {
                if (data.kind() != Value::Kind::Data) continue;
                if (data.dataValue().empty()) {
                    (*filled_)[static_cast<int>(kind)].erase(pictureIdentifier);
                } else {
                    (*filled_)[static_cast<int>(kind)].insert(pictureIdentifier);
                }
            }
        }
    }
    for (auto& [recordIdentifier, stored] : written)
        if (stored_.insert_or_assign(recordIdentifier, std::move(stored)).second)
            everyStored_.clear();
    // The dictionaries as the file now holds them: the entries kept, and those that entered.
    listings_.resize(kDictionaryCount);
    for (std::size_t d = 0; d < kDictionaryCount; ++d) {
        if (!listed[d]) continue;
        Listing listing{dictionaries[d], dictionaries[d] ? dictionaries[d]->mutations() : 0, {}};
        if (dictionaries[d]) {
            listing.entries.reserve(listed[d]->size());
            std::size_t i = 0;
            for (const auto& [key, object] : *dictionaries[d]) {
                const std::int64_t from = (*listed[d])[i++];
                listing.entries.push_back(
                    from >= 0
                        ? listings_[d].entries[static_cast<std::size_t>(from)]
                        : Listed{object.borrow<platform::Object>(), &stored_.find(key)->first});
            }
        }
        listings_[d] = std::move(listing);
    }
    if (!gone.empty()) everyStored_.clear();
    for (const auto& recordIdentifier : gone) {
        stored_.erase(recordIdentifier);
        members_.erase(recordIdentifier);
    }
    for (auto& [playlist, change] : members) applyMembers(members_[playlist], std::move(change));
    storedIdentifier_ = identifier;
    storedBatch_ = batch;
    removedPictures_.clear();
    reasons_.clear();
    fingerprints_.clear();
    library->setIcons(Dictionary::make());
    library->setThumbnails(Dictionary::make());
    library->setStoryboards(Dictionary::make());
    changeCount_ = 0;
    return Status::ok();
}

void Catalogue::updateChangeCount(ChangeType) { ++changeCount_; }

std::string Catalogue::reasonForElementWithIdentifier(const std::string& identifier) {
    if (const auto pending = reasons_.find(identifier); pending != reasons_.end())
        return pending->second;
    if (format_ < 2) return {};
    Statement query(database_.get(), "SELECT reason FROM reasons WHERE identifier = ?");
    query.bind(1, identifier);
    return query.step() == SQLITE_ROW ? query.text(0) : std::string();
}

void Catalogue::setReasonForElementWithIdentifier(const std::string& identifier,
                                                  std::string reason) {
    if (reasonForElementWithIdentifier(identifier) == reason) return;
    reasons_[identifier] = std::move(reason);
    ++changeCount_;
}

std::unordered_map<std::string, Bytes> Catalogue::fingerprints() {
    std::unordered_map<std::string, Bytes> all;
    if (format_ >= 3) {
        Statement query(database_.get(), "SELECT identifier, data FROM fingerprints");
        while (query.step() == SQLITE_ROW) all[query.text(0)] = query.blob(1);
    }
    for (const auto& [identifier, data] : fingerprints_) {
        if (data.empty()) {
            all.erase(identifier);
        } else {
            all[identifier] = data;
        }
    }
    return all;
}

void Catalogue::setFingerprintForElementWithIdentifier(const std::string& identifier, Bytes data) {
    fingerprints_[identifier] = std::move(data);
    ++changeCount_;
}

void Catalogue::StatementFinalizer::operator()(sqlite3_stmt* statement) const {
    sqlite3_finalize(statement);
}

Value Catalogue::picture(Picture kind, const std::string& identifier) {
    if (removedPictures_.count({kind, identifier})) return {};
    if (!pictureQuery_) {
        static constexpr std::string_view kQuery =
            "SELECT data FROM pictures WHERE kind = ? AND identifier = ?";
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v3(database_.get(), kQuery.data(), static_cast<int>(kQuery.size()),
                               SQLITE_PREPARE_PERSISTENT, &raw, nullptr) != SQLITE_OK) {
            sqlite3_finalize(raw);
            return {};
        }
        pictureQuery_.reset(raw);
    }
    sqlite3_stmt* query = pictureQuery_.get();
    sqlite3_reset(query);
    const char* name = pictureName(static_cast<int>(kind));
    sqlite3_bind_text(query, 1, name, -1, SQLITE_STATIC);
    sqlite3_bind_text(query, 2, identifier.data(), static_cast<int>(identifier.size()),
                      SQLITE_TRANSIENT);
    Value data;
    if (sqlite3_step(query) == SQLITE_ROW) {
        const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(query, 0));
        const int size = sqlite3_column_bytes(query, 0);
        data = Value::data(bytes ? Bytes(bytes, bytes + size) : Bytes());
    }
    // Reset at once, so that the statement holds no read of its own between lookups.
    sqlite3_reset(query);
    return data;
}

std::optional<PictureSize::Size> Catalogue::thumbnailSize(const std::string& identifier) {
    if (removedPictures_.count({Picture::Thumbnail, identifier})) return std::nullopt;
    if (!pictureRowQuery_) {
        static constexpr std::string_view kQuery =
            "SELECT rowid FROM pictures WHERE kind = ? AND identifier = ?";
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v3(database_.get(), kQuery.data(), static_cast<int>(kQuery.size()),
                               SQLITE_PREPARE_PERSISTENT, &raw, nullptr) != SQLITE_OK) {
            sqlite3_finalize(raw);
            return std::nullopt;
        }
        pictureRowQuery_.reset(raw);
    }
    sqlite3_stmt* query = pictureRowQuery_.get();
    sqlite3_reset(query);
    sqlite3_bind_text(query, 1, pictureName(static_cast<int>(Picture::Thumbnail)), -1,
                      SQLITE_STATIC);
    sqlite3_bind_text(query, 2, identifier.data(), static_cast<int>(identifier.size()),
                      SQLITE_TRANSIENT);
    const bool found = sqlite3_step(query) == SQLITE_ROW;
    const sqlite3_int64 row = found ? sqlite3_column_int64(query, 0) : 0;
    sqlite3_reset(query);
    if (!found) return std::nullopt;
    // The frame header stands near the start; the rest of the picture is not read unless a
    // long header section hides it.
    sqlite3_blob* raw = nullptr;
    if (sqlite3_blob_open(database_.get(), "main", "pictures", "data", row, 0, &raw) != SQLITE_OK) {
        sqlite3_blob_close(raw);
        return std::nullopt;
    }
    const std::unique_ptr<sqlite3_blob, int (*)(sqlite3_blob*)> blob(raw, sqlite3_blob_close);
    const int total = sqlite3_blob_bytes(blob.get());
    constexpr int kHeadBytes = 4096;
    for (const int want : {std::min(total, kHeadBytes), total}) {
        Bytes head(static_cast<std::size_t>(want));
        if (sqlite3_blob_read(blob.get(), head.data(), want, 0) != SQLITE_OK) return std::nullopt;
        if (const auto size = PictureSize::ofJPEG(head)) return size;
        if (want == total) break;
    }
    return std::nullopt;
}

bool Catalogue::hasPicture(Picture kind, const std::string& identifier) {
    const auto library = this->library();
    const std::shared_ptr<Dictionary> unsaved = !library                ? nullptr
                                                : kind == Picture::Icon ? library->icons()
                                                : kind == Picture::Thumbnail
                                                    ? library->thumbnails()
                                                    : library->storyboards();
    if (unsaved) {
        const Value data = unsaved->valueForKey(identifier);
        if (data.kind() == Value::Kind::Data) return !data.dataValue().empty();
    }
    if (!removedPictures_.empty() && removedPictures_.count({kind, identifier})) return false;
    if (!filled_) {
        filled_.emplace();
        // From the index of the filled pictures where the file has it, else from every picture.
        Statement rows(database_.get(),
                       format_ >= 5
                           ? "SELECT kind, identifier FROM pictures INDEXED BY "
                             "pictures_filled WHERE length(data) > 0"
                           : "SELECT kind, identifier FROM pictures WHERE length(data) > 0");
        // Room for a thumbnail and a storyboard of every element, so that the sets do not grow
        // step by step (a listing of 100,000 elements reads 200,000 rows here).
        const std::size_t elements = library ? library->allElements().size() : 0;
        for (const Picture each : {Picture::Thumbnail, Picture::Storyboard})
            (*filled_)[static_cast<int>(each)].reserve(elements);
        while (rows.step() == SQLITE_ROW) {
            const std::string_view name = rows.view(0);
            for (const Picture each : {Picture::Icon, Picture::Thumbnail, Picture::Storyboard})
                if (name == pictureName(static_cast<int>(each)))
                    (*filled_)[static_cast<int>(each)].emplace(rows.view(1));
        }
    }
    return (*filled_)[static_cast<int>(kind)].count(identifier) > 0;
}

bool Catalogue::hasThumbnailForElementWithIdentifier(const std::string& identifier) {
    return hasPicture(Picture::Thumbnail, identifier);
}

bool Catalogue::hasStoryboardForElementWithIdentifier(const std::string& identifier) {
    return hasPicture(Picture::Storyboard, identifier);
}

void Catalogue::removePicture(Picture kind, const std::string& identifier) {
    removedPictures_.insert({kind, identifier});
}

Value Catalogue::iconDataForPlaylistWithIdentifier(const std::string& identifier) {
    return picture(Picture::Icon, identifier);
}
Value Catalogue::thumbnailDataForElementWithIdentifier(const std::string& identifier) {
    return picture(Picture::Thumbnail, identifier);
}
Value Catalogue::storyboardDataForElementWithIdentifier(const std::string& identifier) {
    return picture(Picture::Storyboard, identifier);
}
void Catalogue::removeIconDataForPlaylistWithIdentifier(const std::string& identifier) {
    removePicture(Picture::Icon, identifier);
}
void Catalogue::removeThumbnailDataForElementWithIdentifier(const std::string& identifier) {
    removePicture(Picture::Thumbnail, identifier);
}
void Catalogue::removeStoryboardDataForElementWithIdentifier(const std::string& identifier) {
    removePicture(Picture::Storyboard, identifier);
}

}  // namespace reelkeep
