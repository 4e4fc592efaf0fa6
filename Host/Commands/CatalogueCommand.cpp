/*
 * Carries out one catalogue command: it opens the catalogue, runs the method for the action, and
 * returns a Status whose failures stop the command. CatalogueCommand::run() builds a Session,
 * which holds the options, the output stream and the open catalogue that its methods share.
 * Session::open() has to succeed before Session::run(), as the library pointer is null until then.
 * Commands that take several elements go through chosenElements(), check what they were given,
 * change the library, and end in savedChange(), which marks the document changed and saves it.
 * Listings gather their rows first and then print them either as JSON or as a table.
 */
#include "Host/Commands/CatalogueCommand.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "Host/Catalogue/Catalogue.h"
#include "Host/Catalogue/CatalogueExport.h"
#include "Host/Commands/DuplicatesCommand.h"
#include "Host/Commands/ElementFacts.h"
#include "Host/Commands/ElementFinder.h"
#include "Host/Commands/ElementPredicate.h"
#include "Host/Commands/ElementTable.h"
#include "Host/Commands/ElementView.h"
#include "Host/Commands/TerminalText.h"
#include "Host/ImportRun/ProgressReporter.h"
#include "Host/Pages/GalleryWriter.h"
#include "Host/Pages/JSONText.h"
#include "Platform/Foundation/Array.h"
#include "Platform/Foundation/ComparisonPredicate.h"
#include "Platform/Foundation/CompoundPredicate.h"
#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/Expression.h"
#include "Platform/Foundation/PathUtilities.h"
#include "Platform/Foundation/Predicate.h"
#include "Shared/classes/MediaElement.h"
#include "Shared/classes/MediaLibrary.h"
#include "Shared/classes/MediaPlaylist.h"
#include "Shared/classes/MediaUserField.h"
#include "Shared/classes/MediaUserKeyword.h"

namespace reelkeep {

using Action = CommandLine::Action;
using platform::Value;
using ElementPtr = std::shared_ptr<MediaElement>;
using PredicatePtr = std::shared_ptr<const platform::Predicate>;

namespace {

// A value that is not a string gives the empty text, so a missing name, type or identifier
// compares and prints as "" and needs no test by the caller.
std::string text(const Value& value) { return value.isString() ? value.stringValue() : ""; }
std::string quoted(const std::string& name) { return "'" + name + "'"; }

// Rows printed as columns aligned under a header, two spaces apart.
// Every cell is shown escaped (TerminalText), and lined up by its width on the terminal.
void printTable(std::ostream& out, std::vector<std::vector<std::string>> rows) {
    // A plain cell counts one column per byte. Any other cell is measured by TerminalText, as its
    // bytes and its columns on the terminal can differ.
    auto width = [](const std::string& cell) {
        return TerminalText::isPlain(cell) ? cell.size() : TerminalText::width(cell);
    };
    // Two passes are needed: the first escapes the cells and finds the widest of each column, the
    // second pads to those widths. Rows may differ in length, as a column's width is added when a
    // row first reaches it.
    std::vector<std::size_t> widths;
    for (auto& row : rows)
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (!TerminalText::isPlain(row[i])) row[i] = TerminalText::escaped(row[i]);
            if (widths.size() <= i) widths.push_back(0);
            // The width is taken after escaping, so the padding below matches what is really
            // written.
            widths[i] = std::max(widths[i], width(row[i]));
        }
    std::string line;
    for (const auto& row : rows) {
        line.clear();
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            // The pad is the column's width less the cell's own, plus two: in a column 8 wide a
            // cell of 2 gets 8 - 2 + 2 = 8 blanks, and the next column starts at position 10. The
            // last cell gets no pad, and blanks left by empty cells at the end are stripped.
            if (i + 1 < row.size()) line.append(widths[i] - width(row[i]) + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        line += '\n';
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
    }
}

// One command's work on one open catalogue. It keeps references to the options and the stream, so
// both must outlive it, and its methods may be called only after open() has returned success,
// since they use library_ untested.
class Session {
  public:
    Session(const CommandLine::Options& options, std::ostream& out)
        : options_(options), out_(out) {}

    // Opens the catalogue that --library names, or the default one, with the access the caller
    // chose. On failure library_ stays null and the Status goes back unchanged.
    Status open(Catalogue::Access access, const std::string& commandText) {
        Catalogue::Options open;
        open.access = access;
        open.command = commandText;
        open.waitForHolder = options_.wait;
        // The message about waiting goes to standard error, apart from what the command writes to
        // out_, so a JSON listing is not mixed with it. It is flushed at once by std::endl, since
        // the wait follows.
        open.waiting = [](const std::string& message) {
            std::cerr << "reelkeep: " << TerminalText::escaped(message) << std::endl;
        };
        Status status =
            Catalogue::open(options_.library.value_or(Catalogue::defaultPath()), open, &catalogue_);
        if (status) library_ = catalogue_->library();
        return status;
    }
    Status save() { return catalogue_->save(); }
    const std::shared_ptr<Catalogue>& catalogue() const { return catalogue_; }

