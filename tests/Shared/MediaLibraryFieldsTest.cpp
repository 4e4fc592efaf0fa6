/*
 * Checks how a library manages user fields and keywords and how these relate to the elements that
 * use them. Fields are found by exact name and only marked removed, so they split into active and
 * inactive lists and the active ones feed the search keys. Keywords are really deleted, either by
 * identifier, which also takes them off elements, or in a sweep of those that no element uses. The
 * keyword tests place elements in the four collections, because both operations have to look
 * through them all.
 */
#include <gtest/gtest.h>

#include "Platform/Foundation/Array.h"
#include "Shared/classes/MediaElement.h"
#include "Shared/classes/MediaLibrary.h"
#include "Shared/classes/MediaUserField.h"
#include "Shared/classes/MediaUserKeyword.h"

using namespace reelkeep;
using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

// Keeps the order of the given fields, so the tests can check sorting as well as membership.
std::vector<std::string> namesOf(const std::vector<std::shared_ptr<MediaUserField>>& fields) {
    std::vector<std::string> names;
    for (const auto& field : fields) names.push_back(field->name().stringValue());
    return names;
}

// An element with the given keywords, stored in one of the library's collections.
std::shared_ptr<MediaElement> elementIn(const std::shared_ptr<Dictionary>& collection,
                                        std::vector<Value> keywords) {
    auto element = MediaElement::make();
    // The identifier has to be set before the element is stored, because it is read back below as
    // the key.
    element->setIdentifier(Value(MediaElement::generateUUID()));
    element->setUserKeywords(Array::make(std::move(keywords)));
    collection->setValue(Value(element), element->identifier().stringValue());
    return element;
}

}  // namespace

TEST(MediaLibraryFieldsTest, CreateFieldWithNameFindsAnExactNameOrMakesAField) {
    const auto library = MediaLibrary::make();
    const auto director = library->createFieldWithName(Value("Director"));
    EXPECT_EQ(director->library(), library);
    // A field made through the library starts without an owner and active.
    EXPECT_TRUE(director->owner().isAbsent());
    EXPECT_FALSE(director->removed());
    // Asking again returns the same object, so the count stays at one and changes made through
    // either pointer are shared.
    EXPECT_EQ(library->createFieldWithName(Value("Director")), director);
    EXPECT_EQ(library->userFields()->count(), 1u);
    EXPECT_EQ(library->userFields()
                  ->valueForKey(director->identifier().stringValue())
                  .objectAs<MediaUserField>(),
              director);

    const auto other = library->createFieldWithName(Value("director"));
    EXPECT_NE(other, director) << "names are compared with letter case";
    EXPECT_EQ(library->userFields()->count(), 2u);
    // An empty name is accepted like any other and yields a field.
    EXPECT_NE(library->createFieldWithName(Value("")), nullptr) << "names are not validated";
}

TEST(MediaLibraryFieldsTest, CreateFieldWithTheNameOfARemovedFieldGivesItBackStillRemoved) {
    const auto library = MediaLibrary::make();
    const auto year = library->createFieldWithName(Value("Year"));
    // The flag is set on the object that the library itself holds, so its lists change without a
    // further call.
    year->setRemoved(true);
    // The lookup by name covers removed fields too, and finding one does not make it active again.
    // A caller who wants it back has to clear the flag.
    EXPECT_EQ(library->createFieldWithName(Value("Year")), year);
    EXPECT_TRUE(year->removed());
    EXPECT_TRUE(library->activeUserFields().empty());
    EXPECT_EQ(namesOf(library->inactiveUserFields()), std::vector<std::string>{"Year"});
}

TEST(MediaLibraryFieldsTest, UpdateUserFieldsRemovesEveryHeldFieldAndStoresTheGivenOnes) {
    const auto library = MediaLibrary::make();
    const auto year = library->createFieldWithName(Value("Year"));
    const auto director = library->createFieldWithName(Value("Director"));
    const auto genre = library->createFieldWithName(Value("Genre"));

    // An empty list stores nothing, so what remains is the first step alone: all three held fields
    // become removed.
    library->updateUserFields({});
    EXPECT_TRUE(library->activeUserFields().empty());
    // With no active field left, the element's name is the only search key.
    EXPECT_EQ(library->elementSearchKeys(), std::vector<std::string>{"name"});
    EXPECT_EQ(library->userFields()->count(), 3u) << "fields are never deleted";

    const auto yearAgain = year->copy();
    // The update above left the held field removed, so the copy needs the flag cleared to count as
    // active.
    yearAgain->setRemoved(false);
    // The copy is not yet held when the held fields are marked, so it stays active and then takes
    // the place of the old object under the same identifier. The director passed here is the held
    // object itself, so the marking reaches it and storing it again does not undo that.
    library->updateUserFields({yearAgain, director});
    EXPECT_EQ(library->userFields()
                  ->valueForKey(year->identifier().stringValue())
                  .objectAs<MediaUserField>(),
              yearAgain)
        << "the copy replaces the held object";
    EXPECT_EQ(namesOf(library->activeUserFields()), std::vector<std::string>{"Year"});
    EXPECT_EQ(namesOf(library->inactiveUserFields()),
              (std::vector<std::string>{"Director", "Genre"}))
        << "the very object that the library holds is marked removed first";
    // The copy went in under an existing key, so there are still three entries and not four.
    EXPECT_EQ(library->userFields()->count(), 3u);
    (void)genre;
}

