/*
 * Works out which media elements a playlist shows, each time it is asked, from the playlist's
 * type, its predicate and its weakly held library. Counting, listing and membership tests take the
 * same path: no library ends the work, then a dictionary-backed type wins, then the null marker
 * selects the reference set, and what remains is filtered by the predicate. These branches must
 * stay in step, or the answers would disagree. Predicate writes go through one setter that decides
 * between collection and smart collection, and the icon and the stale-field cleanup build on that
 * state.
 */
#include "Shared/classes/MediaPlaylist.h"

#include <algorithm>
#include <optional>

#include "Platform/Foundation/ComparisonPredicate.h"
#include "Platform/Foundation/CompoundPredicate.h"
#include "Platform/Foundation/Dictionary.h"
#include "Shared/classes/MediaElement.h"
#include "Shared/classes/MediaLibrary.h"
#include "Shared/classes/MediaUserField.h"

namespace reelkeep {

using platform::ComparisonPredicate;
using platform::CompoundPredicate;
using platform::Dictionary;
using platform::Expression;
using platform::Predicate;
using platform::Set;
using platform::Value;

namespace {

using Coding = platform::ModelProperty<MediaPlaylist>::Coding;

// A new mutable set of the stored references; a new empty one when none were stored.
Value referencesCopy(const Value& value) {
    const auto stored = value.setValue();
    return Value(stored ? stored->copy(Set::Mutability::Mutable) : Set::make());
}

// The key path on the left of a comparison; nothing for another predicate or left side.
std::optional<std::string> leftKeyPath(const Predicate& predicate) {
    // The right side is not looked at: a comparison with the key path there gives nothing, as does
    // a compound predicate, for which the cast yields null.
    const auto* comparison = dynamic_cast<const ComparisonPredicate*>(&predicate);
    if (!comparison || comparison->leftExpression()->expressionType() != Expression::Type::KeyPath)
        return std::nullopt;
    return comparison->leftExpression()->keyPath();
}

bool isAmong(const std::vector<std::string>& identifiers, const std::string& identifier) {
    return std::find(identifiers.begin(), identifiers.end(), identifier) != identifiers.end();
}

std::shared_ptr<MediaElement> elementOf(const Value& value) {
    return value.objectAs<MediaElement>();
}

}  // namespace

// The archived keys in declared order; the archive, the dictionary form and keyed access walk it.
const std::array<MediaPlaylist::Property, 6> MediaPlaylist::kProperties = {{
    {"owner", Coding::Object, &MediaPlaylist::getField<Field::owner>,
     &MediaPlaylist::setField<Field::owner>},
    {"identifier", Coding::Object, &MediaPlaylist::getField<Field::identifier>,
     &MediaPlaylist::setField<Field::identifier>},
    {"type", Coding::Object, &MediaPlaylist::getField<Field::type>,
     &MediaPlaylist::setField<Field::type>},
    {"name", Coding::Object, &MediaPlaylist::getField<Field::name>,
     &MediaPlaylist::setField<Field::name>},
    {"predicate", Coding::Object, &MediaPlaylist::predicateValue,
     &MediaPlaylist::setPredicateValue},
    {"elementReferences", Coding::Object, &MediaPlaylist::elementReferencesValue,
     &MediaPlaylist::setElementReferencesValue, &referencesCopy},
}};

std::shared_ptr<MediaPlaylist> MediaPlaylist::make() {
    // The constructor is private, so std::make_shared could not reach it; new works here because
    // this is a member.
    return std::shared_ptr<MediaPlaylist>(new MediaPlaylist());
}

// The playlist is linked to the library but not added to the library's own playlists here. The set
// folds duplicates and null elements are skipped, so elements a, null, a leave one reference.
std::shared_ptr<MediaPlaylist> MediaPlaylist::initWithLibrary(
    const std::shared_ptr<MediaLibrary>& library, const Value& type, const Value& name,
    const std::shared_ptr<const Predicate>& predicate, const Elements& elements) {
    auto playlist = make();
    if (!library) return playlist;
    playlist->setLibrary(library);
    playlist->setOwner(library->identifier());
    playlist->setIdentifier(Value(generateUUID()));
    playlist->setType(type);
    playlist->setName(name);
    playlist->setPredicate(Predicate::toValue(predicate));
    auto references = Set::make();
    for (const auto& element : elements)
        if (element) references->add(element->identifier());
    playlist->setElementReferences(references);
    return playlist;
}

// Hides the inherited function of the same name, so it has to call that one itself to register the
// playlist class.
void MediaPlaylist::allowInArchive(platform::KeyedUnarchiver::Classes& classes) {
    MediaRecord::allowInArchive(classes);
    Predicate::allowInArchive(classes);
}

// Decoding and keyed writes arrive here too, through setPredicateValue. The field therefore
// receives either a value that Predicate::fromValue can read or the null marker, and the smart
// branches of elements and containsElement rely on this when they use the predicate without a null
// check.
void MediaPlaylist::setPredicate(const Value& predicate) {
    set(Field::predicate, Predicate::fromValue(predicate) ? predicate : Value::null());
}

std::shared_ptr<const Predicate> MediaPlaylist::selectionPredicate() const {
    return Predicate::fromValue(predicate());
}

// Hands out the live set, so changes made through the pointer change the playlist. It can be null,
// for instance on a blank playlist, which is why callers test it.
std::shared_ptr<Set> MediaPlaylist::elementReferences() const {
    return get(Field::elementReferences).setValue();
}

void MediaPlaylist::setElementReferences(const std::shared_ptr<Set>& references) {
    set(Field::elementReferences, Value(references));
}

bool MediaPlaylist::hasType(std::string_view type) const {
    // The type is read once, so both tests see the same value even if another thread replaces it.
    // An absent or non-string type matches no type.
    const Value own = this->type();
    return own.isString() && own.stringValue() == type;
}

// Kept apart from shownDictionary because a null result there has two meanings: another type, or a
// library without that dictionary. In the second case callers must give an empty answer, not fall
// through to the references. A type added here must be added there too.
bool MediaPlaylist::showsDictionary() const {
    return hasType(MediaPlaylistTypeQueue) || hasType(MediaPlaylistTypeError) ||
           hasType(MediaPlaylistTypeTrash);
}

std::shared_ptr<Dictionary> MediaPlaylist::shownDictionary(const MediaLibrary& library) const {
    if (hasType(MediaPlaylistTypeQueue)) return library.queue();
    if (hasType(MediaPlaylistTypeError)) return library.error();
    if (hasType(MediaPlaylistTypeTrash)) return library.trash();
    return nullptr;
}

std::size_t MediaPlaylist::count() const {
    const auto library = this->library();
    if (!library) return 0;
    if (showsDictionary()) {
        const auto shown = shownDictionary(*library);
        return shown ? shown->count() : 0;
    }
    // References are counted without being resolved: with a, b and c stored and b gone from the
    // library, count gives 3 while elements gives two.
    if (isCollection()) {
        const auto references = elementReferences();
        return references ? references->count() : 0;
    }
    // A smart collection has no stored size, so each call evaluates the predicate over the whole
    // main collection.
    return elements().size();
}

MediaPlaylist::Elements MediaPlaylist::elements() const {
    Elements result;
    const auto library = this->library();
    if (!library) return result;
    // Tested before the predicate, so a predicate or references stored on one of these types do
    // not affect what is shown. Values that are not media elements are skipped. Nothing is sorted:
    // the result follows the container's iteration order, here and below.
    if (showsDictionary()) {
        if (const auto shown = shownDictionary(*library))
            for (const auto& [key, value] : *shown)
                if (auto element = elementOf(value)) result.push_back(std::move(element));
        return result;
    }
    const auto& main = library->elements();
    if (!main) return result;
    if (isCollection()) {
        if (const auto references = elementReferences())
            for (const auto& reference : *references)
                if (auto element = elementOf(main->valueForKey(reference.stringValue())))
                    result.push_back(std::move(element));
        return result;
    }
    const auto predicate = selectionPredicate();
    for (const auto& [key, value] : *main)
        if (predicate->evaluateWithObject(value))
            if (auto element = elementOf(value)) result.push_back(std::move(element));
    return result;
}

// Follows the branches of elements but looks up one identifier instead of building the list.
bool MediaPlaylist::containsElement(const MediaElement& element) const {
    const auto library = this->library();
    if (!library) return false;
    const std::string identifier = element.identifier().stringValue();
    if (showsDictionary()) {
        const auto shown = shownDictionary(*library);
        return shown && shown->contains(identifier);
    }
    const auto& main = library->elements();
    if (!main) return false;
    if (isCollection()) {
        const auto references = elementReferences();
        return references && references->contains(Value(identifier)) &&
               elementOf(main->valueForKey(identifier));
    }
    // The predicate is tested on the object the library holds under this identifier, not on the
    // argument, which may be a different object with other field values.
    const Value held = main->valueForKey(identifier);
    return elementOf(held) && selectionPredicate()->evaluateWithObject(held);
}

// The type is not checked: on a queue playlist without a predicate the reference is stored, but
// the queue dictionary is still what is shown. Nor is the element looked up in the library, so an
// unknown one raises count but not elements.
void MediaPlaylist::addElement(const MediaElement& element) {
    const Value identifier = element.identifier();
    if (isSmart() || !identifier.isString()) return;
    if (const auto references = elementReferences()) references->add(identifier);
}

void MediaPlaylist::removeElement(const MediaElement& element) {
    const Value identifier = element.identifier();
    if (identifier.isString()) removeElementWithIdentifier(identifier.stringValue());
}

// Needs only the string, so a reference can be removed after its element has left the library.
void MediaPlaylist::removeElementWithIdentifier(const std::string& identifier) {
    if (isSmart()) return;
    if (const auto references = elementReferences()) references->remove(Value(identifier));
}

void MediaPlaylist::setIconData(const Value& data) {
    if (const auto library = this->library()) library->setIconData(data, *this);
}

Value MediaPlaylist::iconData() const {
    const auto library = this->library();
    return library ? library->iconDataForPlaylist(*this) : Value();
}

MediaPlaylist::Icon MediaPlaylist::icon() const {
    auto named = [](std::string name) { return Icon{Icon::Kind::NamedImage, std::move(name), {}}; };
    if (hasType(MediaPlaylistTypeLibrary)) return named("SourceAllVideos");
    if (hasType(MediaPlaylistTypeQueue)) return named("SourceQueue");
    if (hasType(MediaPlaylistTypeError)) return named("SourceUnreadable");
    if (hasType(MediaPlaylistTypeLastImport)) return named("SourceLastImport");
    if (hasType(MediaPlaylistTypeTrash)) {
        const auto library = this->library();
        // Without a library the trash shows as empty.
        const bool full = library && library->isTrashFull();
        return Icon{Icon::Kind::ThemeIcon, full ? "user-trash-full" : "user-trash", {}};
    }
    if (!hasType(MediaPlaylistTypeUser)) return {};
    const Value custom = iconData();
    // Comes before the custom icon test, so a stale predicate is reported even when the user has
    // chosen an icon.
    if (predicateContainsStaleReferences()) return named("SourceUnreadable");
    if (!custom.isAbsent()) {
        // Bytes that cannot be an image show nothing; decoding the rest is the host's.
        if (custom.kind() != Value::Kind::Data || custom.dataValue().empty()) return {};
        return Icon{Icon::Kind::Data, {}, custom};
    }
    return named(isSmart() ? "SourceCollectionSmart" : "SourceCollection");
}

std::vector<std::string> MediaPlaylist::inactiveFieldIdentifiers() const {
    // Stays empty without a library, so no predicate counts as stale then.
    std::vector<std::string> identifiers;
    if (const auto library = this->library())
        for (const auto& field : library->inactiveUserFields())
            identifiers.push_back(field->identifier().stringValue());
    return identifiers;
}

bool MediaPlaylist::predicateContainsStaleReferences() const {
    if (!isSmart() || !hasType(MediaPlaylistTypeUser)) return false;
    const auto compound = std::dynamic_pointer_cast<const CompoundPredicate>(selectionPredicate());
    if (!compound) return false;
    const auto inactive = inactiveFieldIdentifiers();
    return std::any_of(compound->subpredicates().begin(), compound->subpredicates().end(),
                       [&](const auto& subpredicate) {
                           const auto keyPath = leftKeyPath(*subpredicate);
                           return keyPath && isAmong(inactive, *keyPath);
                       });
}

void MediaPlaylist::removeStalePredicateReferences() {
    if (!predicateContainsStaleReferences()) return;
    // The cast cannot give null for the predicate just checked, since the check above succeeds
    // only for a compound.
    const auto compound = std::dynamic_pointer_cast<const CompoundPredicate>(selectionPredicate());
    const auto inactive = inactiveFieldIdentifiers();
    CompoundPredicate::Subpredicates kept;
    for (const auto& subpredicate : compound->subpredicates()) {
        const auto keyPath = leftKeyPath(*subpredicate);
        // With field F inactive, an AND of "F = 1", "name = x" and a nested OR keeps only "name =
        // x": the first is among the inactive identifiers and the OR has no left key path.
        if (keyPath && !isAmong(inactive, *keyPath)) kept.push_back(subpredicate);
    }
    if (kept.empty()) return setPredicate(Value::null());
    // Even a single kept comparison is wrapped in a compound. The stale check looks only inside
    // compounds, so a bare comparison would go unnoticed if its field became inactive later.
    setPredicate(Predicate::toValue(
        CompoundPredicate::make(compound->compoundPredicateType(), std::move(kept))));
}

}  // namespace reelkeep
