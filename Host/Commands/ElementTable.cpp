/*
 * Orders elements and lays them out as rows of text cells for a terminal. sort() works out a
 * value, name key and path per element before comparing, while columns() checks a typed list whose
 * result is then handed to rows(). rows() resolves the columns once and fills the cells, with
 * small formatters here and in ElementFacts and CodecNames doing the wording. The elements passed
 * in must not be null, as they are dereferenced unchecked.
 */
#include "Host/Commands/ElementTable.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <optional>

#include "Host/Commands/CodecNames.h"
#include "Host/Commands/ElementFacts.h"
#include "Host/Commands/NaturalOrder.h"
#include "Host/Commands/ParallelLoop.h"
#include "Host/Commands/TerminalText.h"
#include "Platform/Foundation/Array.h"
#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/PathUtilities.h"
#include "Shared/classes/MediaElement.h"
#include "Shared/classes/MediaLibrary.h"
#include "Shared/classes/MediaUserField.h"
#include "Shared/classes/MediaUserKeyword.h"

namespace reelkeep {

using platform::Value;

namespace {

// Seconds from 1970-01-01 to 2001-01-01, where the platform's dates count from.
constexpr double kUnixSecondsAt2001 = 978307200;

std::string text(const Value& value) { return value.isString() ? value.stringValue() : ""; }

// The value an element is sorted by; none when it has none.
std::optional<double> sortValue(const MediaElement& element, const std::string& key) {
    // Brings dates and numbers to one comparable type. A NaN number counts as no value, because it
    // compares as neither less nor greater and would upset the order std::stable_sort relies on.
    auto number = [](const Value& value) -> std::optional<double> {
        if (value.kind() == Value::Kind::Date) return value.dateValue();
        if (!value.isNumber()) return std::nullopt;
        const double number = value.doubleValue();
        return std::isnan(number) ? std::nullopt : std::optional<double>(number);
    };
    if (key == "duration") return number(element.duration());
    if (key == "size") return number(element.size());
    if (key == "date") return number(element.modifiedDate());
    if (key == "created") return number(element.creationDate());
    if (key == "imported") return number(element.importedDate());
    if (key == "resolution") {
        const auto wide = number(element.pixelsWide()), high = number(element.pixelsHigh());
        // A frame without a positive width and height has no resolution and sorts with the
        // elements that lack the value.
        if (!wide || !high || *wide <= 0 || *high <= 0) return std::nullopt;
        // By pixels in a frame, then by width.
        return *wide * *high + *wide / 1e6;
    }
    // "name" ends here too: with no value on either side, sort() goes straight to comparing names.
    return std::nullopt;
}

std::string localTime(const Value& date) {
    if (date.kind() != Value::Kind::Date || !std::isfinite(date.dateValue())) return "";
    // Rounds down to the whole second, so that times before 1970 also go to the earlier second;
    // the cast alone would round them towards zero. A date of 0 becomes 978307200, which is
    // 2001-01-01 00:00 in UTC and is shown in the local time zone.
    const double unix = std::floor(date.dateValue() + kUnixSecondsAt2001);
    // Checked before the cast, since converting a double that does not fit in time_t is undefined.
    // The limits also keep the year short enough for the buffer.
    if (unix < -62135596800.0 || unix > 253402300799.0) return "";
    const std::time_t seconds = static_cast<std::time_t>(unix);
    std::tm parts{};
    if (!::localtime_r(&seconds, &parts)) return "";
    char buffer[32];
    const std::size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M", &parts);
    return std::string(buffer, length);
}

std::string codecs(const MediaElement& element) {
    std::string video = CodecNames::shortName(text(element.videoCodec()));
    const std::string audio = CodecNames::shortName(text(element.audioCodec()));
    // The comma is added only when there is a video codec before it, so a sound file shows its
    // audio codec alone.
    if (!audio.empty()) video += (video.empty() ? "" : ", ") + audio;
    return video;
}

// Looks at active fields only, so a field that is not active cannot be chosen as a column. The
// first match wins, and no match gives null.
std::shared_ptr<MediaUserField> fieldNamed(const MediaLibrary& library, const std::string& name) {
    for (const auto& field : library.activeUserFields())
        if (text(field->name()) == name) return field;
    return nullptr;
}

// Changes ASCII letters only; the bytes of other UTF-8 characters pass through, so a header made
// from a field's name stays valid text.
std::string upper(std::string name) {
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return name;
}

}  // namespace

const std::vector<std::string>& ElementTable::sortKeys() {
    static const std::vector<std::string> kKeys = {"name",    "duration", "size",      "date",
                                                   "created", "imported", "resolution"};
    return kKeys;
}

// These names must also stand in knownColumns(), or rows() would take them for user fields.
const std::vector<std::string>& ElementTable::defaultColumns() {
    static const std::vector<std::string> kColumns = {"name", "time", "resolution", "codecs",
                                                      "status"};
    return kColumns;
}

// The order here is a contract with the Column enum in rows(), which turns a position in this list
// into an enumerator: "size" is at index 7, and so is Column::Size. A new column goes at the same
// place in both, before Field.
const std::vector<std::string>& ElementTable::knownColumns() {
    static const std::vector<std::string> kColumns = {
        "name",    "time",        "resolution", "aspect", "codecs",  "video",     "audio",
        "size",    "rate",        "status",     "date",   "created", "imported",  "rating",
        "display", "orientation", "keywords",   "path",   "folder",  "identifier"};
    return kColumns;
}

void ElementTable::sort(Elements& elements, const std::string& key, bool reverse) {
    struct Entry {
        std::shared_ptr<MediaElement> element;
        std::optional<double> value;
        std::string name;
        std::string path;
    };
    // The keys of a large catalogue are made on a few threads (they only read the elements).
    std::vector<Entry> entries(elements.size());
    // The vector already has its full size and each step writes just its own slot, so the threads
    // need no lock. Making the name keys here also spares the comparison from building them again
    // and again.
    ParallelLoop::run(elements.size(), 5000, [&](std::size_t i) {
        const auto& element = elements[i];
        entries[i] = {element, sortValue(*element, key), NaturalOrder::key(text(element->name())),
                      text(element->path())};
    });
    std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
        // Decided before reverse is looked at, which keeps elements without a value last in both
        // directions. For durations 90, none and 60 the result is 60, 90, none, and reversed 90,
        // 60, none.
        if (a.value.has_value() != b.value.has_value()) return a.value.has_value();
        int order = 0;
        // Both sides have a value or neither does at this point, so testing a.value is enough
        // before reading b's.
        if (a.value && *a.value != *b.value) order = *a.value < *b.value ? -1 : 1;
        if (order == 0) order = NaturalOrder::compare(a.name, b.name);
        if (order == 0) order = a.path.compare(b.path);
        // Reversing turns the ties by name and path around as well. Entries equal in all three
        // give false either way, as a strict order must, and keep their earlier places.
        return reverse ? order > 0 : order < 0;
    });
    // The caller's vector is filled again only after the sort, with the pointers moved out of the
    // entries.
    for (std::size_t i = 0; i < entries.size(); ++i) elements[i] = std::move(entries[i].element);
}