    // Chooses the method for the action. Opposite commands share one method and differ by a bool,
    // which is true for adding a keyword or playlist member but also true for removing a field.
    Status run(Action action) {
        switch (action) {
            case Action::List:
                return list();
            case Action::Show:
                return show();
            case Action::Rename:
                return rename();
            case Action::Trash:
                return trash();
            case Action::Restore:
                return restore();
            case Action::EmptyTrash:
                return emptyTrash();
            case Action::Playlists:
                return playlists();
            case Action::PlaylistCreate:
                return playlistCreate();
            case Action::PlaylistAdd:
                return playlistAddOrRemove(true);
            case Action::PlaylistRemove:
                return playlistAddOrRemove(false);
            case Action::PlaylistDelete:
                return playlistDelete();
            case Action::PlaylistRepair:
                return playlistRepair();
            case Action::Keywords:
                return keywords();
            case Action::KeywordAdd:
                return keyword(true);
            case Action::KeywordRemove:
                return keyword(false);
            case Action::Fields:
                return fields();
            case Action::FieldSet:
                return fieldSet();
            case Action::Rating:
                return rating();
            case Action::FieldRemove:
                return fieldRemoveOrRestore(true);
            case Action::FieldRestore:
                return fieldRemoveOrRestore(false);
            case Action::Export:
                return exportFolder();
            case Action::Gallery:
                return gallery();
            case Action::Duplicates:
                return duplicates();
            // Reached by actions that do not work on an open catalogue, such as Help or Import.
            default:
                return Status::usage("not a catalogue command");
        }
    }

  private:
    // Finding what the user named.

    Status findElement(const std::string& name, ElementPtr* found) const {
        return ElementFinder::find(*library_, name, found);
    }

    // The elements named, each once, in the order given.
    Status findElements(std::vector<ElementPtr>* found) const {
        // Repeats are told by the element's identifier, not by the name typed, so two different
        // names for one element also count once.
        std::set<std::string> seen;
        for (const std::string& name : options_.elements) {
            ElementPtr element;
            // The first name that fails ends the search, and found may then hold the elements
            // before it. Callers return the Status without using them.
            if (Status status = findElement(name, &element); !status) return status;
            if (seen.insert(text(element->identifier())).second) found->push_back(element);
        }
        return Status::ok();
    }

    // Every element but those in the trash: the catalogue's videos, the unreadable files and
    // those waiting for an importer.
    std::vector<ElementPtr> listed() const {
        std::vector<ElementPtr> elements;
        // The order here is the order of the result: videos, then unreadable files, then waiting
        // ones. The array holds the addresses of the library's own dictionary pointers, so nothing
        // is copied.
        const std::shared_ptr<platform::Dictionary>* const held[] = {
            &library_->elements(), &library_->error(), &library_->queue()};
        elements.reserve((*held[0])->count());
        // Each once: an element that an earlier dictionary holds was listed there.
        for (std::size_t at = 0; at < std::size(held); ++at)
            for (const auto& [identifier, value] : **held[at])
                if (!library_->trash()->contains(identifier) &&
                    std::none_of(held, held + at, [&](const auto* earlier) {
                        // The range searched runs from the first dictionary up to, but not
                        // including, the current one. For the first it is empty and nothing is
                        // held back; for the queue it covers the videos and the unreadable files.
                        return (*earlier)->contains(identifier);
                    }))
                    if (auto element = value.objectAs<MediaElement>()) elements.push_back(element);
        return elements;
    }

    // What a change works on: the elements named, or with --where those among within that
    // match.
    Status chosenElements(const std::vector<ElementPtr>& within,
                          std::vector<ElementPtr>* chosen) const {
        // Without --where the list within is not consulted: a named element is returned even when
        // it lies outside it. That is why trash(), restore() and playlistAddOrRemove() test
        // membership themselves afterwards. With --where, names in options_.elements are ignored.
        if (!options_.where) return findElements(chosen);
        PredicatePtr predicate;
        if (Status status = parsePredicate(*options_.where, &predicate); !status) return status;
        *chosen = ElementView::filter(within, *predicate, *library_);
        return Status::ok();
    }

    // Saves a change of count elements; a change of several (or by --where) says how many.
    Status savedChange(std::size_t count, const std::string& what) {
        // With nothing changed the document is neither marked nor saved, so a --where that matches
        // nothing leaves the catalogue file as it was.
        if (count > 0) {
            library_->document()->updateChangeCount(Document::ChangeType::NSChangeDone);
            if (Status saved = save(); !saved) return saved;
        }
        // The count is printed after the save, so it is not claimed for a change that failed to be
        // stored. One element named directly gives no output; a --where that matches none still
        // prints, for example, "0 elements restored".
        if (options_.where || options_.elements.size() > 1)
            out_ << count << (count == 1 ? " element " : " elements ") << what << "\n";
        return Status::ok();
    }

    // Finds a playlist by identifier or by name. NotFound means that neither matched, and Invalid
    // that the name is shared; duplicates() and playlistCreate() tell these codes apart, so they
    // must stay distinct.
    Status findPlaylist(const std::string& name, std::shared_ptr<MediaPlaylist>* found) const {
        // The identifier is tried first, so a playlist can be reached by it even when several
        // share a name, as the message for an ambiguous name advises.
        if (auto playlist = library_->playlistWithIdentifier(name)) {
            *found = playlist;
            return Status::ok();
        }
        std::vector<std::shared_ptr<MediaPlaylist>> matches;
        for (const auto& [identifier, value] : *library_->playlists())
            if (auto playlist = value.objectAs<MediaPlaylist>();
                playlist && text(playlist->name()) == name)
                matches.push_back(playlist);
        if (matches.empty()) return Status::notFound("no playlist is named " + quoted(name));
        if (matches.size() > 1)
            return Status::invalid(quoted(name) + " names " + std::to_string(matches.size()) +
                                   " playlists; name one by its identifier");
        *found = matches.front();
        return Status::ok();
    }

    Status parsePredicate(const std::string& format, PredicatePtr* predicate) const {
        return ElementPredicate::parse(*library_, format, predicate);
    }

