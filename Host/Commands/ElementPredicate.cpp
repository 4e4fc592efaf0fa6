#include "Host/Commands/ElementPredicate.h"

#include <cctype>
#include <functional>
#include <optional>
#include <utility>

#include "Host/Commands/ElementFacts.h"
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

std::shared_ptr<MediaUserField> fieldNamed(const MediaLibrary& library, const std::string& name) {
    for (const auto& [identifier, value] : *library.userFields())
        if (auto field = value.objectAs<MediaUserField>(); field && text(field->name()) == name)
            return field;
    return nullptr;
}

// An element as a --where predicate reads it: its own keys, but "status" and "fileExists" as
// ElementFacts tells them, so that a gone file is not searched for again by every comparison,
// and the displayed picture's size (displayWidth, displayHeight, orientation), read once.
class ElementView : public platform::Object {
  public:
    ElementView(std::shared_ptr<MediaElement> element, MediaLibrary& library)
        : element_(std::move(element)), library_(library) {}
    std::string className() const override { return element_->className(); }
    void encodeWithCoder(platform::KeyedArchiver& coder) const override {
        element_->encodeWithCoder(coder);
    }
    Value valueForKey(std::string_view key) const override {
        if (key == "status" || key == "fileExists") {
            if (!status_) status_ = ElementFacts::status(*element_);
            return key == "status" ? Value::integer(*status_) : Value::boolean(*status_ != 5);
        }
        if (key == "displayWidth" || key == "displayHeight" || key == "orientation") {
            if (!displaySize_) displaySize_ = ElementFacts::displaySize(*element_, library_);
            if (!*displaySize_) return Value();
            if (key == "orientation") return Value(ElementFacts::orientation(*displaySize_));
            return Value::integer(key == "displayWidth" ? (*displaySize_)->width
                                                        : (*displaySize_)->height);
        }
        return element_->valueForKey(key);
    }

  private:
    std::shared_ptr<MediaElement> element_;
    MediaLibrary& library_;
    mutable std::optional<std::optional<PictureSize::Size>> displaySize_;
    mutable std::optional<std::int64_t> status_;
};

// The predicate with its key paths changed by keyPath.
PredicatePtr renamed(const PredicatePtr& predicate,
                     const std::function<std::string(const std::string&)>& keyPath) {
    if (const auto compound =
            std::dynamic_pointer_cast<const platform::CompoundPredicate>(predicate)) {
        platform::CompoundPredicate::Subpredicates parts;
        for (const auto& part : compound->subpredicates()) parts.push_back(renamed(part, keyPath));
        return platform::CompoundPredicate::make(compound->compoundPredicateType(), parts);
    }
    if (const auto comparison =
            std::dynamic_pointer_cast<const platform::ComparisonPredicate>(predicate)) {
        auto side = [&](const std::shared_ptr<const platform::Expression>& expression) {
            if (expression->expressionType() != platform::Expression::Type::KeyPath)
                return expression;
            return platform::Expression::expressionForKeyPath(keyPath(expression->keyPath()));
        };
        return platform::ComparisonPredicate::make(
            side(comparison->leftExpression()), side(comparison->rightExpression()),
            comparison->predicateOperatorType(), comparison->options());
    }
    return predicate;
}

// The character (from 1, counting UTF-8 sequences) at a byte offset of text.
std::size_t characterAt(const std::string& text, std::size_t offset) {
    std::size_t character = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i)
        character += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    return character;
}

// What the parser expected, in the words of a person typing a --where predicate.
std::string expectedInWords(const std::string& expected) {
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
    bool plain = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
    for (const char c : name)
        plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '_' || c == '$');
    std::string upper = name;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return plain && !kWords.count(upper) ? name : "`" + name + "`";
}

}  // namespace

// The keys an element answers itself; a field of such a name is reached by its identifier only.
const std::set<std::string, std::less<>>& ElementPredicate::elementKeys() {
    static const std::set<std::string, std::less<>> kKeys = {
        "owner",         "identifier",     "assets",
        "tool",          "batch",          "error",
        "path",          "bookmark",       "checksum",
        "size",          "duration",       "pixelsWide",
        "pixelsHigh",    "frameRate",      "videoCodec",
        "audioCodec",    "creationDate",   "modifiedDate",
        "importedDate",  "playCount",      "rating",
        "imageMetrics",  "userKeywords",   "userFields",
        "name",          "extension",      "parentFolder",
        "resolution",    "aspectRatio",    "fileExists",
        "status",        "resource",       "userKeywordObjects",
        "thumbnailData", "storyboardData", "displayWidth",
        "displayHeight", "orientation"};
    return kKeys;
}

Status ElementPredicate::parse(const MediaLibrary& library, const std::string& format,
                               PredicatePtr* predicate) {
    std::string rewritten;
    std::vector<Value> arguments;
    // Where each backquoted name was: its place in rewritten, and how many bytes longer
    // it was than the "%K" that stands for it, to tell places in the text as typed.
    std::vector<std::pair<std::size_t, std::size_t>> replaced;
    char quote = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (quote) {
            rewritten += c;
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
        if (!elementKeys().count(name)) {
            const auto field = fieldNamed(library, name);
            if (!field) return Status::notFound("no field is named " + quoted(name));
            key = text(field->identifier());
        }
        replaced.push_back({rewritten.size(), close + 1 - i - 2});
        rewritten += "%K";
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
    *predicate = renamed(parsed.predicate, [&](const std::string& key) {
        if (elementKeys().count(key)) return key;
        if (const auto field = fieldNamed(library, key)) return text(field->identifier());
        return key;
    });
    return Status::ok();
}

std::string ElementPredicate::shown(const MediaLibrary& library, const PredicatePtr& predicate) {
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

ElementPredicate::Elements ElementPredicate::matching(MediaLibrary& library,
                                                      const Elements& elements,
                                                      const platform::Predicate& predicate) {
    Elements kept;
    for (const auto& element : elements)
        if (predicate.evaluateWithObject(Value(std::static_pointer_cast<platform::Object>(
                std::make_shared<ElementView>(element, library)))))
            kept.push_back(element);
    return kept;
}

}  // namespace reelkeep
