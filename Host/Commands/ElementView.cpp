/*
 * Lets predicates be evaluated over elements, with extra keys that are worked out rather than
 * stored. filter() wraps an element in a view and hands it to the predicate, which asks for values
 * through valueForKey(); computed keys are answered there and the rest go on to the element.
 * members() uses the same path for playlists with a predicate. The view remembers file status and
 * display size once found, so it suits one evaluation rather than long keeping.
 */
#include "Host/Commands/ElementView.h"

#include <algorithm>

#include "Host/Commands/ElementFacts.h"
#include "Platform/Foundation/Array.h"
#include "Platform/Foundation/ComparisonPredicate.h"
#include "Platform/Foundation/CompoundPredicate.h"
#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/Expression.h"
#include "Shared/classes/MediaElement.h"
#include "Shared/classes/MediaLibrary.h"
#include "Shared/classes/MediaPlaylist.h"
#include "Shared/classes/MediaUserKeyword.h"

namespace reelkeep {

using platform::Value;

// The view shares ownership of the element, which must not be null, but only refers to the
// library, which must outlive it.
ElementView::ElementView(ElementPtr element, MediaLibrary& library)
    : element_(std::move(element)), library_(library) {}

// ElementPredicate::parse refuses a key path whose first step is neither listed here nor a user
// field. A computed key added to valueForKey() must therefore be added here too, or it cannot be
// typed.
const std::set<std::string, std::less<>>& ElementView::keys() {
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
        "thumbnailData", "storyboardData", "statusName",
        "keywords",      "displayWidth",   "displayHeight",
        "orientation"};
    return kKeys;
}

std::vector<std::string> ElementView::keyPaths(const platform::Predicate& predicate) {
    std::vector<std::string> found;
    // A std::function, because the lambda has to call itself for the parts of a compound.
    std::function<void(const platform::Predicate&)> walk = [&](const platform::Predicate& each) {
        if (const auto* compound = dynamic_cast<const platform::CompoundPredicate*>(&each)) {
            for (const auto& part : compound->subpredicates())
                if (part) walk(*part);
            return;
        }
        const auto* comparison = dynamic_cast<const platform::ComparisonPredicate*>(&each);
        // A predicate of another kind, such as a constant true or false, contributes no key paths.
        if (!comparison) return;
        for (const auto& side : {comparison->leftExpression(), comparison->rightExpression()}) {
            if (!side || side->expressionType() != platform::Expression::Type::KeyPath) continue;
            // Keeps a path once, in the order first met, left side before right: "size > 1 AND
            // duration > size" gives size, duration.
            if (std::find(found.begin(), found.end(), side->keyPath()) == found.end())
                found.push_back(side->keyPath());
        }
    };
    walk(predicate);
    return found;
}

std::vector<ElementView::ElementPtr> ElementView::filter(const std::vector<ElementPtr>& elements,
                                                         const platform::Predicate& predicate,
                                                         MediaLibrary& library) {
    std::vector<ElementPtr> kept;
    // Null entries are dropped and the order is kept. What comes back are the elements themselves,
    // not the views made to test them.
    for (const auto& element : elements)
        if (element &&
            predicate.evaluateWithObject(Value(std::static_pointer_cast<platform::Object>(
                std::make_shared<ElementView>(element, library)))))
            kept.push_back(element);
    return kept;
}

std::vector<ElementView::ElementPtr> ElementView::members(const MediaPlaylist& playlist,
                                                          MediaLibrary& library) {
    // A playlist without a predicate falls back on its own list of elements.
    const auto predicate = playlist.selectionPredicate();
    const std::string type =
        playlist.type().isString() ? playlist.type().stringValue() : std::string();
    // The built-in dictionaries' playlists show them whatever their predicate.
    if (!predicate || type == "MediaPlaylistTypeTrash" || type == "MediaPlaylistTypeError" ||
        type == "MediaPlaylistTypeQueue")
        return playlist.elements();
    // The candidates come from the main dictionary only, so an element held just in the trash does
    // not appear in a playlist with a predicate. They keep the dictionary's order of iteration;
    // nothing is sorted here.
    std::vector<ElementPtr> main;
    if (library.elements())
        for (const auto& [identifier, value] : *library.elements())
            if (auto element = value.objectAs<MediaElement>()) main.push_back(std::move(element));
    return filter(main, *predicate, library);
}

// Reports the wrapped element's class, so the view passes for the element where class names are
// compared.
std::string ElementView::className() const { return element_->className(); }

// Archives the element alone; the remembered status and size are not written.
void ElementView::encodeWithCoder(platform::KeyedArchiver& coder) const {
    element_->encodeWithCoder(coder);
}

Value ElementView::valueForKey(std::string_view key) const {
    if (key == "status" || key == "fileExists" || key == "statusName") {
        // Three keys share one look at the file, so a predicate that uses both status and
        // fileExists examines it once and gets answers that agree. The member is filled inside a
        // const method, so a view must not be used by two threads at once.
        if (!status_) status_ = ElementFacts::fileStatus(*element_);
        if (key == "status") return Value::integer(status_->status);
        // Derived from the status rather than checked again: 5 gives NO, any other value YES.
        if (key == "fileExists") return Value::boolean(status_->status != 5);
        return Value(ElementFacts::statusName(*element_, library_, *status_));
    }
    if (key == "displayWidth" || key == "displayHeight" || key == "orientation") {
        // The member holds an optional inside an optional: the outer one says that the size was
        // looked up, the inner one whether there is a size. An element without a size is thus not
        // looked up again, and its three keys give an empty Value.
        if (!displaySize_) displaySize_ = ElementFacts::displaySize(*element_, library_);
        if (!*displaySize_) return Value();
        if (key == "orientation") return Value(ElementFacts::orientation(*displaySize_));
        return Value::integer(key == "displayWidth" ? (*displaySize_)->width
                                                    : (*displaySize_)->height);
    }
    if (key == "keywords") {
        // Gives an array of names, empty when the element has no keyword objects, so a predicate
        // can compare keywords by name. Keywords whose name is not a string are left out.
        auto names = platform::Array::make();
        if (const auto objects = element_->userKeywordObjects())
            for (const Value& keyword : *objects)
                if (const auto object = keyword.objectAs<MediaUserKeyword>();
                    object && object->name().isString())
                    names->add(object->name());
        return Value(names);
    }
    // Other keys go to the element, including the user-field identifiers that a parsed predicate
    // holds in place of names.
    return element_->valueForKey(key);
}

}  // namespace reelkeep