    std::string shownPredicate(const MediaPlaylist& playlist) const {
        return ElementPredicate::shown(*library_, playlist.selectionPredicate());
    }

    // Returns the field with exactly this name, or null. Removed fields can be found too, and
    // callers ask removed() themselves: fieldSet() to refuse them, fieldRemoveOrRestore() to bring
    // them back. If two fields share the name, the first in the dictionary's order is taken.
    std::shared_ptr<MediaUserField> fieldNamed(const std::string& name) const {
        for (const auto& [identifier, value] : *library_->userFields())
            if (auto field = value.objectAs<MediaUserField>(); field && text(field->name()) == name)
                return field;
        return nullptr;
    }

    // Listings.

    void printElements(const std::vector<ElementPtr>& elements,
                       const std::vector<std::string>& columns = ElementTable::defaultColumns()) {
        // The chosen columns apply to the table alone; JSON gives the full details whatever they
        // are.
        if (options_.json) {
            // Everything of each element but whether it has pictures, which would read every
            // picture out of the catalogue (its asset bits tell).
            // Written one element at a time, as the whole array would be indented (a listing of
            // 100,000 held whole takes gigabytes).
            const ElementFacts::Membership membership = ElementFacts::playlistsHolding(*library_);
            // An empty list is written apart because the loop below writes the closing bracket
            // together with the last element, and without elements it would never be closed.
            if (elements.empty()) {
                out_ << "[]\n";
                return;
            }
            // The opening bracket waits in the buffer and goes out with the first element. From
            // then on the buffer holds one element at a time.
            std::string text = "[\n";
            for (std::size_t i = 0; i < elements.size(); ++i) {
                const std::string one = JSONText::dump(ElementFacts::details(
                    *elements[i], *library_, ElementFacts::Pictures::Left, &membership));
                // Puts two blanks before each line of the element's own JSON, so that it reads as
                // nested in the array. For "{\n}" the first turn finds the line end at 1 and adds
                // "  {" with a newline; the second starts at 2, finds no line end, adds "  }" and
                // sets start to 4, past the size of 3, which ends the loop.
                for (std::size_t start = 0; start < one.size();) {
                    std::size_t end = one.find('\n', start);
                    if (end == std::string::npos) end = one.size();
                    text += "  ";
                    text.append(one, start, end - start);
                    if (end < one.size()) text += '\n';
                    start = end + 1;
                }
                // The separator depends on the position: a comma after an element that has a
                // follower, the closing bracket after the last one.
                text += i + 1 < elements.size() ? ",\n" : "\n]\n";
                out_.write(text.data(), static_cast<std::streamsize>(text.size()));
                text.clear();
            }
            return;
        }
        printTable(out_, ElementTable::rows(elements, *library_, columns));
        out_ << elements.size() << (elements.size() == 1 ? " video" : " videos") << "\n";
    }

    Status list() {
        std::vector<std::string> columns = ElementTable::defaultColumns();
        // Column names are checked before elements are gathered, so a wrong one fails with nothing
        // printed.
        if (options_.columns)
            if (Status status = ElementTable::columns(*options_.columns, *library_, &columns);
                !status)
                return status;
        std::vector<ElementPtr> elements;
        // A named playlist replaces the usual starting list. --where then narrows whichever list
        // was taken, so the two options combine: the members of the playlist that also match.
        if (options_.playlist) {
            std::shared_ptr<MediaPlaylist> playlist;
            if (Status status = findPlaylist(*options_.playlist, &playlist); !status) return status;
            elements = ElementView::members(*playlist, *library_);
        } else {
            elements = listed();
        }
        if (options_.where) {
            PredicatePtr predicate;
            if (Status status = parsePredicate(*options_.where, &predicate); !status) return status;
            elements = ElementView::filter(elements, *predicate, *library_);
        }
        // Sorting comes after filtering, so only what will be shown is sorted.
        ElementTable::sort(elements, options_.sort, options_.reverse);
        printElements(elements, columns);
        return Status::ok();
    }

    // Shows the first element named. The table form walks the same facts as the JSON form, so a
    // fact added to ElementFacts::details() appears in both.
    Status show() {
        ElementPtr element;
        if (Status status = findElement(options_.elements.front(), &element); !status)
            return status;
        const auto facts = ElementFacts::details(*element, *library_);
        if (options_.json) {
            out_ << JSONText::dump(facts) << "\n";
            return Status::ok();
        }
        for (const auto& [key, value] : facts.items()) {
            std::string shown;
            if (value.is_string()) {
                shown = value.get<std::string>();
            } else if (value.is_array()) {
                // Members are joined with ", ", the separator being left out while shown is still
                // empty. They have to be strings, as here and in the object case below:
                // get<std::string>() throws on another type, and the command then fails.
                for (const auto& member : value)
                    shown += (shown.empty() ? "" : ", ") + member.get<std::string>();
            } else if (value.is_object()) {
                // An object is shown as name=value pairs: one with a set to "1" and b set to "2"
                // becomes "a=1, b=2".
                for (const auto& [name, member] : value.items())
                    shown += (shown.empty() ? "" : ", ") + name + "=" + member.get<std::string>();
            } else if (value.is_boolean() && (key == "thumbnail" || key == "storyboard")) {
                // These two booleans say whether a picture exists, hence "yes" or "none". Other
                // booleans fall through to the last case and print as true or false.
                shown = value.get<bool>() ? "yes" : "none";
            } else if (key == "size" && value.is_number()) {
                shown = ElementTable::readableSize(element->size());
                // From 1000 up the exact number follows the rounded one, so 2500 adds " (2500
                // bytes)". Below that the readable size stands alone.
                if (value.get<double>() >= 1000) shown += " (" + value.dump() + " bytes)";
            } else {
                shown = value.is_null() ? "-" : value.dump();
            }
            // Values are escaped here and not where they are built, so text from file names and
            // fields passes through one place before it reaches the terminal.
            out_ << key << ": " << TerminalText::escaped(shown) << "\n";
        }
        return Status::ok();
    }

