/*
 * Turns a typed filter text into a predicate tree whose user fields are held by identifier, and
 * turns such a tree back into text with field names. Parsing first swaps backquoted names for "%K"
 * arguments, then runs the platform parser, then checks the key paths found, and last rewrites
 * field names to identifiers. Both directions share renamed(), which rebuilds the tree and differs
 * just in the function applied to key paths. Nothing is kept between calls; names are looked up in
 * the library given, whose userFields() must not be null.
 */
#include "Host/Commands/ElementPredicate.h"

#include <cctype>
#include <functional>
#include <optional>
#include <utility>

#include "Host/Commands/ElementView.h"
#include "Platform/Foundation/ComparisonPredicate.h"
#include "Platform/Foundation/CompoundPredicate.h"
#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/Expression.h"
#include "Platform/Foundation/Predicate.h"
#include "Shared/classes/MediaElement.h"
#include "Shared/classes/MediaLibrary.h"
#include "Shared/classes/MediaUserField.h"

namespace reelkeep {

using platform::Value;
using PredicatePtr = ElementPredicate::PredicatePtr;

namespace {

std::string text(const Value& value) { return value.isString() ? value.stringValue() : ""; }
std::string quoted(const std::string& name) { return "'" + name + "'"; }

// Searches the whole userFields() dictionary, not just the active fields, and returns the first
// whose name matches byte for byte, or null. Entries that are not MediaUserField objects are
// skipped.
std::shared_ptr<MediaUserField> fieldNamed(const MediaLibrary& library, const std::string& name) {
    for (const auto& [identifier, value] : *library.userFields())
        if (auto field = value.objectAs<MediaUserField>(); field && text(field->name()) == name)
            return field;
    return nullptr;
}

// The predicate with its key paths changed by keyPath.
PredicatePtr renamed(const PredicatePtr& predicate,
                     const std::function<std::string(const std::string&)>& keyPath) {
    // A compound is rebuilt from its renamed parts, in the same order and with the same type, so
    // nesting of any depth is handled by recursion. The tree passed in is not changed.
    if (const auto compound =
            std::dynamic_pointer_cast<const platform::CompoundPredicate>(predicate)) {
        platform::CompoundPredicate::Subpredicates parts;
        for (const auto& part : compound->subpredicates()) parts.push_back(renamed(part, keyPath));
        return platform::CompoundPredicate::make(compound->compoundPredicateType(), parts);
    }
    if (const auto comparison =
            std::dynamic_pointer_cast<const platform::ComparisonPredicate>(predicate)) {
        auto side = [&](const std::shared_ptr<const platform::Expression>& expression) {
            // Constants and other kinds of expression are passed on as they are, so a text value
            // that happens to equal a field's name is not renamed.
            if (expression->expressionType() != platform::Expression::Type::KeyPath)
                return expression;
            return platform::Expression::expressionForKeyPath(keyPath(expression->keyPath()));
        };
        return platform::ComparisonPredicate::make(
            side(comparison->leftExpression()), side(comparison->rightExpression()),
            comparison->predicateOperatorType(), comparison->options());
    }
    // Neither compound nor comparison: there is no key path to change here, so the same object is
    // shared with the caller.
    return predicate;
}

// The character (from 1, counting UTF-8 sequences) at a byte offset of text.
std::size_t characterAt(const std::string& text, std::size_t offset) {
    std::size_t character = 1;
    // Continuation bytes of UTF-8 have the form 10xxxxxx and add nothing. In "é x" the x is at
    // byte 3: the two bytes of é add one and the space adds one, so it is character 3. An offset
    // past the end stops at the end of the text.
    for (std::size_t i = 0; i < offset && i < text.size(); ++i)
        character += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    return character;
}

// What the parser expected, in the words of a person typing a --where predicate.
std::string expectedInWords(const std::string& expected) {
    // This compares with the parser's exact wording; any other expectation is shown as the parser
    // gave it.
    if (expected == "a key path, a constant, %@ or %K")
        return "a key (such as name, duration, pixelsWide, rating, or a field's name; "
               "`Shot on` in backquotes for a name with spaces) or a value (\"text\", a "
               "number such as 1920, an ISO date such as \"2024-01-31\", YES or NO)";
    return expected;
}

// A field's name as a predicate shows it: in backquotes unless it is a plain word.
std::string shownKey(const std::string& name) {
    static const std::set<std::string, std::less<>> kWords = {
        "AND",      "OR",      "NOT",     "IN",       "CONTAINS",      "BEGINSWITH",
        "ENDSWITH", "NIL",     "NULL",    "YES",      "TRUE",          "NO",
        "FALSE",    "LIKE",    "MATCHES", "ANY",      "ALL",           "SOME",
        "NONE",     "BETWEEN", "SELF",    "SUBQUERY", "TRUEPREDICATE", "FALSEPREDICATE"};
    // A leading digit rules a name out as a plain word, so "2nd" gets backquotes though its
    // characters are all allowed.
    bool plain = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
    for (const char c : name)
        plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '_' || c == '$');
    // The reserved words are compared in capitals, so a field called "any" or "Any" is put in
    // backquotes just as "ANY" is.
    std::string upper = name;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return plain && !kWords.count(upper) ? name : "`" + name + "`";
}

}  // namespace

