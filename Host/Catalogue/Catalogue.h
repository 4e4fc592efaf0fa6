// Catalogue: the host's Document: one library kept in one SQLite database file (WAL), with the
// pictures of its elements and playlists, and the commands' way to open, read and save it.
//
// The file holds the library's identifier and batch; one row per record (element, playlist,
// user field, keyword) with its keyed archive and the library dictionaries that hold it (an
// element may be both in "queue" and in one of "elements", "trash", "error"); the playlists'
// element references, a row each (playlist, position, element), so that the archive of a
// playlist holds none; and the picture data (icons, thumbnails, storyboards) as blobs under
// their identifiers. Opening puts the members back into a library and calls its synchronize;
// save writes, in one transaction, the rows whose archive or dictionaries changed, deletes those
// of records gone, writes the references that entered or left a playlist, and stores the
// pictures set through the library since the last save. A writer keeps each record's state mark
// (MediaRecord::appendStateMark) as read or written, and each dictionary's and playlist's
// entries in their order: a save archives only the records whose mark moved, and finds those
// that entered or left a dictionary or a playlist by comparing the entries in order, so that it
// costs what changed and a walk of the marks (on several threads), not archiving the catalogue.
//
// Two runs at once. A reader (Access::Read) reads the catalogue as the last save left it, in one
// read transaction for its whole life, and never waits for a writer. A writer (Access::Write)
// holds the catalogue from open until it goes: its process id, start time, host and command
// stand in the file's holder row. A second writer waits up to Options::patience for the holder
// to go, then is refused with Status::Code::Busy naming the holder (or, with
// Options::waitForHolder, waits as long as the holder holds it). A holder row whose process
// has gone (a crash, a kill) is taken over.
//
// Refused, and never written to (Status::Code::BadCatalogue): a file that is no SQLite database
// or a damaged one, an SQLite database of another program, a catalogue of a newer format, a
// record that does not decode, tables not as this program makes them, an index that disagrees
// with its table, a reference of no playlist or one held twice by a playlist; for a writer also a
// file that SQLite's page check finds damaged (reading does not meet every damage that writing
// would spread). The page check reads the whole file, the pictures too; a writer skips it for a
// file in the state that the last writer left, which is recorded in the file's extended attribute
// user.reelkeep.checked when a writer goes; for such a file every run also leaves out the walk of
// the pictures' pages. A writer reads the whole catalogue before its holder row is committed. A
// missing file is made by a writer (folders too) and is Status::Code::NotFound to a reader.
//
// Ownership: the catalogue owns its library (Document::library) and its database connection;
// hold it by the std::shared_ptr that open gives. Threads: one thread at a time, the one that
// uses the library; save archives the records on helper threads of its own, which only read
// the library and have ended when it returns.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Host/Pages/PictureSize.h"
#include "Host/Status.h"
#include "Platform/Foundation/Value.h"
#include "Shared/classes/Document.h"

struct sqlite3;
struct sqlite3_stmt;

namespace reelkeep {

namespace platform {
class NotificationCenter;
}
class MediaLibrary;

class Catalogue final : public Document {
  public:
    enum class Access { Read, Write };

    // The format this program writes (the database's user_version), and its application_id
    // ("RKLB"), which tells a catalogue from another program's SQLite database. Format 1 holds
    // the library and its pictures; 2 adds the reasons why files could not be read; 3 the
    // fingerprints that finding duplicates compares; 4 keeps the playlists' element references
    // in a table of their own, so that a save writes those that changed; 5 an index of the
    // pictures that hold bytes, so that a listing tells which elements have pictures without
    // reading them. A file of
    // an older format is read as it is, and a writer upgrades it when it opens it (in the
    // transaction that makes it the holder); a newer one is refused.
    static constexpr int kFormatVersion = 5;
    static constexpr std::int32_t kApplicationID = 0x524B4C42;
    // How long a second writer waits for the holder before it is refused.
    static constexpr std::chrono::milliseconds kWriterPatience{3000};

    struct Options {
        Access access = Access::Read;
        // What this run is, as the holder row shows it to a second writer ("reelkeep import
        // /home/ann/Videos").
        std::string command;
        std::chrono::milliseconds patience = kWriterPatience;
        // A writer that waits for the holder however long it holds (until the process is
        // ended), instead of being refused after patience; told, once, when it begins to wait:
        // "waiting for the import, process 4242, to finish; Ctrl-C gives up".
        bool waitForHolder = false;
        std::function<void(const std::string& message)> waiting;
        // Where the library posts its notifications; none are posted without one.
        std::shared_ptr<platform::NotificationCenter> notificationCenter;
    };