    // Reports the duplicates and, with --into, also gathers them in a playlist. The same report
    // serves both, so the playlist matches what was printed.
    Status duplicates() {
        // Everything given is checked before the catalogue changes.
        PredicatePtr predicate;
        if (options_.where)
            if (Status status = parsePredicate(*options_.where, &predicate); !status) return status;
        std::shared_ptr<MediaPlaylist> into;
        if (options_.into) {
            if (options_.into->empty()) return Status::invalid("a playlist needs a name");
            // Three outcomes are kept apart: a name not found is accepted and leaves into null for
            // collect(), which also receives the name; an ambiguous name is an error; and a
            // playlist that is found must be a user's own and not smart.
            const Status found = findPlaylist(*options_.into, &into);
            if (found.code() == Status::Code::NotFound) {
                into = nullptr;
            } else if (!found) {
                return found;
            } else if (text(into->type()) != "MediaPlaylistTypeUser" || into->isSmart()) {
                return Status::invalid(quoted(*options_.into) +
                                       " is not a hand-filled playlist: it cannot take the "
                                       "duplicates");
            }
        }
        DuplicatesCommand::Report report;
        if (Status status = DuplicatesCommand::find(
                *catalogue_,
                [&](const ElementPtr& element) {
                    // Without --where the predicate is null and every element takes part.
                    // Otherwise the element is wrapped in an ElementView, which is the object the
                    // predicate is evaluated on.
                    return !predicate ||
                           predicate->evaluateWithObject(
                               Value(std::static_pointer_cast<platform::Object>(
                                   std::make_shared<ElementView>(element, *library_))));
                },
                &report);
            !status)
            return status;
        DuplicatesCommand::print(report, options_.json, out_);
        // Without --into the command ends here, having saved nothing, although the catalogue was
        // opened for writing.
        if (!options_.into) return Status::ok();
        const auto playlist = DuplicatesCommand::collect(*catalogue_, report, into, *options_.into);
        if (Status saved = save(); !saved) return saved;
        // The closing sentence is left out with --json, since text after the report would make the
        // output invalid JSON.
        if (!options_.json)
            out_ << "\nthe duplicates are in the playlist " << quoted(text(playlist->name()))
                 << " (" << playlist->count() << (playlist->count() == 1 ? " video" : " videos")
                 << "); nothing was trashed\n";
        return Status::ok();
    }

    Status playlists() {
        // The list is built as JSON in either case and the table is read back from it, so both
        // forms show the same figures.
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& [identifier, value] : *library_->playlists()) {
            const auto playlist = value.objectAs<MediaPlaylist>();
            if (!playlist) continue;
            nlohmann::ordered_json json;
            json["identifier"] = identifier;
            json["name"] = text(playlist->name());
            json["type"] = text(playlist->type());
            json["smart"] = playlist->isSmart();
            // A smart playlist is counted by working out its members now, at the cost of a pass of
            // its rule; a hand-filled one knows its count.
            json["count"] = playlist->isSmart() ? ElementView::members(*playlist, *library_).size()
                                                : playlist->count();
            // The predicate is an explicit null for a playlist that is not smart, so the key is
            // present in each entry. chosenBy() reads it as a string only when smart is true, as
            // get<std::string>() would throw on the null.
            json["predicate"] = playlist->isSmart()
                                    ? nlohmann::ordered_json(shownPredicate(*playlist))
                                    : nlohmann::ordered_json(nullptr);
            json["stale"] = playlist->predicateContainsStaleReferences();
            list.push_back(json);
        }
        if (options_.json) {
            out_ << JSONText::dump(list) << "\n";
            return Status::ok();
        }
        std::vector<std::vector<std::string>> rows = {{"PLAYLIST", "VIDEOS", "CHOSEN BY"}};
        for (const auto& json : list)
            rows.push_back(
                {json["name"].get<std::string>(), std::to_string(json["count"].get<std::size_t>()),
                 chosenBy(json) + (json["stale"].get<bool>()
                                       ? "  (names a removed field: reelkeep playlist repair)"
                                       : "")});
        printTable(out_, rows);
        return Status::ok();
    }

    // What chooses a playlist's videos, in words.
    static std::string chosenBy(const nlohmann::ordered_json& playlist) {
        const std::string type = playlist["type"].get<std::string>();
        // Built-in types are tested before smart, so one that also has a rule is described in
        // words and not by its predicate.
        if (type == "MediaPlaylistTypeLibrary") return "every video read";
        if (type == "MediaPlaylistTypeTrash") return "the trash";
        if (type == "MediaPlaylistTypeError") return "the files that could not be read";
        if (type == "MediaPlaylistTypeQueue") return "the files waiting for an importer";
        if (type == "MediaPlaylistTypeLastImport") return "the last import";
        return playlist["smart"].get<bool>() ? playlist["predicate"].get<std::string>()
                                             : std::string("by hand");
    }

