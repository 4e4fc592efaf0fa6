/*
 * Checks what a playlist lists, counts, shows as its icon and archives, depending on its type, its
 * predicate and the element references it holds. The tests build a library through
 * LibraryWithDocument, fill its dictionaries with the elementIn helper, have the library create or
 * find playlists, and then read results back through the playlist. A playlist resolves elements,
 * icons and removed fields through its library, so changing the library between two reads is how
 * several tests show that the answer is worked out live. Archive tests push a playlist through
 * real archive bytes and compare the unarchived object with the source.
 */
#include "Shared/classes/MediaPlaylist.h"

#include <gtest/gtest.h>

#include "Platform/Foundation/Array.h"
#include "Platform/Foundation/ComparisonPredicate.h"
#include "Platform/Foundation/CompoundPredicate.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/KeyedUnarchiver.h"
#include "Platform/Foundation/Predicate.h"
#include "Platform/Foundation/Set.h"
#include "Shared/classes/MediaElement.h"
#include "Shared/classes/MediaLibrary.h"
#include "Shared/classes/MediaUserField.h"
#include "tests/Shared/ModelTestSupport.h"

using namespace reelkeep;
using platform::Bytes;
using platform::CompoundPredicate;
using platform::Dictionary;
using platform::KeyedArchiver;
using platform::KeyedUnarchiver;
using platform::Predicate;
using platform::Set;
using platform::Value;
using test::LibraryWithDocument;
using Icon = MediaPlaylist::Icon;

namespace {

// Stores the new element under its own identifier in whichever library dictionary is given, which
// is how a test decides between main collection, trash, queue and unreadable. The name goes into
// the path alone, so a predicate on "name" matches through it: "Beach 2015" becomes "/films/Beach
// 2015.mov" and satisfies BEGINSWITH 'Beach'.
std::shared_ptr<MediaElement> elementIn(const std::shared_ptr<Dictionary>& dictionary,
                                        const std::string& identifier,
                                        const std::string& name = "clip") {
    auto element = MediaElement::make();
    element->setIdentifier(Value(identifier));
    element->setPath(Value("/films/" + name + ".mov"));
    dictionary->setValue(Value(element), identifier);
    return element;
}

// A format that does not parse is reported with its reason as a non-fatal failure, and the caller
// still receives whatever predicate the result holds.
std::shared_ptr<const Predicate> predicate(const std::string& format,
                                           std::vector<Value> arguments = {}) {
    auto result = Predicate::parse(format, std::move(arguments));
    EXPECT_TRUE(result) << format << ": " << result.error.reason();
    return result.predicate;
}

// Sorting lets the tests compare against a fixed list without depending on the order in which a
// playlist returns its elements.
std::vector<std::string> identifiersOf(const MediaPlaylist::Elements& elements) {
    std::vector<std::string> identifiers;
    for (const auto& element : elements) identifiers.push_back(element->identifier().stringValue());
    std::sort(identifiers.begin(), identifiers.end());
    return identifiers;
}

Icon named(const char* name) { return {Icon::Kind::NamedImage, name, {}}; }

// The unarchiver needs to be told which classes it may create. The playlist registers itself and
// what it needs to be decoded, so the tests do not list classes by hand.
KeyedUnarchiver::Classes playlistClasses() {
    KeyedUnarchiver::Classes classes;
    MediaPlaylist::allowInArchive(classes);
    return classes;
}

// Goes through encoded bytes rather than copying, so the result shares no objects with the source.
// The result is null when decoding is refused, which the last check of the archive test relies on.
std::shared_ptr<MediaPlaylist> roundTrip(const Value& archived) {
    return KeyedUnarchiver::unarchivedObjectOfClass<MediaPlaylist>(
        KeyedArchiver::archivedDataWithRootObject(archived), playlistClasses());
}

}  // namespace