Status ElementPredicate::parse(const MediaLibrary& library, const std::string& format,
                               PredicatePtr* predicate) {
    std::string rewritten;
    std::vector<Value> arguments;
    // Where each backquoted name was: its place in rewritten, and how many bytes longer
    // it was than the "%K" that stands for it, to tell places in the text as typed.
    std::vector<std::pair<std::size_t, std::size_t>> replaced;
    char quote = 0;
    // One pass copies the text and replaces the backquoted names outside string literals. A
    // backquote inside "..." or '...' is ordinary text and stays.
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (quote) {
            rewritten += c;
            // The byte after a backslash is copied without being looked at, so an escaped quote
            // such as \" does not end the literal.
            if (c == '\\' && i + 1 < format.size()) {
                rewritten += format[++i];
            } else if (c == quote) {
                quote = 0;
            }
            continue;
        }
        if (c == '"' || c == '\'') quote = c;
        if (c != '`') {
            rewritten += c;
            continue;
        }
        const std::size_t close = format.find('`', i + 1);
        if (close == std::string::npos)
            return Status::invalid("the predicate does not parse at character " +
                                   std::to_string(characterAt(format, i)) +
                                   ": a name in backquotes needs its closing `");
        const std::string name = format.substr(i + 1, close - i - 1);
        std::string key = name;
        // An element's own key wins over a field of the same name. Only a name that is no such key
        // is looked up among the fields and replaced by the identifier.
        if (!ElementView::keys().count(name)) {
            const auto field = fieldNamed(library, name);
            if (!field) return Status::notFound("no field is named " + quoted(name));
            key = text(field->identifier());
        }
        // For `Shot on`, 9 bytes with its backquotes, the surplus over the two bytes of "%K" is 7.
        // The place is noted before "%K" is appended, so it is where the marker starts.
        replaced.push_back({rewritten.size(), close + 1 - i - 2});
        rewritten += "%K";
        // The arguments must be added in the order of their "%K" markers, as the parser pairs them
        // by position.
        arguments.push_back(Value(key));
        i = close;
    }
    const platform::PredicateParseResult parsed = platform::Predicate::parse(rewritten, arguments);
    if (!parsed) {
        std::size_t offset = parsed.error.offset;
        for (const auto& [at, longer] : replaced)
            if (at < parsed.error.offset) offset += longer;
        // A name with a space, typed bare, ends where the operator should be.
        const bool bareName = parsed.error.expected.rfind("a comparison operator", 0) == 0 &&
                              parsed.error.found.size() > 2 &&
                              std::isalpha(static_cast<unsigned char>(parsed.error.found[1]));
        return Status::invalid(
            "the predicate does not parse at character " +
            std::to_string(characterAt(format, offset)) + ": expected " +
            expectedInWords(parsed.error.expected) + ", found " + parsed.error.found +
            (bareName ? "; a field whose name has a space goes in backquotes: `Shot on`" : ""));
    }
    // A key that is neither an element's nor a field's would match nothing, silently.
    std::vector<std::string> unknown;
    for (const std::string& keyPath : ElementView::keyPaths(*parsed.predicate)) {
        // A key path's first step names the key ("imageMetrics.StoryboardRows"); a field's name
        // may hold a dot itself. A backquoted field stands there by its identifier.
        const std::string key = keyPath.substr(0, keyPath.find('.'));
        // Three forms pass: a path whose first step is an element key, a whole path that is a
        // field's name, and a whole path that is a field's identifier. The unknown ones are
        // gathered so that one message names them together.
        if (!ElementView::keys().count(key) && !fieldNamed(library, keyPath) &&
            !library.userFields()->contains(keyPath))
            unknown.push_back(quoted(keyPath));
    }
    if (!unknown.empty()) {
        std::string keys, fields;
        for (const auto& key : ElementView::keys()) keys += (keys.empty() ? "" : ", ") + key;
        // Only active fields are offered in the message, although the check above accepts a field
        // that is not active.
        for (const auto& field : library.activeUserFields())
            fields += (fields.empty() ? "" : ", ") + quoted(text(field->name()));
        std::string names;
        for (const auto& each : unknown) names += (names.empty() ? "" : ", ") + each;
        return Status::invalid(
            "the predicate names " + names + ", which is neither a key of the elements nor a " +
            "field; the keys are " + keys +
            (fields.empty() ? "; there are no fields yet" : "; the fields are " + fields));
    }
    *predicate = renamed(parsed.predicate, [&](const std::string& key) {
        // Same precedence as for backquoted names: element keys first, then field names.
        // Identifiers and dotted paths such as "imageMetrics.StoryboardRows" match neither test
        // and stay unchanged.
        if (ElementView::keys().count(key)) return key;
        if (const auto field = fieldNamed(library, key)) return text(field->identifier());
        return key;
    });
    return Status::ok();
}

std::string ElementPredicate::shown(const MediaLibrary& library, const PredicatePtr& predicate) {
    // A null predicate gives empty text; otherwise key paths that are field identifiers become
    // names, and the others are printed unchanged.
    if (!predicate) return "";
    return renamed(predicate,
                   [&](const std::string& key) {
                       if (const auto field =
                               library.userFields()->valueForKey(key).objectAs<MediaUserField>())
                           return shownKey(text(field->name()));
                       return key;
                   })
        ->predicateFormat();
}

}  // namespace reelkeep