TEST(MediaLibraryFieldsTest, FieldsAreListedByCharacterCodes) {
    const auto library = MediaLibrary::make();
    for (const char* name : {"b", "a", "C", "Éclair", "Zoo"})
        library->createFieldWithName(Value(name));
    // C is 67, Z is 90, a is 97 and b is 98, so capitals come before small letters, and É comes
    // after all unaccented ones. The order in which the fields were made plays no part.
    EXPECT_EQ(namesOf(library->activeUserFields()),
              (std::vector<std::string>{"C", "Zoo", "a", "b", "Éclair"}));
    // B is made before A, so the sorted result below cannot come from the order of creation.
    library->createFieldWithName(Value("B"))->setRemoved(true);
    library->createFieldWithName(Value("A"))->setRemoved(true);
    EXPECT_EQ(namesOf(library->inactiveUserFields()), (std::vector<std::string>{"A", "B"}));
}

TEST(MediaLibraryFieldsTest, SearchKeysAreNameThenActiveFieldIdentifiersByFieldName) {
    const auto library = MediaLibrary::make();
    const auto year = library->createFieldWithName(Value("Year"));
    const auto director = library->createFieldWithName(Value("Director"));
    library->createFieldWithName(Value("Gone"))->setRemoved(true);
    // Director comes before Year although it was made later: the sorting goes by field name, while
    // the keys returned are identifiers. The removed field adds no key.
    EXPECT_EQ(library->elementSearchKeys(),
              (std::vector<std::string>{"name", director->identifier().stringValue(),
                                        year->identifier().stringValue()}));
}

TEST(MediaLibraryFieldsTest, CreateKeywordWithNameFindsOrMakesAndLooksUpByIdentifier) {
    const auto library = MediaLibrary::make();
    const auto beach = library->createKeywordWithName(Value("Beach"));
    EXPECT_EQ(beach->library(), library);
    EXPECT_EQ(library->createKeywordWithName(Value("Beach")), beach);
    EXPECT_NE(library->createKeywordWithName(Value("beach")), beach);
    EXPECT_EQ(library->userKeywords()->count(), 2u);
    EXPECT_EQ(library->keywordWithIdentifier(beach->identifier().stringValue()), beach);
    // An unknown identifier gives a null pointer, not a new keyword.
    EXPECT_FALSE(library->keywordWithIdentifier("NOT-A-KEYWORD"));
}

TEST(MediaLibraryFieldsTest, RemoveKeywordTakesItOffElementsInAllFourCollections) {
    const auto library = MediaLibrary::make();
    const auto beach = library->createKeywordWithName(Value("Beach"));
    const auto snow = library->createKeywordWithName(Value("Snow"));
    const Value b = beach->identifier();
    const Value s = snow->identifier();
    // The first element lists the same keyword twice, around another one, to show that each
    // occurrence is taken out.
    const std::shared_ptr<MediaElement> elements[] = {
        elementIn(library->elements(), {b, s, b}), elementIn(library->trash(), {b}),
        elementIn(library->error(), {s, b}), elementIn(library->queue(), {b})};
    auto withoutList = MediaElement::make();
    // This element has no keyword list at all, and the walk over the collection has to get past
    // it.
    library->elements()->setValue(Value(withoutList), "NO-LIST");

    library->removeKeywordWithIdentifier(b.stringValue());
    for (const auto& element : elements) EXPECT_FALSE(element->userKeywords()->contains(b));
    // From three entries both copies of the removed keyword go, and one entry remains.
    EXPECT_EQ(elements[0]->userKeywords()->count(), 1u);
    EXPECT_FALSE(library->keywordWithIdentifier(b.stringValue()));
    EXPECT_EQ(library->keywordWithIdentifier(s.stringValue()), snow);

    // Removing an unknown identifier does nothing; the one keyword left from the first removal
    // stays.
    library->removeKeywordWithIdentifier("NOT-A-KEYWORD");
    EXPECT_EQ(library->userKeywords()->count(), 1u);
}

TEST(MediaLibraryFieldsTest, RemoveStaleKeywordsKeepsWhatAnyCollectionUses) {
    const auto library = MediaLibrary::make();
    const auto trashed = library->createKeywordWithName(Value("Trashed only"));
    const auto queued = library->createKeywordWithName(Value("Queued only"));
    const auto unreadable = library->createKeywordWithName(Value("Unreadable only"));
    const auto unused = library->createKeywordWithName(Value("Unused"));
    // Each of these three keywords is used in one collection only, so skipping that collection in
    // the search would delete it.
    elementIn(library->trash(), {trashed->identifier()});
    elementIn(library->queue(), {queued->identifier()});
    elementIn(library->error(), {unreadable->identifier()});
    // An element may refer to a keyword that the library does not have. The main collection thus
    // saves none of the four keywords.
    elementIn(library->elements(), {Value("UNKNOWN")});
    library->elements()->setValue(Value(MediaElement::make()), "NO-LIST");

    library->removeStaleKeywords();
    EXPECT_EQ(library->keywordWithIdentifier(trashed->identifier().stringValue()), trashed);
    EXPECT_EQ(library->keywordWithIdentifier(queued->identifier().stringValue()), queued);
    EXPECT_EQ(library->keywordWithIdentifier(unreadable->identifier().stringValue()), unreadable);
    EXPECT_FALSE(library->keywordWithIdentifier(unused->identifier().stringValue()));
    // Four were made and one was unused, which leaves three; the unknown identifier did not add an
    // entry.
    EXPECT_EQ(library->userKeywords()->count(), 3u);
}