TEST(MediaPlaylistTest, ACollectionCountsAndListsItsReferencesInTheMainCollection) {
    const auto library = LibraryWithDocument().library;
    const auto a = elementIn(library->elements(), "A"), b = elementIn(library->elements(), "B"),
               c = elementIn(library->elements(), "C");
    const auto outside = elementIn(library->trash(), "T");
    const auto mine = library->createPlaylistWithName(Value("Mine"), nullptr, {a, b, c});
    EXPECT_TRUE(mine->isCollection());
    EXPECT_FALSE(mine->isSmart());
    EXPECT_EQ(mine->type().stringValue(), MediaPlaylistTypeUser);
    EXPECT_EQ(mine->count(), 3u);
    EXPECT_EQ(identifiersOf(mine->elements()), (std::vector<std::string>{"A", "B", "C"}));
    // Neither call changes the count: A is already referenced and references form a set, and T was
    // never referenced, so removing it does nothing.
    mine->addElement(*a);
    mine->removeElement(*outside);
    EXPECT_EQ(mine->count(), 3u);
    mine->removeElementWithIdentifier("B");
    EXPECT_FALSE(mine->containsElement(*b));
    EXPECT_TRUE(mine->containsElement(*c));

    // A reference that does not resolve in the main collection is counted, not listed.
    mine->addElement(*outside);
    // Removing B left two references and T makes three, yet T sits in the trash, so the list below
    // has just A and C.
    EXPECT_EQ(mine->count(), 3u);
    EXPECT_EQ(identifiersOf(mine->elements()), (std::vector<std::string>{"A", "C"}));
    EXPECT_FALSE(mine->containsElement(*outside));
}

TEST(MediaPlaylistTest, ASmartCollectionFiltersTheMainCollectionAndIgnoresAddAndRemove) {
    const auto library = LibraryWithDocument().library;
    const auto beach = elementIn(library->elements(), "A", "Beach 2015");
    const auto snow = elementIn(library->elements(), "B", "Snow");
    // These two names also begin with "Beach", so the expected count of 1 proves that the filter
    // looks at the main collection and not at the trash or the queue.
    elementIn(library->trash(), "T", "Beach trashed");
    elementIn(library->queue(), "Q", "Beach waiting");
    // Snow is passed as a reference although the predicate rejects it. That keeps the two sources
    // apart: the predicate yields A, the references hold B.
    const auto smart = library->createPlaylistWithName(
        Value("Beaches"), predicate("name BEGINSWITH 'Beach'"), {snow});
    EXPECT_TRUE(smart->isSmart());
    EXPECT_EQ(identifiersOf(smart->elements()), std::vector<std::string>{"A"});
    EXPECT_EQ(smart->count(), 1u);
    EXPECT_TRUE(smart->containsElement(*beach));
    EXPECT_FALSE(smart->containsElement(*snow));

    // If these calls took effect, the reference set would go from {B} to {A, B} and then to {A}.
    // The count would still be 1 at the end, so the check for B is the one that tells the
    // difference.
    smart->addElement(*beach);
    smart->removeElement(*snow);
    smart->removeElementWithIdentifier("B");
    ASSERT_EQ(smart->elementReferences()->count(), 1u);
    EXPECT_TRUE(smart->elementReferences()->contains(Value("B")))
        << "the references it was made with stay, unused";
    // The null marker takes the predicate away, and the untouched reference to B now decides what
    // is listed.
    smart->setPredicate(Value::null());
    EXPECT_TRUE(smart->isCollection());
    EXPECT_EQ(identifiersOf(smart->elements()), std::vector<std::string>{"B"});
    smart->setPredicate(Value("not a predicate"));
    EXPECT_TRUE(smart->isCollection()) << "only a predicate makes a smart collection";
}

