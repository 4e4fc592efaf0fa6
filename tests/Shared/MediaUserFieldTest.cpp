/*
 * Checks how user fields and user keywords are created, copied, turned into dictionaries and
 * archived. Records are made from a library, which gives them an identifier and, for one of the
 * field initializers, an owner. Archive tests follow two paths from the same bytes: storedRoot
 * reads the raw object table to see what was written, and the unarchiver rebuilds the record to
 * see what survives. The link to the library is not part of the archive, so a decoded record has
 * none.
 */
#include "Shared/classes/MediaUserField.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "Platform/Foundation/Array.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/KeyedUnarchiver.h"
#include "Platform/Foundation/PropertyList.h"
#include "Shared/classes/MediaLibrary.h"
#include "Shared/classes/MediaUserKeyword.h"
#include "tests/Shared/ModelTestSupport.h"

using namespace reelkeep;
using platform::Bytes;
using platform::Dictionary;
using platform::KeyedArchiver;
using platform::KeyedUnarchiver;
using platform::PropertyList;
using platform::Value;

namespace {

// Both record classes are registered together, so one set of allowed classes serves the field
// tests and the keyword tests.
KeyedUnarchiver::Classes modelClasses() {
    KeyedUnarchiver::Classes classes;
    MediaUserField::allowInArchive(classes);
    MediaUserKeyword::allowInArchive(classes);
    return classes;
}

// Takes any archivable object, so a hand-made record posing as a field can be decoded as T just
// like a real one.
template <class T>
std::shared_ptr<T> roundTrip(const std::shared_ptr<platform::Object>& object) {
    const Bytes archive = KeyedArchiver::archivedDataWithRootObject(Value(object));
    return KeyedUnarchiver::unarchivedObjectOfClass<T>(archive, modelClasses());
}

// The root object's entry in the archive's object table, as stored.
std::shared_ptr<Dictionary> storedRoot(const Bytes& archive) {
    const auto top = PropertyList::readBinary(archive).dictionaryValue();
    const auto objects = top->valueForKey("$objects").arrayValue();
    // The root entry is not the object but a reference, whose number is the index of the object in
    // the table above.
    const auto root = top->valueForKey("$top").dictionaryValue()->valueForKey("root");
    return objects->at(root.uidValue()).dictionaryValue();
}

// Accepts uppercase hexadecimal digits alone, in groups of 8-4-4-4-12, and the whole string has to
// match. The kind is tested first, so the text is read from strings only. The pattern is static,
// so it is built once.
bool isUUID(const Value& value) {
    static const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    return value.isString() && std::regex_match(value.stringValue(), form);
}

}  // namespace

TEST(MediaUserFieldTest, InitWithLibraryMakesAnUntitledActiveFieldOwnedByTheLibrary) {
    const auto library = MediaLibrary::make();
    const auto field = MediaUserField::initWithLibrary(library);
    EXPECT_EQ(field->library(), library);
    EXPECT_TRUE(field->owner().isEqual(library->identifier()));
    EXPECT_TRUE(isUUID(field->identifier()));
    EXPECT_EQ(field->name().stringValue(), "Untitled");
    EXPECT_FALSE(field->removed());
    // A second field from the same library must get an identifier of its own, since fields are
    // told apart by it and not by their shared name "Untitled".
    EXPECT_FALSE(
        MediaUserField::initWithLibrary(library)->identifier().isEqual(field->identifier()));
}

TEST(MediaUserFieldTest, InitWithLibraryNameLeavesOwnerAbsentInEveryForm) {
    const auto library = MediaLibrary::make();
    const auto field = MediaUserField::initWithLibrary(library, Value("Director"));
    EXPECT_TRUE(field->owner().isAbsent());
    EXPECT_EQ(field->name().stringValue(), "Director");
    // An absent owner is left out of the dictionary form altogether, while the archive below still
    // writes the key.
    EXPECT_EQ(field->dictionaryRepresentation()->keys(),
              (std::vector<std::string>{"identifier", "name", "removed"}));

    const Bytes archive = KeyedArchiver::archivedDataWithRootObject(Value(field));
    const auto stored = storedRoot(archive);
    ASSERT_TRUE(stored);
    // The archive stores the owner as a reference to entry 0, the null object, and the removed
    // flag directly as a boolean. Decoding has to turn that null reference back into an absent
    // value, as checked further down.
    EXPECT_EQ(stored->valueForKey("owner").kind(), Value::Kind::Uid);
    EXPECT_EQ(stored->valueForKey("owner").uidValue(), 0u) << "the archive's null reference";
    EXPECT_EQ(stored->valueForKey("removed").kind(), Value::Kind::Boolean);
    const auto back =
        KeyedUnarchiver::unarchivedObjectOfClass<MediaUserField>(archive, modelClasses());
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->owner().isAbsent());
    EXPECT_FALSE(back->library()) << "the library is never archived";
}

