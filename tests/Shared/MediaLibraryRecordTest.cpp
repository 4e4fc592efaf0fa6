/*
 * Checks the library as a plain record: its fresh state, its members' replacement and its three
 * picture stores. Libraries come from MediaLibrary::make() and get a RecordingDocument only where
 * a test attaches one, so a lookup can be followed from the library's own dictionary to the
 * document. A table of function objects lets the same picture tests run for thumbnails,
 * storyboards and icons. The document logs its calls, and the tests compare that log to tell an
 * answer from the store from one that was fetched.
 */
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <set>

#include "Platform/Foundation/Object.h"
#include "Shared/classes/MediaElement.h"
#include "Shared/classes/MediaLibrary.h"
#include "Shared/classes/MediaUserField.h"
#include "Shared/classes/MediaUserKeyword.h"
#include "tests/Shared/ModelTestSupport.h"

using namespace reelkeep;
using platform::Bytes;
using platform::Dictionary;
using platform::Value;
using test::RecordingDocument;

namespace {

// Stands in for a playlist: a model object whose keyed "identifier" is its identifier.
class PlaylistStandIn : public platform::Object {
  public:
    explicit PlaylistStandIn(std::string identifier) : identifier_(std::move(identifier)) {}
    std::string className() const override { return "PlaylistStandIn"; }
    void encodeWithCoder(platform::KeyedArchiver&) const override {}
    // Keys other than "identifier" give an absent value, so a lookup that read some other member
    // of the playlist would find nothing.
    Value valueForKey(std::string_view key) const override {
        return key == "identifier" ? Value(identifier_) : Value();
    }

  private:
    std::string identifier_;
};

// Makes a new element on each call. Storing through one and reading through another with the same
// identifier therefore works only if pictures are keyed by identifier and not by object.
std::shared_ptr<MediaElement> elementWithIdentifier(const std::string& identifier) {
    auto element = MediaElement::make();
    element->setIdentifier(Value(identifier));
    return element;
}

// One picture store of the library, driven the same way for thumbnails, storyboards and icons.
struct PictureStore {
    const char* label;
    // The call's name as the document logs it. The log entry adds a space and the identifier, as
    // in "thumbnailData A".
    const char* documentCall;
    // A pointer to member that selects which of the document's maps a row fills. It is applied to
    // a document object with the .* operator.
    std::map<std::string, Value> RecordingDocument::*documentStore;
    // Returns a reference to the library's own pointer. The lambdas in the table spell out that
    // return type because a deduced one would be a copy, and the reference would then dangle.
    std::function<const std::shared_ptr<Dictionary>&(const MediaLibrary&)> store;
    std::function<void(MediaLibrary&, const Value&, const std::string&)> set;
    std::function<Value(const MediaLibrary&, const std::string&)> get;
};

const PictureStore kPictureStores[] = {
    {"thumbnails", "thumbnailData", &RecordingDocument::thumbnails,
     [](const MediaLibrary& l) -> const std::shared_ptr<Dictionary>& { return l.thumbnails(); },
     [](MediaLibrary& l, const Value& data, const std::string& id) {
         l.setThumbnailData(data, *elementWithIdentifier(id));
     },
     [](const MediaLibrary& l, const std::string& id) {
         return l.thumbnailDataForElement(*elementWithIdentifier(id));
     }},
    {"storyboards", "storyboardData", &RecordingDocument::storyboards,
     [](const MediaLibrary& l) -> const std::shared_ptr<Dictionary>& { return l.storyboards(); },
     [](MediaLibrary& l, const Value& data, const std::string& id) {
         l.setStoryboardData(data, *elementWithIdentifier(id));
     },
     [](const MediaLibrary& l, const std::string& id) {
         return l.storyboardDataForElement(*elementWithIdentifier(id));
     }},
    {"icons", "iconData", &RecordingDocument::icons,
     [](const MediaLibrary& l) -> const std::shared_ptr<Dictionary>& { return l.icons(); },
     [](MediaLibrary& l, const Value& data, const std::string& id) {
         l.setIconData(data, PlaylistStandIn(id));
     },
     [](const MediaLibrary& l, const std::string& id) {
         return l.iconDataForPlaylist(PlaylistStandIn(id));
     }},
};

}  // namespace

TEST(MediaLibraryRecordTest, NewRecordHasTwoIdentifiersAndTenEmptyCollections) {
    const auto library = MediaLibrary::make();
    // Upper-case hexadecimal in groups of 8, 4, 4, 4 and 12. regex_match must cover the whole
    // text, so braces or trailing characters fail.
    static const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    EXPECT_TRUE(std::regex_match(library->identifier().stringValue(), form));
    EXPECT_TRUE(std::regex_match(library->batch().stringValue(), form));
    EXPECT_NE(library->identifier().stringValue(), library->batch().stringValue());
    EXPECT_FALSE(library->document());
    EXPECT_FALSE(library->dispatchedElement());
    const std::shared_ptr<Dictionary> collections[] = {
        library->elements(),   library->trash(),      library->error(),        library->queue(),
        library->playlists(),  library->userFields(), library->userKeywords(), library->icons(),
        library->thumbnails(), library->storyboards()};
    // Holds raw addresses, so two members sharing one dictionary would leave fewer than ten
    // entries.
    std::set<Dictionary*> distinct;
    for (const auto& collection : collections) {
        // Stops the test here, since the checks below dereference the pointer.
        ASSERT_TRUE(collection);
        EXPECT_TRUE(collection->empty());
        EXPECT_TRUE(collection->isMutable());
        distinct.insert(collection.get());
    }
    EXPECT_EQ(distinct.size(), 10u);
}