TEST(MediaPlaylistTest, TrashUnreadableAndQueueShowTheLibrarysDictionaries) {
    const auto library = LibraryWithDocument().library;
    const struct {
        std::string_view type;
        std::shared_ptr<Dictionary> dictionary;
    } cases[] = {{MediaPlaylistTypeTrash, library->trash()},
                 {MediaPlaylistTypeError, library->error()},
                 {MediaPlaylistTypeQueue, library->queue()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const auto playlist = library->playlistWithType(c.type);
        // The elements are added after the playlist was fetched, so the count of 2 has to come
        // from the dictionary at the time of the call.
        const auto held = elementIn(c.dictionary, std::string(c.type) + " 1");
        elementIn(c.dictionary, std::string(c.type) + " 2");
        // A stray reference that must have no effect: counting references would give 1, and adding
        // them to the dictionary's entries would give 3.
        playlist->elementReferences()->add(Value("somebody else"));
        EXPECT_EQ(playlist->count(), 2u);
        EXPECT_EQ(playlist->elements().size(), 2u);
        EXPECT_TRUE(playlist->containsElement(*held));
    }
}

TEST(MediaPlaylistTest, IconsFollowTheTypeTheTrashTheCustomIconAndStaleness) {
    LibraryWithDocument pair;
    const auto& library = pair.library;
    const auto removed = library->createFieldWithName(Value("Year"));
    const auto director = library->createFieldWithName(Value("Director"));
    // Marking the field as removed is what makes the "Stale" playlist stale, since one side of its
    // AND uses this field's identifier as key path. The Director field stays active.
    removed->setRemoved(true);
    const auto collection = library->createPlaylistWithName(Value("Mine"), nullptr, {});
    const auto smart = library->createPlaylistWithName(Value("Smart"), predicate("a == 1"), {});
    const auto stale =
        library->createPlaylistWithName(Value("Stale"),
                                        predicate("%K == 1950 AND %K == 'Hitchcock'",
                                                  {removed->identifier(), director->identifier()}),
                                        {});
    const auto custom = library->createPlaylistWithName(Value("Custom"), nullptr, {});
    library->setIconData(Value::data(Bytes{0x89, 'P', 'N', 'G'}), *custom);
    // The stale playlist gets picture data on purpose, so that its table row proves staleness wins
    // over a custom icon.
    library->setIconData(Value::data(Bytes{1}), *stale);
    const auto emptyIcon = library->createPlaylistWithName(Value("Empty icon"), nullptr, {});
    // Set on the playlist itself with zero bytes. The expected icon is the default one, not the
    // collection picture, so empty data does not fall back to the icon of the type.
    emptyIcon->setIconData(Value::data(Bytes{}));
    const auto odd =
        library->createPlaylistWithName(Value("Odd"), Value("SomeOtherType"), nullptr, {});

    // Whole icons are compared: kind, name and data. The trash row expects the empty picture, so
    // this table has to be checked before anything is put into the trash.
    const struct {
        std::shared_ptr<MediaPlaylist> playlist;
        Icon icon;
    } cases[] = {
        {library->playlistWithType(MediaPlaylistTypeLibrary), named("SourceAllVideos")},
        {library->playlistWithType(MediaPlaylistTypeQueue), named("SourceQueue")},
        {library->playlistWithType(MediaPlaylistTypeError), named("SourceUnreadable")},
        {library->playlistWithType(MediaPlaylistTypeLastImport), named("SourceLastImport")},
        {library->playlistWithType(MediaPlaylistTypeTrash),
         {Icon::Kind::ThemeIcon, "user-trash", {}}},
        {collection, named("SourceCollection")},
        {smart, named("SourceCollectionSmart")},
        {stale, named("SourceUnreadable")},  // whatever custom icon it has
        {custom, {Icon::Kind::Data, {}, Value::data(Bytes{0x89, 'P', 'N', 'G'})}},
        {emptyIcon, {}},  // data that cannot be a picture show nothing
        {odd, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.playlist->name().stringValue());
        EXPECT_EQ(c.playlist->icon(), c.icon);
    }
    // One element is enough to switch the trash from "user-trash" to "user-trash-full"; the icon
    // is chosen from the trash's content on each read.
    elementIn(library->trash(), "T");
    EXPECT_EQ(library->playlistWithType(MediaPlaylistTypeTrash)->icon().name, "user-trash-full");

    // The custom icon is the library's first, else the document's.
    pair.document->icons[collection->identifier().stringValue()] = Value::data(Bytes{7});
    // The library holds no icon for this playlist, so the data just placed in the document is what
    // is found. The smart playlist has data in neither place.
    EXPECT_TRUE(collection->hasCustomIcon());
    EXPECT_EQ(collection->icon().kind, Icon::Kind::Data);
    EXPECT_FALSE(smart->hasCustomIcon());
}

TEST(MediaPlaylistTest, StalePredicateReferencesAndTheirRepair) {
    using Sub = std::shared_ptr<const Predicate>;
    LibraryWithDocument pair;
    const auto& library = pair.library;
    const std::string year =
        library->createFieldWithName(Value("Year"))->identifier().stringValue();
    const std::string director =
        library->createFieldWithName(Value("Director"))->identifier().stringValue();
    // The field is changed through the object the library holds, because staleness is judged by
    // the library's fields and not by anything stored in the predicate.
    const auto yearField = library->userFields()->valueForKey(year).objectAs<MediaUserField>();
    ASSERT_TRUE(yearField);
    yearField->setRemoved(true);
    const Sub onYear = predicate(year + " == 1950");
    const Sub onDirector = predicate(director + " == 'Hitchcock'");
    const Sub onName = predicate("name CONTAINS 'x'");
    // The constant stands on the left, so there is no key path there for the repair to keep. The
    // next predicate is a compound in itself and becomes a second level once placed inside an AND.
    const Sub constantLeft = predicate("5 == rating");
    const Sub nested = predicate("(" + year + " == 1 OR b == 2)");

    // A null repaired text means the repair must not touch the predicate. Staleness is searched
    // among the direct parts of a compound. Repair then keeps just the direct comparisons with a
    // key path of a live field: from {onYear, constantLeft, nested, onDirector} it drops the
    // removed field, the constant on the left and the nested OR, leaving onDirector. When nothing
    // is left, as with an OR of onYear alone, the predicate becomes the null marker.
    const struct {
        const char* label;
        Sub predicate;
        std::string_view type;
        bool stale;
        const char* repaired;  // the text after repair; "" for the null marker
    } cases[] = {
        {"an AND keeps the rest",
         CompoundPredicate::andPredicateWithSubpredicates({onDirector, onYear, onName}),
         MediaPlaylistTypeUser, true, "DIRECTOR == \"Hitchcock\" AND name CONTAINS \"x\""},
        {"an OR of one becomes a collection",
         CompoundPredicate::orPredicateWithSubpredicates({onYear}), MediaPlaylistTypeUser, true,
         ""},
        {"a NOT of a stale one becomes a collection",
         CompoundPredicate::notPredicateWithSubpredicate(onYear), MediaPlaylistTypeUser, true, ""},
        {"what is no key-path comparison goes too",
         CompoundPredicate::andPredicateWithSubpredicates(
             {onYear, constantLeft, nested, onDirector}),
         MediaPlaylistTypeUser, true, "DIRECTOR == \"Hitchcock\""},
        {"a single comparison is never stale", onYear, MediaPlaylistTypeUser, false, nullptr},
        {"deeper levels are not searched",
         CompoundPredicate::andPredicateWithSubpredicates({nested, onDirector}),
         MediaPlaylistTypeUser, false, nullptr},
        {"a compound without removed fields",
         CompoundPredicate::andPredicateWithSubpredicates({onDirector, onName}),
         MediaPlaylistTypeUser, false, nullptr},
        {"Last Import is never stale",
         CompoundPredicate::andPredicateWithSubpredicates({onYear, onName}),
         MediaPlaylistTypeLastImport, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto playlist =
            library->createPlaylistWithName(Value(c.label), Value(c.type), c.predicate, {});
        // Gives every case a custom icon, which staleness hides and a repair that leaves a
        // predicate must bring back.
        playlist->setIconData(Value::data(Bytes{1, 2}));
        EXPECT_EQ(playlist->predicateContainsStaleReferences(), c.stale);
        if (c.stale && c.type == MediaPlaylistTypeUser) {
            EXPECT_EQ(playlist->icon(), named("SourceUnreadable"));
        }
        // Kept for an identity comparison below: a repair that rebuilt an equal predicate for a
        // playlist that is not stale would fail it.
        const Value before = playlist->predicate();
        playlist->removeStalePredicateReferences();
        EXPECT_FALSE(playlist->predicateContainsStaleReferences());
        if (!c.repaired) {
            EXPECT_TRUE(playlist->predicate().isIdentical(before)) << "left as it was";
            continue;
        }
        // An empty text stands for a playlist whose predicate is gone, so there is no format or
        // compound type to compare.
        if (!*c.repaired) {
            EXPECT_TRUE(playlist->isCollection());
            continue;
        }
        // Field identifiers are generated at run time, so the table carries the eight-letter
        // marker DIRECTOR, which is replaced here by the real identifier.
        std::string expected = c.repaired;
        expected.replace(expected.find("DIRECTOR"), 8, director);
        EXPECT_EQ(playlist->selectionPredicate()->predicateFormat(), expected);
        // A sole survivor stays wrapped in an AND of one part. Were it unwrapped to a plain
        // comparison, the text could look the same but this cast would give null.
        EXPECT_EQ(std::dynamic_pointer_cast<const CompoundPredicate>(playlist->selectionPredicate())
                      ->compoundPredicateType(),
                  CompoundPredicate::Type::And);
        EXPECT_EQ(playlist->icon().kind, Icon::Kind::Data) << "its own icon again";
    }

    // An OR of one removed field, without custom icon, shows as a collection after repair; a field
    // made active again ends the staleness without repair.
    const auto orOfOne = library->createPlaylistWithName(
        Value("Years"), CompoundPredicate::orPredicateWithSubpredicates({onYear}), {});
    orOfOne->removeStalePredicateReferences();
    EXPECT_EQ(orOfOne->icon(), named("SourceCollection"));
    // An AND of one part is enough to be stale, whereas the bare comparison onYear in the table is
    // not. Unlike the playlist before it, this one is never repaired.
    const auto waiting = library->createPlaylistWithName(
        Value("Waiting"), CompoundPredicate::andPredicateWithSubpredicates({onYear}), {});
    ASSERT_TRUE(waiting->predicateContainsStaleReferences());
    // The copy keeps the identifier, so handing it to the library as active changes the state of
    // the very field that the waiting playlist's predicate names.
    const auto active = library->userFields()->valueForKey(year).objectAs<MediaUserField>()->copy();
    active->setRemoved(false);
    library->updateUserFields({active});
    EXPECT_FALSE(waiting->predicateContainsStaleReferences());
}

TEST(MediaPlaylistTest, ArchiveRoundTripOfACompoundPredicateOnFieldIdentifiers) {
    const auto library = LibraryWithDocument().library;
    const Value director = library->createFieldWithName(Value("Director"))->identifier();
    const Value year = library->createFieldWithName(Value("Year"))->identifier();
    // %K inserts a key path and %@ a value. The rule mixes a case-insensitive comparison, a nested
    // OR and a NOT, so the round trip has to carry options and several levels of compounds.
    const auto rule = predicate("%K ==[c] %@ AND (%K >= 1950 OR NOT name BEGINSWITH 'tmp')",
                                {director, Value("Hitchcock"), year});
    const auto a = elementIn(library->elements(), "A");
    const auto smart = library->createPlaylistWithName(Value("Hitchcock"), rule, {a});
    const auto collection = library->createPlaylistWithName(Value("Mine"), nullptr, {a});

    for (const auto& playlist : {smart, collection}) {
        SCOPED_TRACE(playlist->name().stringValue());
        const auto back = roundTrip(Value(playlist));
        ASSERT_TRUE(back);
        // Read by key so that one loop can compare values of different kinds; the predicate is
        // left out because a smart playlist and a collection need different checks.
        for (const char* key : {"owner", "identifier", "type", "name", "elementReferences"})
            EXPECT_TRUE(back->valueForKey(key).isEqual(playlist->valueForKey(key))) << key;
        EXPECT_EQ(back->isSmart(), playlist->isSmart());
        if (playlist->isSmart())
            EXPECT_TRUE(back->selectionPredicate()->isEqual(*rule));
        else
            EXPECT_TRUE(back->predicate().isNull()) << "the null marker comes back as itself";
        EXPECT_FALSE(back->library()) << "until the library synchronizes";
        // The reference to A did come back, but with no library there is nothing to resolve it
        // against, so the count is 0 rather than 1.
        EXPECT_EQ(back->count(), 0u);
        // The decoded set holds A, and B makes two. The source still has one, which shows that the
        // two playlists do not share a set.
        back->elementReferences()->add(Value("B"));
        EXPECT_EQ(back->elementReferences()->count(), 2u) << "a mutable set";
        EXPECT_EQ(playlist->elementReferences()->count(), 1u) << "its own set";
    }

    // Archives of other writers: without "predicate" a collection, without references an empty
    // set; a predicate of a class not ours makes no playlist.
    const auto partial = roundTrip(Value(std::make_shared<test::PartialRecord>(
        "MediaPlaylist", std::vector<Dictionary::Entry>{{"identifier", Value("P")}})));
    ASSERT_TRUE(partial);
    EXPECT_TRUE(partial->isCollection());
    EXPECT_EQ(partial->elementReferences()->count(), 0u);
    // The decoding as a whole is refused. The playlist does not come back as a collection with its
    // predicate dropped, which would quietly change what it lists.
    EXPECT_FALSE(roundTrip(Value(std::make_shared<test::PartialRecord>(
        "MediaPlaylist",
        std::vector<Dictionary::Entry>{
            {"predicate", Value(std::make_shared<test::PartialRecord>(
                              "NSComparisonPredicate", std::vector<Dictionary::Entry>{}))}}))));
}

TEST(MediaPlaylistTest, DictionaryFormHoldsTheSixArchivedMembers) {
    const auto library = LibraryWithDocument().library;
    const auto playlist = library->createPlaylistWithName(Value("Mine"), predicate("a == 1"), {});
    EXPECT_EQ(playlist->dictionaryRepresentation()->keys(),
              (std::vector<std::string>{"owner", "identifier", "type", "name", "predicate",
                                        "elementReferences"}));
    // Compares pointers: the dictionary form hands out the playlist's own predicate object, not an
    // equal copy.
    EXPECT_EQ(Predicate::fromValue(playlist->dictionaryRepresentation()->valueForKey("predicate")),
              playlist->selectionPredicate());
    // An absent value drops its key from the dictionary form, so six members become five.
    playlist->setName(Value());
    EXPECT_EQ(playlist->dictionaryRepresentation()->count(), 5u);
    EXPECT_NE(playlist->description().find("a == 1"), std::string::npos) << playlist->description();
}

TEST(MediaPlaylistTest, TheLibrarysPlaylistOperations) {
    LibraryWithDocument pair;
    const auto& library = pair.library;
    const auto first = library->createPlaylistWithName(Value("Same"), nullptr, {});
    const auto second = library->createPlaylistWithName(Value("Same"), nullptr, {});
    EXPECT_NE(first, second) << "names are not checked";
    EXPECT_EQ(library->playlistWithIdentifier(first->identifier().stringValue()), first);
    EXPECT_FALSE(library->playlistWithIdentifier("nothing"));
    // Two playlists of this type exist and the later one is returned. The same rule lets the extra
    // trash below take the place of the library's own, so a lookup by type is unambiguous only
    // while a type occurs once.
    EXPECT_EQ(library->playlistWithType(MediaPlaylistTypeUser), second) << "the last of the walk";
    const auto extraTrash = library->createPlaylistWithName(
        Value("Second trash"), Value(MediaPlaylistTypeTrash), nullptr, {});
    EXPECT_EQ(library->playlistWithType(MediaPlaylistTypeTrash), extraTrash);

    const std::string id = first->identifier().stringValue();
    // Gives the playlist an icon in both places, the library and the document, so that the removal
    // has to clear both.
    first->setIconData(Value::data(Bytes{1}));
    pair.document->icons[id] = Value::data(Bytes{2});
    library->removePlaylistWithIdentifier(id);
    EXPECT_FALSE(library->playlistWithIdentifier(id));
    EXPECT_FALSE(library->icons()->contains(id));
    // The whole list of calls is compared: the removal asks the document once, and setting the
    // icon on the playlist earlier did not reach the document.
    EXPECT_EQ(pair.document->calls, std::vector<std::string>{"removeIconData " + id});
    // The removed playlist is still alive through this pointer, and it finds an icon neither in
    // the library nor in the document.
    EXPECT_FALSE(first->hasCustomIcon());
    library->removePlaylistWithIdentifier("nothing");
    EXPECT_EQ(pair.document->calls.back(), "removeIconData nothing")
        << "the document is asked all the same";
    // The library starts with five playlists; three were created and one removed, so 5 + 3 - 1 =
    // 7. The removal of an unknown identifier took nothing away.
    EXPECT_EQ(library->playlists()->count(), 7u);
}