    Status keywords() {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        std::vector<std::shared_ptr<MediaUserKeyword>> all;
        for (const auto& [identifier, value] : *library_->userKeywords())
            if (auto keyword = value.objectAs<MediaUserKeyword>()) all.push_back(keyword);
        // The order is by the bytes of the name, so capital letters of the Latin alphabet sort
        // before small ones.
        std::sort(all.begin(), all.end(),
                  [](const auto& a, const auto& b) { return text(a->name()) < text(b->name()); });
        const auto elements = library_->allElements();
        // Elements refer to a keyword by identifier, not by name, so the users are found by going
        // through the elements once for each keyword. The work grows with keywords times elements.
        for (const auto& keyword : all) {
            const std::string identifier = text(keyword->identifier());
            // A set of identifiers, so an element counts once even if it is met twice or holds the
            // keyword twice.
            std::set<std::string> users;
            for (const auto& element : elements) {
                const auto words = element->userKeywords();
                if (words && std::any_of(words->begin(), words->end(),
                                         [&](const Value& w) { return text(w) == identifier; }))
                    users.insert(text(element->identifier()));
            }
            // Because each inner pair begins with a string, nlohmann::json builds an object from
            // this list and not an array of arrays.
            list.push_back({{"identifier", identifier},
                            {"name", text(keyword->name())},
                            {"count", users.size()}});
        }
        if (options_.json) {
            out_ << JSONText::dump(list) << "\n";
        } else {
            std::vector<std::vector<std::string>> rows = {{"KEYWORD", "VIDEOS"}};
            for (const auto& json : list)
                rows.push_back({json["name"].get<std::string>(),
                                std::to_string(json["count"].get<std::size_t>())});
            // With no keywords the table is skipped entirely, header included.
            if (!list.empty()) printTable(out_, rows);
        }
        return Status::ok();
    }

    Status fields() {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        const auto elements = library_->allElements();
        // Active fields come first and removed ones after them, in the JSON and in the table.
        for (const bool removed : {false, true}) {
            for (const auto& field :
                 removed ? library_->inactiveUserFields() : library_->activeUserFields()) {
                const std::string identifier = text(field->identifier());
                std::set<std::string> holders;
                // An element holds its value under the field's identifier. An empty value, or one
                // that is not a string, gives empty text and is not counted.
                for (const auto& element : elements)
                    if (!text(element->valueForUndefinedKey(identifier)).empty())
                        holders.insert(text(element->identifier()));
                list.push_back({{"identifier", identifier},
                                {"name", text(field->name())},
                                {"removed", removed},
                                {"count", holders.size()}});
            }
        }
        if (options_.json) {
            out_ << JSONText::dump(list) << "\n";
        } else {
            std::vector<std::vector<std::string>> rows = {{"FIELD", "VIDEOS", ""}};
            for (const auto& json : list)
                rows.push_back({json["name"].get<std::string>(),
                                std::to_string(json["count"].get<std::size_t>()),
                                json["removed"].get<bool>() ? "removed" : ""});
            if (!list.empty()) printTable(out_, rows);
        }
        return Status::ok();
    }

    // Changes.

    Status rename() {
        ElementPtr element;
        if (Status status = findElement(options_.elements.front(), &element); !status)
            return status;
        const std::string& name = options_.name;
        // The new name must stay a single name within the same folder. A slash would turn it into
        // a path, "." and ".." stand for folders, and a zero byte would end the name early for the
        // system's file calls.
        if (name.empty() || name.find('/') != std::string::npos || name == "." || name == ".." ||
            name.find('\0') != std::string::npos)
            return Status::invalid(quoted(name) + " cannot be a file name");
        // Only the file the element was made from is renamed, never what else stands there.
        const MediaElement::OwnFile own = element->ownFile();
        if (own.problem != MediaElement::OwnFile::Problem::None)
            return Status::failed(ownFileProblem(own) + "; nothing was renamed");
        // The old path is copied before the change, because setName() alters what path() gives; it
        // is needed for the message and for the comparison below.
        const std::string before = text(element->path());
        element->setName(Value(name));
        // setName() reports nothing here, so success is judged by reading the name back: if it is
        // not the one asked for, the rename was refused.
        if (text(element->name()) != name)
            return Status::failed("cannot rename " + ProgressReporter::printable(before) + " to " +
                                  quoted(name) +
                                  ": a file of that name is there, or the folder refuses it");
        // Giving an element the name it already has leaves the path as it was, and the document is
        // not marked as changed.
        if (text(element->path()) != before)
            library_->document()->updateChangeCount(Document::ChangeType::NSChangeDone);
        out_ << TerminalText::escaped(text(element->path())) << "\n";
        return save();
    }

    // Moves elements to the catalogue's trash. The files are not touched by this command's own
    // steps; emptyTrash() is where moving them is chosen.
    Status trash() {
        std::vector<ElementPtr> elements;
        if (Status status = chosenElements(listed(), &elements); !status) return status;
        // Every element is checked before the first is moved, so one that is in the trash already
        // stops the command with nothing changed. Named elements need this test; those from
        // --where come out of listed(), which leaves the trash out.
        for (const auto& element : elements)
            if (library_->trash()->contains(text(element->identifier())))
                return Status::invalid(text(element->name()) + " is in the trash already");
        for (const auto& element : elements) library_->trashElement(element);
        return savedChange(elements.size(), "moved to the trash");
    }

    Status restore() {
        std::vector<ElementPtr> elements;
        // The mirror of trash(): --where searches the trashed elements, and names may point
        // anywhere, so they are tested below before the first is restored.
        if (Status status = chosenElements(trashed(), &elements); !status) return status;
        for (const auto& element : elements)
            if (!library_->trash()->contains(text(element->identifier())))
                return Status::invalid(text(element->name()) + " is not in the trash");
        for (const auto& element : elements) library_->restoreElement(element);
        return savedChange(elements.size(), "restored");
    }