TEST(MediaLibraryRecordTest, GenerateUUIDGivesNewTextEveryTimeInEveryClass) {
    static const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    const std::string made[] = {MediaLibrary::generateUUID(), MediaLibrary::generateUUID(),
                                MediaElement::generateUUID(), MediaUserField::generateUUID(),
                                MediaUserKeyword::generateUUID()};
    for (const auto& text : made) EXPECT_TRUE(std::regex_match(text, form)) << text;
    // The set drops duplicates, so five entries from five calls mean that no text came twice,
    // within a class or across classes.
    EXPECT_EQ(std::set<std::string>(std::begin(made), std::end(made)).size(), 5u);
}

TEST(MediaLibraryRecordTest, PictureStoresFallBackToTheDocumentWithoutKeepingItsAnswer) {
    for (const auto& store : kPictureStores) {
        SCOPED_TRACE(store.label);
        const auto library = MediaLibrary::make();
        const auto document = std::make_shared<RecordingDocument>();
        library->setDocument(document);
        ((*document).*store.documentStore)["A"] = Value::data(Bytes{1});

        EXPECT_TRUE(store.get(*library, "A").isEqual(Value::data(Bytes{1})));
        EXPECT_TRUE(store.get(*library, "A").isEqual(Value::data(Bytes{1})));
        // The document has no "B" either, yet the lookup must still reach it: the log below
        // expects the question.
        EXPECT_TRUE(store.get(*library, "B").isAbsent());
        const std::string asked = std::string(store.documentCall) + " ";
        // The second lookup of "A" has its own entry. Had the first answer been cached, the log
        // would hold two entries instead of three.
        EXPECT_EQ(document->calls,
                  (std::vector<std::string>{asked + "A", asked + "A", asked + "B"}))
            << "asked afresh every time";
        EXPECT_TRUE(store.store(*library)->empty()) << "the document's answer is not kept";

        // Empties the log so that the last check sees only calls made once the library has its own
        // entry.
        document->calls.clear();
        store.set(*library, Value::data(Bytes{2}), "A");
        // Storing again under "A" replaces the entry: 3 is read back, not 2, and the count stays
        // 1.
        store.set(*library, Value::data(Bytes{3}), "A");
        EXPECT_TRUE(store.get(*library, "A").isEqual(Value::data(Bytes{3})));
        EXPECT_TRUE(store.store(*library)->valueForKey("A").isEqual(Value::data(Bytes{3})));
        EXPECT_EQ(store.store(*library)->count(), 1u);
        EXPECT_TRUE(document->calls.empty()) << "a stored entry is answered without the document";
    }
}

TEST(MediaLibraryRecordTest, PictureLookupsWithoutADocumentGiveNothing) {
    for (const auto& store : kPictureStores) {
        SCOPED_TRACE(store.label);
        const auto library = MediaLibrary::make();
        EXPECT_TRUE(store.get(*library, "A").isAbsent());
        // Storing needs no document; the entry lands in the library's own dictionary and is
        // answered from there.
        store.set(*library, Value::data(Bytes{4}), "A");
        EXPECT_TRUE(store.get(*library, "A").isEqual(Value::data(Bytes{4})));

        // A document that has gone counts as none: the library holds it weakly.
        auto document = std::make_shared<RecordingDocument>();
        ((*document).*store.documentStore)["B"] = Value::data(Bytes{5});
        library->setDocument(document);
        EXPECT_TRUE(store.get(*library, "B").isEqual(Value::data(Bytes{5})));
        document.reset();
        EXPECT_FALSE(library->document());
        // The earlier answer for "B" was not copied into the library, so nothing is left once the
        // document is gone.
        EXPECT_TRUE(store.get(*library, "B").isAbsent());
    }
}

TEST(MediaLibraryRecordTest, MembersCanBeReplacedWhole) {
    const auto library = MediaLibrary::make();
    const auto elements = Dictionary::make();
    library->setElements(elements);
    library->setIdentifier(Value("LIB"));
    library->setBatch(Value("BATCH"));
    const auto element = MediaElement::make();
    library->setDispatchedElement(element);
    // Compares pointers: the library must hand back the very dictionary it was given, not an equal
    // copy.
    EXPECT_EQ(library->elements(), elements);
    EXPECT_EQ(library->identifier().stringValue(), "LIB");
    EXPECT_EQ(library->batch().stringValue(), "BATCH");
    EXPECT_EQ(library->dispatchedElement(), element);

    // A library whose picture store was taken away still answers, from the document.
    const auto document = std::make_shared<RecordingDocument>();
    document->thumbnails["E"] = Value::data(Bytes{6});
    library->setDocument(document);
    // With no dictionary to write to, the 7 stored next is dropped without failing, and the lookup
    // goes on to the document's 6.
    library->setThumbnails(nullptr);
    library->setThumbnailData(Value::data(Bytes{7}), *elementWithIdentifier("E"));
    EXPECT_TRUE(library->thumbnailDataForElement(*elementWithIdentifier("E"))
                    .isEqual(Value::data(Bytes{6})));
}

TEST(MediaLibraryRecordTest, AbsentPictureDataRemoveNothing) {
    const auto library = MediaLibrary::make();
    const auto element = elementWithIdentifier("E");
    library->setStoryboardData(Value::data(Bytes{1, 2}), *element);
    // An absent value is ignored rather than taken as a request to delete, so the two bytes stored
    // before must survive.
    library->setStoryboardData(Value(), *element);
    EXPECT_TRUE(library->storyboardDataForElement(*element).isEqual(Value::data(Bytes{1, 2})));
}