Status ElementTable::columns(const std::string& list, const MediaLibrary& library,
                             std::vector<std::string>* columns) {
    std::vector<std::string> chosen;
    std::size_t start = 0;
    // The "<=" lets an empty piece at the end be examined: "name," yields "name" and then "",
    // which goes through the same check as the other pieces. After the last piece start is size()
    // + 1 and the loop ends.
    while (start <= list.size()) {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        std::string column = list.substr(start, end - start);
        while (!column.empty() && column.front() == ' ') column.erase(column.begin());
        while (!column.empty() && column.back() == ' ') column.pop_back();
        const auto& known = knownColumns();
        // Names are matched exactly, capitals included. The output is not touched when a piece is
        // refused.
        if (std::find(known.begin(), known.end(), column) == known.end() &&
            !fieldNamed(library, column)) {
            std::string names;
            for (const auto& name : known) names += (names.empty() ? "" : ", ") + name;
            return Status::invalid("--show takes columns separated by commas: " + names +
                                   ", or the name of a field; not '" + column + "'");
        }
        // Repeated names are kept, so "name,name" gives two columns.
        chosen.push_back(column);
        start = end + 1;
    }
    *columns = std::move(chosen);
    return Status::ok();
}

ElementTable::Rows ElementTable::rows(const Elements& elements, MediaLibrary& library,
                                      const std::vector<std::string>& columns) {
    enum class Column {
        Name,
        Time,
        Resolution,
        Aspect,
        Codecs,
        Video,
        Audio,
        Size,
        Rate,
        Status,
        Date,
        Created,
        Imported,
        Rating,
        Display,
        Orientation,
        Keywords,
        Path,
        Folder,
        Identifier,
        Field
    };
    // Each column's kind, and a user field's identifier, found once.
    std::vector<std::pair<Column, std::string>> kinds;
    Rows rows;
    // One more than the elements, for the header row.
    rows.reserve(elements.size() + 1);
    std::vector<std::string> header;
    for (const auto& column : columns) {
        header.push_back(upper(column));
        const auto& known = knownColumns();
        const auto at = std::find(known.begin(), known.end(), column);
        if (at != known.end()) {
            // The cast relies on the enum following the order of knownColumns(). A known column is
            // tried first, so it hides a user field of the same name.
            kinds.emplace_back(static_cast<Column>(at - known.begin()), std::string());
        } else {
            const auto field = fieldNamed(library, column);
            // A name that is neither known nor an active field gets an empty identifier; its
            // column is still there, filled with "-".
            kinds.emplace_back(Column::Field, field ? text(field->identifier()) : std::string());
        }
    }
    rows.push_back(std::move(header));
    // The files are examined only if the status column is asked for. Otherwise statuses stays
    // empty, which is fine because the Status case is the one place that indexes it, in step with
    // elements.
    const bool statusShown = std::any_of(
        kinds.begin(), kinds.end(), [](const auto& kind) { return kind.first == Column::Status; });
    // Every file looked at once, together.
    const std::vector<ElementFacts::FileStatus> statuses =
        statusShown ? ElementFacts::fileStatuses(elements)
                    : std::vector<ElementFacts::FileStatus>();
    // Either dictionary may be null; the Status case tests both before use.
    const auto& main = library.elements();
    const auto& trash = library.trash();
    for (std::size_t index = 0; index < elements.size(); ++index) {
        const auto& element = elements[index];
        std::vector<std::string> row;
        row.reserve(kinds.size());
        for (const auto& [column, field] : kinds) {
            std::string cell;
            switch (column) {
                case Column::Name:
                    cell = cut(text(element->name()), kNameColumns);
                    break;
                case Column::Time:
                    cell = ElementFacts::runningTime(element->duration());
                    break;
                case Column::Resolution:
                    cell = ElementFacts::shownResolution(*element);
                    break;
                case Column::Aspect:
                    cell = ElementFacts::shownAspectRatio(*element);
                    break;
                case Column::Codecs:
                    cell = codecs(*element);
                    break;
                case Column::Video:
                    cell = CodecNames::shortName(text(element->videoCodec()));
                    break;
                case Column::Audio:
                    cell = CodecNames::shortName(text(element->audioCodec()));
                    break;
                case Column::Size:
                    cell = readableSize(element->size());
                    break;
                case Column::Rate: {
                    const Value rate = element->frameRate();
                    if (rate.isNumber() && rate.doubleValue() > 0) {
                        // 29.97, 25, 23.976: three decimals at most, no trailing zeros.
                        char buffer[32];
                        // A rate of 25 is written "25.000", loses its zeros and then its point.
                        // The loop that strips zeros stops at the point, so 100 does not shrink to
                        // 1.
                        std::snprintf(buffer, sizeof buffer, "%.3f", rate.doubleValue());
                        cell = buffer;
                        while (cell.back() == '0') cell.pop_back();
                        if (cell.back() == '.') cell.pop_back();
                    }
                    break;
                }
                case Column::Status: {
                    cell = ElementFacts::statusName(*element, library, statuses[index]);
                    // In the trash when no dictionary before it holds the element.
                    const Value identifier = element->identifier();
                    // An element held by both dictionaries is not marked.
                    if (identifier.isString() && trash &&
                        trash->contains(identifier.stringValue()) &&
                        !(main && main->contains(identifier.stringValue())))
                        cell += " (in the trash)";
                    break;
                }
                case Column::Date:
                    cell = localTime(element->modifiedDate());
                    break;
                case Column::Created:
                    cell = localTime(element->creationDate());
                    break;
                case Column::Imported:
                    cell = localTime(element->importedDate());
                    break;
                case Column::Rating:
                    // An element without a numeric rating leaves the cell empty, which tells it
                    // apart from a rating of 0.
                    if (element->rating().isNumber())
                        cell = std::to_string(element->rating().longLongValue());
                    break;
                case Column::Display:
                case Column::Orientation:
                    // Both columns come from the same size, shown either as its orientation or as
                    // text like "1920 x 1080". Without a size the cell stays empty.
                    if (const auto size = ElementFacts::displaySize(*element, library))
                        cell = column == Column::Orientation ? ElementFacts::orientation(size)
                                                             : std::to_string(size->width) + " x " +
                                                                   std::to_string(size->height);
                    break;
                case Column::Keywords:
                    // Joins the names with commas; entries that are not MediaUserKeyword objects
                    // are passed over.
                    if (const auto objects = element->userKeywordObjects())
                        for (const Value& keyword : *objects)
                            if (const auto object = keyword.objectAs<MediaUserKeyword>())
                                cell += (cell.empty() ? "" : ", ") + text(object->name());
                    break;
                case Column::Path:
                    cell = text(element->path());
                    break;
                case Column::Folder:
                    cell = text(element->parentFolder());
                    break;
                case Column::Identifier:
                    cell = text(element->identifier());
                    break;
                case Column::Field:
                    // The value is asked for by the field's identifier, not its name. text() lets
                    // only strings through, so another kind of value shows as "-".
                    if (!field.empty()) cell = text(element->valueForUndefinedKey(field));
                    break;
            }
            // A cell is added even when there is nothing to show, so the row has as many cells as
            // the header.
            row.push_back(cell.empty() ? "-" : std::move(cell));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string ElementTable::readableSize(const Value& bytes) {
    if (!bytes.isNumber() || bytes.doubleValue() < 0) return "";
    const double count = bytes.doubleValue();
    // Small counts are worded here, with any fraction dropped: 999.5 gives "999 bytes". From 1000
    // on GLib chooses the unit.
    if (count < 1000) return std::to_string(static_cast<long long>(count)) + " bytes";
    // The string belongs to the caller and must go back through g_free, so it is copied first.
    gchar* formatted = g_format_size(static_cast<guint64>(count));
    std::string result = formatted;
    g_free(formatted);
    // GLib separates the number from its unit with a no-break space.
    for (std::size_t at; (at = result.find("\u00A0")) != std::string::npos;)
        result.replace(at, 2, " ");
    return result;
}

std::size_t ElementTable::displayWidth(std::string_view text) {
    // Plain text takes a column a byte, which avoids decoding it.
    if (TerminalText::isPlain(text)) return text.size();
    // g_utf8_get_char and g_utf8_next_char expect valid UTF-8, so validity must be settled before
    // the loop.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return text.size();
    std::size_t width = 0;
    for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        // Tested before the width, so a combining mark adds nothing. "é" as one character is 2
        // bytes and 1 column; "日本" is 6 bytes and 4 columns.
        if (g_unichar_iszerowidth(c)) continue;
        width += g_unichar_iswide(c) ? 2 : 1;
    }
    return width;
}

std::string ElementTable::cut(std::string_view text, std::size_t columns) {
    // Text exactly as wide as columns is returned whole, without "…".
    if (displayWidth(text) <= columns) return std::string(text);
    // Bytes count as columns here, as in displayWidth(), and the cut may fall anywhere since there
    // are no valid characters to keep whole.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return std::string(text.substr(0, columns > 0 ? columns - 1 : 0)) + "…";
    // Room for the "…", one column.
    std::string result;
    std::size_t width = 0;
    for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        const std::size_t w = g_unichar_iszerowidth(c) ? 0 : (g_unichar_iswide(c) ? 2 : 1);
        // The 1 is the place of the "…". With 4 columns "abcdef" becomes "abc…", while "日本語"
        // becomes "日…", 3 columns wide, since a second wide character would need 5. A combining
        // mark after the last kept character still fits, so it is not parted from its letter.
        if (width + w + 1 > columns) break;
        width += w;
        // Appends all the bytes of the character, so the result never ends inside a UTF-8
        // sequence.
        result.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
    }
    return result + "…";
}

}  // namespace reelkeep