    std::vector<ElementPtr> trashed() const {
        std::vector<ElementPtr> elements;
        for (const auto& [identifier, value] : *library_->trash())
            if (auto element = value.objectAs<MediaElement>()) elements.push_back(element);
        return elements;
    }

    // Why a command leaves an element's file alone, naming the path.
    static std::string ownFileProblem(const MediaElement::OwnFile& own) {
        using Problem = MediaElement::OwnFile::Problem;
        const std::string path = ProgressReporter::printable(own.path);
        // With an error_code, is_directory() does not throw; if the path cannot be examined it
        // answers false and the wording for a non-regular file is used.
        std::error_code error;
        switch (own.problem) {
            case Problem::NotFound:
                return path + ": the file is not found";
            case Problem::NotTheCataloguedFile:
                return path +
                       ": not the file that was catalogued; `reelkeep import` reads it again";
            case Problem::NotAFile:
                return path + (std::filesystem::is_directory(own.path, error)
                                   ? ": a folder, not the file that was catalogued"
                                   : ": not a regular file, not the file that was catalogued");
            // No problem gives the bare path. rename() tests for this case before it asks for a
            // text.
            case Problem::None:
                break;
        }
        return path;
    }

    static std::string plural(std::size_t count, const char* one, const char* many) {
        return std::to_string(count) + " " + (count == 1 ? one : many);
    }

    // Empties the trash, with --files also moving the files to the user's trash. An element whose
    // file could not be moved stays, and the command then returns a failure although the others
    // are gone and saved.
    Status emptyTrash() {
        using Outcome = MediaLibrary::TrashedFile::Outcome;
        // Counted before emptying, since afterwards the dictionary no longer holds the elements
        // that were forgotten.
        const std::size_t count = library_->trash()->count();
        const auto outcomes =
            library_->emptyTrash(options_.trashFiles ? MediaLibrary::TrashFiles::MoveToUserTrash
                                                     : MediaLibrary::TrashFiles::Keep);
        // Three tallies for files that need no further action, and one line of text for each file
        // that stays. The number of those lines is also the number of elements kept.
        std::size_t moved = 0, there = 0, gone = 0;
        std::vector<std::string> stayed;
        for (const auto& file : outcomes) {
            switch (file.outcome) {
                case Outcome::Moved:
                    ++moved;
                    break;
                case Outcome::InTrashAlready:
                    ++there;
                    break;
                case Outcome::NotFound:
                    ++gone;
                    break;
                case Outcome::NotOwnFile:
                    // Not the advice to import it: the trashed element does not take it in.
                    stayed.push_back(file.problem ==
                                             MediaElement::OwnFile::Problem::NotTheCataloguedFile
                                         ? ProgressReporter::printable(file.path) +
                                               ": not the file that was catalogued"
                                         : ownFileProblem({file.problem, file.path}));
                    break;
                case Outcome::Failed:
                    stayed.push_back(ProgressReporter::printable(file.path) +
                                     ": cannot go to the trash (" + file.error.message() + ")");
                    break;
            }
        }
        // The save comes before any report and also when some files stayed, so the elements that
        // were forgotten are stored as such.
        if (Status saved = save(); !saved) return saved;
        // What was forgotten is the count from before less the lines in stayed: 5 elements in the
        // trash with 2 files left in place prints "3 elements forgotten".
        out_ << plural(count - stayed.size(), "element", "elements") << " forgotten";
        if (options_.trashFiles) {
            out_ << ", " << plural(moved, "file", "files") << " moved to the trash";
            if (there > 0) out_ << ", " << there << " in a trash already";
            if (gone > 0) out_ << ", " << gone << " not found";
        }
        out_ << "\n";
        if (stayed.empty()) return Status::ok();
        std::string message = plural(stayed.size(), "file stays where it is, its element",
                                     "files stay where they are, their elements") +
                              " in the trash:";
        for (const std::string& line : stayed) message += "\n  " + line;
        message += "\n(`reelkeep empty-trash` without --files forgets " +
                   std::string(stayed.size() == 1 ? "it" : "them") + " and leaves the files alone)";
        return Status::failed(message);
    }

    Status playlistCreate() {
        if (options_.name.empty()) return Status::invalid("a playlist needs a name");
        std::shared_ptr<MediaPlaylist> existing;
        // Anything but NotFound refuses the name: one playlist bearing it, several sharing it, or
        // a playlist whose identifier equals it. Otherwise the new playlist could not be found by
        // its name.
        if (findPlaylist(options_.name, &existing).code() != Status::Code::NotFound)
            return Status::invalid("a playlist named " + quoted(options_.name) + " exists already");
        PredicatePtr predicate;
        if (options_.where)
            if (Status status = parsePredicate(*options_.where, &predicate); !status) return status;
        // Without --where the predicate is still null here; with it, the rule was parsed before
        // anything was created, so a faulty one leaves no playlist behind.
        const auto playlist = library_->createPlaylistWithName(Value(options_.name), predicate, {});
        library_->document()->updateChangeCount(Document::ChangeType::NSChangeDone);
        if (Status saved = save(); !saved) return saved;
        out_ << text(playlist->identifier()) << "\n";
        return Status::ok();
    }

    // Finds the playlist in options_.name and accepts it only if its members are chosen by hand.
    // The built-in test comes first, so a built-in playlist gets that message even if it is smart
    // too.
    Status userCollection(std::shared_ptr<MediaPlaylist>* playlist) const {
        if (Status status = findPlaylist(options_.name, playlist); !status) return status;
        if (text((*playlist)->type()) != "MediaPlaylistTypeUser")
            return Status::invalid(quoted(options_.name) +
                                   " is a built-in playlist; it follows the catalogue");
        if ((*playlist)->isSmart())
            return Status::invalid(quoted(options_.name) +
                                   " is a smart playlist; its rule chooses its elements");
        return Status::ok();
    }