    // $XDG_DATA_HOME/reelkeep/library.reelkeep, or ~/.local/share/reelkeep/library.reelkeep
    // when XDG_DATA_HOME is unset or not absolute.
    static std::string defaultPath();

    // Opens the catalogue at path into *catalogue. On failure *catalogue is null and the status
    // says why; the file is then as it was.
    static Status open(const std::string& path, const Options& options,
                       std::shared_ptr<Catalogue>* catalogue);

    // Releases the holder row of a writer. Unsaved changes are dropped.
    ~Catalogue() override;

    const std::string& path() const { return path_; }
    // The format of the file as this catalogue reads it: kFormatVersion for a writer, the
    // file's own for a reader.
    std::int64_t format() const { return format_; }
    Access access() const { return access_; }
    // Whether the library changed (updateChangeCount) since the open or the last save.
    bool isEdited() const { return changeCount_ > 0; }

    // Writes the library and the pictures set through it in one transaction; afterwards the
    // pictures are answered from the file and the library's picture dictionaries are empty. On
    // failure nothing of it is in the file, the library is as it was, and a later save tries
    // again. A reader cannot save (Status::Code::Failed).
    Status save();
    // save for a writer that knows which elements it changed since the last save (an import
    // that takes in one delivery at a time): the other elements count as unchanged unless they
    // entered or left a dictionary, so only the changed ones are archived and compared, and a
    // save costs what changed rather than the whole catalogue. Playlists, fields and keywords
    // are compared as by save.
    Status saveElements(const std::unordered_set<std::string>& changed);

    // Why the file of an element could not be read, in the tools' words ("ffprobe: moov atom not
    // found"); empty when none is known (always, in a file of format 1).
    std::string reasonForElementWithIdentifier(const std::string& identifier);
    // Sets it; an empty reason forgets it. The next save writes it, and a save that forgets an
    // element forgets its reason.
    void setReasonForElementWithIdentifier(const std::string& identifier, std::string reason);
    // The fingerprints of elements (VideoFingerprint's stored form) by element identifier: those
    // the file holds, with those set since the last save. Empty in a file without them.
    std::unordered_map<std::string, platform::Bytes> fingerprints();
    // Sets an element's fingerprint; empty data forgets it. The next save writes it, and a save
    // that forgets an element forgets its fingerprint.
    void setFingerprintForElementWithIdentifier(const std::string& identifier,
                                                platform::Bytes data);

    // Document: marks the catalogue as edited.
    void updateChangeCount(ChangeType change) override;
    // Document: the stored pictures (data), absent when the file holds none or once removed.
    // A reader answers from the state it opened.
    platform::Value iconDataForPlaylistWithIdentifier(const std::string& identifier) override;
    platform::Value thumbnailDataForElementWithIdentifier(const std::string& identifier) override;
    platform::Value storyboardDataForElementWithIdentifier(const std::string& identifier) override;
    // Whether there is a picture of the element that is not empty, as the pictures answers would
    // tell, without reading the pictures: the file's are looked up in a list of the picture rows
    // that hold bytes, made at the first question (a listing asks for every element).
    bool hasThumbnailForElementWithIdentifier(const std::string& identifier);
    bool hasStoryboardForElementWithIdentifier(const std::string& identifier);
    // Document: forgets the stored picture; the next save deletes it from the file.
    void removeIconDataForPlaylistWithIdentifier(const std::string& identifier) override;
    void removeThumbnailDataForElementWithIdentifier(const std::string& identifier) override;
    void removeStoryboardDataForElementWithIdentifier(const std::string& identifier) override;
    // The size of the stored thumbnail of an element, read from its first bytes; none when the
    // file holds none (or it is no JPEG). Pictures set since the last save are not seen.
    std::optional<PictureSize::Size> thumbnailSize(const std::string& identifier);

    Catalogue(const Catalogue&) = delete;
    Catalogue& operator=(const Catalogue&) = delete;