TEST(MediaUserFieldTest, InitializersWithoutLibraryGiveBlankRecords) {
    // The initializers return different types, so each is wrapped to yield the common base object,
    // and the checks read by key.
    const struct {
        const char* label;
        std::function<std::shared_ptr<platform::Object>()> make;
    } cases[] = {
        {"field", [] { return MediaUserField::initWithLibrary(nullptr); }},
        {"field with name", [] { return MediaUserField::initWithLibrary(nullptr, Value("N")); }},
        {"keyword", [] { return MediaUserKeyword::initWithLibrary(nullptr, Value("N")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto record = c.make();
        EXPECT_TRUE(record->valueForKey("identifier").isAbsent());
        // Two of the cases pass the name "N", and it must not show up: without a library the
        // initializers leave the record blank.
        EXPECT_TRUE(record->valueForKey("name").isAbsent());
        // A keyword has neither an owner nor a removed flag, yet the same checks hold for it: the
        // missing key reads as absent and the flag as false.
        EXPECT_TRUE(record->valueForKey("owner").isAbsent());
        EXPECT_FALSE(record->valueForKey("removed").boolValue());
    }
}

TEST(MediaUserFieldTest, CopyStandsForTheSameFieldAsASeparateObject) {
    const auto library = MediaLibrary::make();
    const auto field = MediaUserField::initWithLibrary(library);
    // Set before copying, because false is the default and would not show whether the flag was
    // carried over.
    field->setRemoved(true);
    const auto copy = field->copy();
    EXPECT_NE(copy, field);
    EXPECT_EQ(copy->library(), library);
    EXPECT_TRUE(copy->owner().isEqual(field->owner()));
    EXPECT_TRUE(copy->identifier().isEqual(field->identifier()));
    EXPECT_TRUE(copy->name().isEqual(field->name()));
    EXPECT_TRUE(copy->removed());
    // Changing the copy must leave the source alone. A caller can therefore prepare an edited
    // field under the same identifier before handing it over.
    copy->setName(Value("Renamed"));
    copy->setRemoved(false);
    EXPECT_EQ(field->name().stringValue(), "Untitled");
    EXPECT_TRUE(field->removed());
}

TEST(MediaUserFieldTest, ArchiveRoundTripKeepsEveryArchivedField) {
    const auto field = MediaUserField::initWithLibrary(MediaLibrary::make());
    // Name and flag are both moved away from their defaults, "Untitled" and false, so a value lost
    // in the archive cannot pass as a kept one.
    field->setName(Value("Year"));
    field->setRemoved(true);
    const Bytes archive = KeyedArchiver::archivedDataWithRootObject(Value(field));
    const auto top = PropertyList::readBinary(archive).dictionaryValue();
    const auto stored = storedRoot(archive);
    // The class is a reference too: the stored record points to another entry of the object table,
    // and that entry carries the class name a reader looks up.
    const auto classEntry =
        top->valueForKey("$objects").arrayValue()->at(stored->valueForKey("$class").uidValue());
    EXPECT_EQ(classEntry.dictionaryValue()->valueForKey("$classname").stringValue(),
              "MediaUserField");

    const auto back =
        KeyedUnarchiver::unarchivedObjectOfClass<MediaUserField>(archive, modelClasses());
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->owner().isEqual(field->owner()));
    EXPECT_TRUE(back->identifier().isEqual(field->identifier()));
    EXPECT_EQ(back->name().stringValue(), "Year");
    EXPECT_TRUE(back->removed());
    EXPECT_EQ(back->description(), field->description());
}

TEST(MediaUserFieldTest, ArchiveWithoutRemovedDecodesActive) {
    // The record is written under the field's class name with two entries only. The missing flag
    // must decode as false, so the field counts as active, and the missing owner as absent rather
    // than making the decoding fail.
    const auto back = roundTrip<MediaUserField>(std::make_shared<test::PartialRecord>(
        "MediaUserField",
        std::vector<Dictionary::Entry>{{"identifier", Value("F-1")}, {"name", Value("Year")}}));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->identifier().stringValue(), "F-1");
    EXPECT_TRUE(back->owner().isAbsent());
    EXPECT_FALSE(back->removed());
}

TEST(MediaUserKeywordTest, KeywordHasNoOwnerInAnyForm) {
    const auto library = MediaLibrary::make();
    const auto keyword = MediaUserKeyword::initWithLibrary(library, Value("Beach"));
    // The keyword does know its library in memory; what it lacks is an owner value to write out.
    EXPECT_EQ(keyword->library(), library);
    EXPECT_TRUE(isUUID(keyword->identifier()));
    EXPECT_EQ(keyword->dictionaryRepresentation()->keys(),
              (std::vector<std::string>{"identifier", "name"}));
    EXPECT_EQ(keyword->description(), Value(keyword->dictionaryRepresentation()).description());

    const Bytes archive = KeyedArchiver::archivedDataWithRootObject(Value(keyword));
    const auto stored = storedRoot(archive);
    // A field without an owner still writes the key with a null reference. A keyword writes
    // neither key, so readers of the archive must not expect them.
    EXPECT_FALSE(stored->contains("owner"));
    EXPECT_FALSE(stored->contains("removed"));
    const auto back =
        KeyedUnarchiver::unarchivedObjectOfClass<MediaUserKeyword>(archive, modelClasses());
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->identifier().isEqual(keyword->identifier()));
    EXPECT_EQ(back->name().stringValue(), "Beach");
    EXPECT_FALSE(back->library());
}