    Status playlistAddOrRemove(bool add) {
        std::shared_ptr<MediaPlaylist> playlist;
        if (Status status = userCollection(&playlist); !status) return status;
        // Candidates for adding are the catalogue's videos alone, narrower than listed():
        // unreadable and waiting files are left out.
        std::vector<ElementPtr> main;
        for (const auto& [identifier, value] : *library_->elements())
            if (auto element = value.objectAs<MediaElement>()) main.push_back(element);
        std::vector<ElementPtr> elements;
        // For removal, --where searches the playlist's own elements, so it cannot pick one that is
        // not a member.
        if (Status status = chosenElements(add ? main : playlist->elements(), &elements); !status)
            return status;
        for (const auto& element : elements) {
            // Catches named elements from outside the videos, such as a trashed one, and says
            // where they are. The loop finishes before the first addition, so a refusal leaves the
            // playlist unchanged.
            if (add && !library_->elements()->contains(text(element->identifier())))
                return Status::invalid(text(element->name()) +
                                       " is not among the catalogue's videos (it is in " +
                                       ElementFacts::collection(*library_, *element) + ")");
        }
        for (const auto& element : elements)
            add ? playlist->addElement(*element) : playlist->removeElement(*element);
        return savedChange(elements.size(),
                           add ? "in " + quoted(options_.name) : "out of " + quoted(options_.name));
    }

    Status playlistDelete() {
        std::shared_ptr<MediaPlaylist> playlist;
        if (Status status = findPlaylist(options_.name, &playlist); !status) return status;
        // Smart playlists pass, unlike in userCollection(): a user may delete one although its
        // members cannot be edited.
        if (text(playlist->type()) != "MediaPlaylistTypeUser")
            return Status::invalid(quoted(options_.name) +
                                   " is a built-in playlist and cannot be deleted");
        // Removal goes by the identifier of the playlist that was found, because options_.name may
        // be either a name or an identifier.
        library_->removePlaylistWithIdentifier(text(playlist->identifier()));
        library_->document()->updateChangeCount(Document::ChangeType::NSChangeDone);
        return save();
    }

    Status playlistRepair() {
        std::shared_ptr<MediaPlaylist> playlist;
        if (Status status = findPlaylist(options_.name, &playlist); !status) return status;
        // Nothing stale means no change, no save and a successful return, so the command can be
        // repeated without harm.
        if (!playlist->predicateContainsStaleReferences()) {
            out_ << quoted(options_.name) << " names no removed field; nothing to repair\n";
            return Status::ok();
        }
        playlist->removeStalePredicateReferences();
        library_->document()->updateChangeCount(Document::ChangeType::NSChangeDone);
        if (Status saved = save(); !saved) return saved;
        // Asked after the repair, as removing the stale references can leave no rule at all; the
        // playlist is then no longer smart and has no predicate to show.
        out_ << (playlist->isSmart() ? shownPredicate(*playlist) : "now a collection") << "\n";
        return Status::ok();
    }

    // Gives or takes a keyword. The elements that would really change are worked out first, so the
    // count reported is that of changes and not of elements chosen.
    Status keyword(bool add) {
        const std::string& word = options_.name;
        if (word.empty()) return Status::invalid("a keyword needs a name");
        std::vector<ElementPtr> elements;
        if (Status status = chosenElements(listed(), &elements); !status) return status;
        std::shared_ptr<MediaUserKeyword> existing;
        for (const auto& [identifier, value] : *library_->userKeywords())
            if (auto keyword = value.objectAs<MediaUserKeyword>();
                keyword && text(keyword->name()) == word)
                existing = keyword;
        // Looks for the keyword's identifier in the element's list, which may be null when it has
        // none.
        auto has = [](const MediaElement& element, const std::string& identifier) {
            const auto words = element.userKeywords();
            return words && std::any_of(words->begin(), words->end(),
                                        [&](const Value& w) { return text(w) == identifier; });
        };
        // Only those that change: every one named must have the keyword to lose it; of those
        // that --where chose, the ones without it stay as they are.
        std::vector<ElementPtr> changed;
        for (const auto& element : elements) {
            // When no keyword has this name, holds is false for every element, and the identifier
            // is not read from the null pointer.
            const bool holds = existing && has(*element, text(existing->identifier()));
            if (!add && !holds && !options_.where)
                return Status::notFound(text(element->name()) + " has no keyword " + quoted(word));
            // Adding changes an element that lacks the keyword, removing one that holds it; in the
            // other two cases add equals holds and the element is skipped.
            if (add != holds) changed.push_back(element);
        }
        // The keyword is created only when some element will receive it, so a --where that matches
        // nothing leaves no unused keyword. In a removal existing is not null once changed has an
        // entry, as holds was true for it.
        if (add && !changed.empty() && !existing)
            existing = library_->createKeywordWithName(Value(word));
        for (const auto& element : changed)
            add ? element->addKeywordWithIdentifier(text(existing->identifier()))
                : element->removeKeywordWithIdentifier(text(existing->identifier()));
        return savedChange(changed.size(), (add ? "given " : "without ") + quoted(word));
    }