  private:
    enum class Picture { Icon, Thumbnail, Storyboard };
    struct DatabaseCloser {
        void operator()(sqlite3* database) const;
    };
    using DatabasePtr = std::unique_ptr<sqlite3, DatabaseCloser>;
    struct StatementFinalizer {
        void operator()(sqlite3_stmt* statement) const;
    };
    using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;
    // What the file holds of one record, as last read or written. A writer keeps the record it
    // was read into or written from, and that record's state mark then (appendStateMark): while
    // the mark is the same, the record is as the file holds it, and a save passes it by. A record
    // without a mark is archived by every save and compared with the archive kept here. A reader
    // keeps none.
    struct Stored {
        std::string dictionaries;
        platform::Value object;
        const platform::Object* record = nullptr;  // the object's, alive while it holds it
        bool marked = false;
        std::vector<std::uint64_t> mark;
        platform::Bytes archive;  // unmarked records only
    };
    // One of the library's seven dictionaries of records as the file holds it: the dictionary,
    // its count of changes, and its entries in its order, each the record and the identifier of
    // its row (a key of stored_). While the count is the same, no record entered or left it; when
    // it moved, comparing the entries in order tells which did, without looking at the others.
    struct Listed {
        const platform::Object* record = nullptr;
        const std::string* identifier = nullptr;
    };
    struct Listing {
        std::shared_ptr<platform::Dictionary> dictionary;
        std::uint64_t mutations = 0;
        std::vector<Listed> entries;
    };
    // A playlist's element references as the members table holds them, in their order, each
    // with its position there; next is the position of the next one added. A playlist whose
    // references are not all strings keeps them in its archive, and none here (inTable false).
    struct Members {
        std::shared_ptr<platform::Set> set;
        std::uint64_t mutations = 0;
        bool inTable = true;
        std::vector<std::pair<platform::Value, std::int64_t>> references;
        std::int64_t next = 0;
        // A save's change of them, kept apart until its transaction is committed: for each
        // reference now, in order, the index of its entry before (-1 for one added), and the
        // entries added (in references, which a change holds no more of).
        std::vector<std::int64_t> from;
    };
    // Members after a save's change, made of the entries before and those added; before is
    // used up.
    static void applyMembers(Members& before, Members&& change);
    // What of a record's state the Stored keeps for it, taken now.
    static Stored storedFor(std::string dictionaries, platform::Value object,
                            platform::Bytes archive);
    // Whether the record is as stored says it was.
    static bool isUnchanged(const Stored& stored, const platform::Object* record,
                            std::vector<std::uint64_t>& scratch);

    Catalogue(std::string path, Access access, DatabasePtr database);

    Status claim(const Options& options);
    void release();
    // Damage was met: the file is no longer recorded as checked.
    void forgetCheck();
    Status load(const std::shared_ptr<platform::NotificationCenter>& center);
    // Puts the members table's rows into the playlists' references, and notes them.
    Status loadMembers(const MediaLibrary& library);
    // A writer's upgrade of a file whose playlists keep their references in their archives:
    // writes them into the members table and the playlists' archives without them. SQLite's
    // code.
    int moveMembersIntoTable(const MediaLibrary& library);
    // Makes the members table's rows of the playlist follow its references (in the save's
    // transaction), and says in *change how the noted members change with them (applyMembers
    // once committed). SQLite's code.
    int writeMembers(const std::string& playlist, const std::shared_ptr<platform::Set>& set,
                     const Members* before, Members* change);
    // changed: as saveElements; null to compare every record.
    Status write(const std::unordered_set<std::string>* changed);
    platform::Value picture(Picture kind, const std::string& identifier);
    void removePicture(Picture kind, const std::string& identifier);
    bool hasPicture(Picture kind, const std::string& identifier);

    // Constant after open.
    const std::string path_;
    const Access access_;
    DatabasePtr database_;
    // The picture lookup, prepared once (a gallery asks thousands of times); goes before the
    // database.
    StatementPtr pictureQuery_;
    StatementPtr pictureRowQuery_;
    bool holding_ = false;  // a writer whose holder row stands in the file
    // A writer whose file passed the page check (or was in the state a writer left it): what it
    // leaves is recorded as checked when it goes.
    bool checked_ = false;
    std::int64_t format_ = kFormatVersion;

    // The file's state as this catalogue last read or wrote it.
    std::unordered_map<std::string, Stored> stored_;
    // The seven dictionaries as last read or written (none before the first save), and the
    // members of every playlist.
    std::vector<Listing> listings_;
    std::unordered_map<std::string, Members> members_;
    // Every entry of stored_, for a walk on several threads; made again when it has been
    // cleared (a save that added or forgot a record), so that the entries it names are there.
    std::vector<const std::pair<const std::string, Stored>*> everyStored_;
    std::string storedIdentifier_;
    std::string storedBatch_;
    // Reasons set since the last save (empty: forgotten).
    std::unordered_map<std::string, std::string> reasons_;
    // The file's pictures that hold bytes, once asked for; up to date after each save.
    // By kind (Picture's value), the identifiers of the pictures.
    std::optional<std::array<std::unordered_set<std::string>, 3>> filled_;
    // Fingerprints set since the last save (empty: forgotten).
    std::unordered_map<std::string, platform::Bytes> fingerprints_;
    // Pictures removed since the last save.
    std::set<std::pair<Picture, std::string>> removedPictures_;
    std::uint64_t changeCount_ = 0;
};

}  // namespace reelkeep