    Status fieldSet() {
        if (options_.name.empty()) return Status::invalid("a field needs a name");
        // A field named like a built-in key would make that word ambiguous in a predicate, so such
        // names are refused.
        if (ElementView::keys().count(options_.name))
            return Status::invalid(quoted(options_.name) +
                                   " is a fact of every element; give the field another name");
        if (const auto field = fieldNamed(options_.name); field && field->removed())
            return Status::invalid("the field " + quoted(options_.name) +
                                   " is removed; `reelkeep field restore " + options_.name +
                                   "` brings it back");
        std::vector<ElementPtr> elements;
        if (Status status = chosenElements(listed(), &elements); !status) return status;
        // Returns before the field is created, so a --where that matches nothing adds no field.
        if (elements.empty()) return savedChange(0, "changed");
        const auto field = library_->createFieldWithName(Value(options_.name));
        // An empty value is stored as a null Value and not as an empty string. The key is the
        // field's identifier, the same key that fields() counts by.
        for (const auto& element : elements)
            element->setValueForUndefinedKey(
                options_.value.empty() ? Value() : Value(options_.value),
                text(field->identifier()));
        return savedChange(elements.size(), "changed");
    }

    Status rating() {
        std::vector<ElementPtr> elements;
        if (Status status = chosenElements(listed(), &elements); !status) return status;
        // Converted once, before the first element is rated. Text that does not start with a
        // number makes std::stoll throw, and CatalogueCommand::run() reports that as a failure
        // with no rating changed.
        const std::int64_t stars = std::stoll(options_.value);
        for (const auto& element : elements) element->setRating(Value::integer(stars));
        return savedChange(elements.size(), "rated " + options_.value);
    }

    Status fieldRemoveOrRestore(bool remove) {
        const auto field = fieldNamed(options_.name);
        if (!field) return Status::notFound("no field is named " + quoted(options_.name));
        // The field must be in the opposite state. This also guarantees that a field to be removed
        // is among the active ones below, and that one to be restored is not.
        if (field->removed() == remove)
            return Status::invalid("the field " + quoted(options_.name) +
                                   (remove ? " is removed already" : " is not removed"));
        // The active set: copies of the fields that stay active, this one left out or put back.
        std::vector<std::shared_ptr<MediaUserField>> active;
        // Fields are compared by pointer, so exactly the object found is left out. With active
        // fields A, B and C, removing B passes copies of A and C.
        for (const auto& held : library_->activeUserFields())
            if (held != field) active.push_back(held->copy());
        if (!remove) {
            // The flag is cleared on a copy, so the library's own field is unchanged until
            // updateUserFields() receives the complete set.
            auto back = field->copy();
            back->setRemoved(false);
            active.push_back(back);
        }
        library_->updateUserFields(active);
        library_->document()->updateChangeCount(Document::ChangeType::NSChangeDone);
        return save();
    }

    Status exportFolder() {
        CatalogueExport::Counts counts;
        if (Status status = CatalogueExport::write(*library_, options_.outputFolder, &counts);
            !status)
            return status;
        out_ << counts.elements << " elements, " << counts.pictures << " pictures written to "
             << options_.outputFolder << "\n";
        return Status::ok();
    }

    Status gallery() {
        GalleryWriter::Counts counts;
        if (Status status = GalleryWriter::write(*library_, options_.outputFolder, &counts);
            !status)
            return status;
        out_ << counts.elements << " elements in " << options_.outputFolder << "/index.html\n";
        return Status::ok();
    }

    // References to the caller's objects; CatalogueCommand::run() keeps both alive longer than the
    // session.
    const CommandLine::Options& options_;
    std::ostream& out_;
    std::shared_ptr<Catalogue> catalogue_;
    // Taken from the catalogue when it opens, and null before that. The other methods dereference
    // it without a test.
    std::shared_ptr<MediaLibrary> library_;
};

// Whether the command prints what it read and nothing else.
bool onlyPrints(Action action) {
    // Duplicates is absent although it prints, since with --into it also changes a playlist.
    switch (action) {
        case Action::List:
        case Action::Show:
        case Action::Playlists:
        case Action::Keywords:
        case Action::Fields:
            return true;
        default:
            return false;
    }
}

// Whether the command only reads the catalogue: it prints, or writes what it read elsewhere.
bool onlyShows(Action action) {
    // Decides the access the catalogue is opened with: an action missing from here gets write
    // access. A command that changes anything must not be added, as its catalogue would be open
    // for reading.
    return onlyPrints(action) || action == Action::Export || action == Action::Gallery;
}

}  // namespace

// Runs one command from opening to result. If leftover is given, a catalogue that was merely read
// is handed to the caller, who then decides when it is released; in other cases it is let go with
// the session.
Status CatalogueCommand::run(Action action, const CommandLine::Options& options,
                             const std::string& commandText, std::ostream& out,
                             std::shared_ptr<void>* leftover) {
    // Nothing the libraries below throw (out of memory, above all) ends the process unsaid.
    try {
        Session session(options, out);
        const Catalogue::Access access =
            onlyShows(action) ? Catalogue::Access::Read : Catalogue::Access::Write;
        if (Status opened = session.open(access, commandText); !opened) return opened;
        Status status = session.run(action);
        // Both tests are needed: the command must be one that just prints, and the catalogue must
        // really have been opened for reading. The shared pointer keeps the catalogue alive after
        // the session ends, whether or not the command succeeded.
        if (leftover && onlyPrints(action) &&
            session.catalogue()->access() == Catalogue::Access::Read)
            *leftover = session.catalogue();
        return status;
    } catch (const std::exception& failure) {
        // This also covers exceptions from conversions in the commands, such as a number or a JSON
        // value of the wrong type, and adds the exception's own text to the message.
        return Status::failed(std::string("the command failed: ") + failure.what());
    }
}

}  // namespace reelkeep
