// The library's own operations: making it with its document, re-attaching, paths, finding, the
// trash, and the import queue's file checks, notifications and dequeue.
#include "Shared/classes/MediaLibrary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "Platform/Foundation/Array.h"
#include "Platform/Foundation/FileAttributes.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/KeyedUnarchiver.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Predicate.h"
#include "Platform/Foundation/Set.h"
#include "Shared/classes/MediaElement.h"
#include "Shared/classes/MediaPlaylist.h"
#include "Shared/classes/MediaUserField.h"
#include "Shared/classes/MediaUserKeyword.h"
#include "tests/Shared/ModelTestSupport.h"

using namespace reelkeep;
using platform::Array;
using platform::Bytes;
using platform::Dictionary;
using platform::KeyedArchiver;
using platform::KeyedUnarchiver;
using platform::NotificationCenter;
using platform::Value;
using test::LibraryWithDocument;
using test::RecordingDocument;
using test::TemporaryFolder;

namespace {

// Puts a bare element, known only by its identifier, straight into one collection. It skips
// queueing and trashing, so a test decides exactly which collections hold the element. The
// dictionary key and the element's own identifier are kept the same string.
std::shared_ptr<MediaElement> storedIn(const std::shared_ptr<Dictionary>& dictionary,
                                       const std::string& identifier) {
    auto element = MediaElement::make();
    element->setIdentifier(Value(identifier));
    dictionary->setValue(Value(element), identifier);
    return element;
}

// What a stored catalogue gives back: the object as archived, without its library.
template <class T>
std::shared_ptr<T> reloaded(const std::shared_ptr<T>& object) {
    // The archive classes must be filled in before reading, since the unarchiver is handed them
    // along with the data. The round trip yields a separate object, so a test can hold the
    // original and its stored form side by side and tell which of them an operation changed.
    KeyedUnarchiver::Classes classes;
    T::allowInArchive(classes);
    return KeyedUnarchiver::unarchivedObjectOfClass<T>(
        KeyedArchiver::archivedDataWithRootObject(Value(object)), classes);
}

// Counts whole-string matches, so a call recorded with an element's identifier is counted for that
// element alone. std::count returns a signed number; the cast lets it be compared with unsigned
// literals such as 1u.
std::size_t countOf(const std::vector<std::string>& calls, const std::string& call) {
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
}

}  // namespace

// The expected playlists are compared by position, so their order is checked as well as their
// names and types. Each one must also be the very object that a lookup by its type returns.
TEST(MediaLibraryTest, ANewLibraryHoldsItsFiveBuiltInPlaylistsAndNothingElse) {
    LibraryWithDocument pair;
    const auto& library = pair.library;
    const struct {
        const char* name;
        std::string_view type;
        bool collection;
    } builtIn[] = {{"All Videos", MediaPlaylistTypeLibrary, true},
                   {"Trash", MediaPlaylistTypeTrash, true},
                   {"Unreadable Files", MediaPlaylistTypeError, true},
                   {"Queue", MediaPlaylistTypeQueue, true},
                   {"Last Import", MediaPlaylistTypeLastImport, false}};
    // This has to stop the test on failure: the loop below indexes five entries and would read
    // past the end if there were fewer.
    ASSERT_EQ(library->playlists()->count(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(builtIn[i].name);
        const auto playlist = library->playlists()->entries()[i].second.objectAs<MediaPlaylist>();
        EXPECT_EQ(playlist->name().stringValue(), builtIn[i].name);
        EXPECT_EQ(playlist->type().stringValue(), builtIn[i].type);
        EXPECT_EQ(playlist->isCollection(), builtIn[i].collection);
        EXPECT_EQ(playlist->library(), library);
        EXPECT_TRUE(playlist->owner().isEqual(library->identifier()));
        EXPECT_EQ(playlist->count(), 0u);
        EXPECT_EQ(library->playlistWithType(builtIn[i].type), playlist);
    }
    // Last Import is the one built-in that is not a collection. It selects by batch, so for a
    // library whose batch is B1 its predicate reads batch == "B1".
    EXPECT_EQ(library->playlistWithType(MediaPlaylistTypeLastImport)
                  ->selectionPredicate()
                  ->predicateFormat(),
              "batch == \"" + library->batch().stringValue() + "\"");
    EXPECT_NE(library->identifier().stringValue(), library->batch().stringValue());
    for (const auto* collection :
         {&library->elements(), &library->trash(), &library->error(), &library->queue(),
          &library->userFields(), &library->userKeywords(), &library->icons(),
          &library->thumbnails(), &library->storyboards()})
        EXPECT_TRUE((*collection)->empty());
    EXPECT_FALSE(library->isTrashFull());
    EXPECT_TRUE(library->allElements().empty());
    EXPECT_TRUE(library->allResources().empty());
    // A type that no playlist has yet gives null, not an empty playlist, so callers of the lookup
    // have to check its result.
    EXPECT_FALSE(library->playlistWithType(MediaPlaylistTypeUser));
    EXPECT_TRUE(pair.document->calls.empty());
}

// Ownership is tried from both ends: first only the library is held and must keep its document,
// then only the document is held and must keep its library. In both cases letting go of the one
// holder must end both objects, which a cycle of strong references would prevent.
TEST(MediaLibraryTest, ADocumentAndItsLibraryLiveAsLongAsEitherIsHeld) {
    // Made in one expression, as a host might: the library holds its document.
    std::weak_ptr<Document> document;
    // Both observers are weak, so the test itself never extends a lifetime that it is measuring.
    std::weak_ptr<MediaLibrary> owned;
    {
        // The shared pointer made in this expression is gone once the statement ends. From then on
        // the library is all that can keep the document alive, and the check of document right
        // after it depends on that.
        const auto library =
            MediaLibrary::initWithDocument(std::make_shared<RecordingDocument>(), nullptr);
        document = library->document();
        ASSERT_FALSE(document.expired());
        EXPECT_EQ(document.lock()->library(), library);
        owned = document.lock()->library();
    }
    EXPECT_TRUE(document.expired());
    EXPECT_TRUE(owned.expired());

    // Made for a document the host holds: the document holds its library.
    auto held = std::make_shared<RecordingDocument>();
    (void)MediaLibrary::initWithDocument(held, nullptr);
    // The pointer returned by initWithDocument was dropped, so a library still reachable here is
    // being kept by the document.
    const std::weak_ptr<MediaLibrary> library = held->library();
    ASSERT_FALSE(library.expired());
    EXPECT_EQ(library.lock()->document(), held);
    EXPECT_EQ(library.lock()->playlists()->count(), 5u);
    // A document that already has a library refuses another one: the call returns null and the
    // first library stays attached.
    EXPECT_FALSE(MediaLibrary::initWithDocument(held, nullptr))
        << "a second library would end the first under its holders";
    EXPECT_EQ(held->library(), library.lock());
    // The locked pointer lives only for this statement, so the element is the only new thing that
    // could hold the library. The library expiring after held is reset, while the element still
    // exists, shows that the element refers to it weakly.
    const auto element = MediaElement::initWithLibrary(library.lock(), Value("/nonexistent.mov"));
    held.reset();
    EXPECT_TRUE(library.expired());
    EXPECT_FALSE(element->library()) << "an element does not keep its library alive";
}

// Reloaded copies are put in place of the live objects, as after reading a catalogue, and one
// synchronize must give each of them its library and bring the element's path up to date.
TEST(MediaLibraryTest, SynchronizeAttachesEveryStoredObjectAndRefreshesPaths) {
    TemporaryFolder folder;
    LibraryWithDocument pair;
    const auto& library = pair.library;
    const auto element = MediaElement::initWithLibrary(library, Value(folder.write("a.mov", "a")));
    const auto field = library->createFieldWithName(Value("Director"));
    const auto keyword = library->createKeywordWithName(Value("Beach"));
    const auto playlist = library->createPlaylistWithName(Value("Mine"), nullptr, {element});

    // The catalogue is stored, the file moves, the catalogue is read back.
    const auto elements = Dictionary::make();
    // This copy carries the path and bookmark as they were before the file is renamed below. It
    // has no library until synchronize, which the assertions before that call confirm.
    const auto storedElement = reloaded(element);
    elements->setValue(Value(storedElement), element->identifier().stringValue());
    const auto queue = Dictionary::make();
    // The same object is placed in both the main collection and the queue, so synchronize meets it
    // twice. The first visit corrects the path and the second finds nothing left to change, hence
    // a single mark on the document.
    queue->setValue(Value(storedElement), element->identifier().stringValue());
    // Starting from a mutable copy keeps the five built-in playlists; only the entry of the user's
    // playlist is replaced, under its own identifier, by the reloaded one.
    const auto playlists = library->playlists()->copy(Dictionary::Mutability::Mutable);
    const auto storedPlaylist = reloaded(playlist);
    playlists->setValue(Value(storedPlaylist), playlist->identifier().stringValue());
    const auto storedField = reloaded(field);
    const auto storedKeyword = reloaded(keyword);
    library->setElements(elements);
    library->setQueue(queue);
    library->setPlaylists(playlists);
    library->setUserFields(
        Dictionary::make({{field->identifier().stringValue(), Value(storedField)}}));
    library->setUserKeywords(
        Dictionary::make({{keyword->identifier().stringValue(), Value(storedKeyword)}}));
    // Renaming keeps the file itself, so the stored bookmark still leads to it while the stored
    // path names a file that is no longer there.
    std::filesystem::rename(folder.file("a.mov"), folder.file("b.mov"));
    ASSERT_FALSE(storedElement->library());
    ASSERT_FALSE(storedPlaylist->library());

    library->synchronize();
    EXPECT_EQ(storedElement->library(), library);
    EXPECT_EQ(storedPlaylist->library(), library);
    EXPECT_EQ(storedField->library(), library);
    EXPECT_EQ(storedKeyword->library(), library);
    EXPECT_TRUE(storedElement->owner().isEqual(library->identifier()));
    EXPECT_TRUE(storedField->owner().isAbsent()) << "owners are not touched";
    EXPECT_EQ(storedElement->path().stringValue(), folder.file("b.mov"));
    // The calls are never cleared in this test, so the comparison also shows that creating the
    // field, the keyword and the playlist, and replacing the collections, left no mark on the
    // document.
    EXPECT_EQ(pair.document->calls, std::vector<std::string>{"updateChangeCount 0"})
        << "visited twice (main collection and queue), changed once";
    EXPECT_EQ(storedPlaylist->count(), 1u);
}

// The return value tells whether any path changed, while the document gets one mark for each
// changed path. Three of the four files are renamed, so one call returns true and leaves three
// marks. The call after it returns false, because the paths are then current.
TEST(MediaLibraryTest, UpdateBookmarksMarksTheDocumentOncePerChangedPath) {
    TemporaryFolder folder;
    LibraryWithDocument pair;
    const auto& library = pair.library;
    std::vector<std::shared_ptr<MediaElement>> elements;
    for (const char* name : {"a.mov", "b.mov", "c.mov", "d.mov"}) {
        elements.push_back(MediaElement::initWithLibrary(library, Value(folder.write(name, name))));
        library->elements()->setValue(Value(elements.back()),
                                      elements.back()->identifier().stringValue());
    }
    // This element's bookmark resolves to nothing. Its path must stay as it was, since the last
    // known place is better than none, and it must not count as a change.
    const auto lost = MediaElement::make();
    lost->setIdentifier(Value("LOST"));
    lost->setPath(Value("/where/it/was.mov"));
    lost->setBookmark(Value::data(Bytes{'n', 'o', 'p', 'e'}));
    library->trash()->setValue(Value(lost), "LOST");

    // A run before the renames gives false and no marks, so the three marks counted later can come
    // only from the renamed files.
    EXPECT_FALSE(library->updateBookmarks());
    EXPECT_TRUE(pair.document->calls.empty());

    for (const char* name : {"a", "b", "c"})
        std::filesystem::rename(folder.file(std::string(name) + ".mov"),
                                folder.file(std::string(name) + " moved.mov"));
    EXPECT_TRUE(library->updateBookmarks());
    EXPECT_EQ(pair.document->calls, std::vector<std::string>(3, "updateChangeCount 0"));
    EXPECT_EQ(elements[0]->path().stringValue(), folder.file("a moved.mov"));
    EXPECT_EQ(elements[3]->path().stringValue(), folder.file("d.mov"));
    EXPECT_EQ(lost->path().stringValue(), "/where/it/was.mov") << "an unresolvable bookmark";
    EXPECT_FALSE(library->updateBookmarks());
}

// Lookup by identifier reaches the main collection, the queue, the trash and the unreadable files.
// Listing walks them in that order, while containment goes by the built-in playlists and can
// therefore give a different answer from lookup.
TEST(MediaLibraryTest, FindersLookInEveryCollectionInTheirOrder) {
    const auto library = LibraryWithDocument().library;
    const auto main = storedIn(library->elements(), "M");
    const auto trashed = storedIn(library->trash(), "T");
    const auto unreadable = storedIn(library->error(), "E");
    const auto queued = storedIn(library->queue(), "Q");
    library->queue()->setValue(Value(main), "M");  // main and waiting

    EXPECT_EQ(library->elementWithIdentifier("M"), main);
    EXPECT_EQ(library->elementWithIdentifier("T"), trashed);
    EXPECT_EQ(library->elementWithIdentifier("E"), unreadable);
    EXPECT_EQ(library->elementWithIdentifier("Q"), queued);
    EXPECT_FALSE(library->elementWithIdentifier("nobody"));
    // Duplicates are kept: M is listed once from the main collection and again from the queue,
    // where it follows Q because it was added later. Code that walks this list may meet the same
    // element twice.
    EXPECT_EQ(library->allElements(),
              (MediaLibrary::Elements{main, queued, main, trashed, unreadable}));
    // There is one entry for each listed element, the repeated M included. These elements have
    // neither path nor bookmark, so their entries are null; callers must expect null entries.
    EXPECT_EQ(library->allResources().size(), 5u);
    for (const auto& resource : library->allResources()) EXPECT_FALSE(resource);

    // Containment asks the built-in playlists: "All Videos" by its references.
    library->queue()->removeValueForKey("M");
    // M had to leave the queue first, or the Queue playlist would still have held it. It remains
    // in the main collection, yet it is not contained until All Videos has a reference to it.
    EXPECT_FALSE(library->containsElement(*main));
    library->playlistWithType(MediaPlaylistTypeLibrary)->addElement(*main);
    EXPECT_TRUE(library->containsElement(*main));
    EXPECT_TRUE(library->containsElement(*trashed));
    EXPECT_TRUE(library->containsElement(*unreadable));
    EXPECT_TRUE(library->containsElement(*queued));
    // Only the playlist is removed here. T is still in the trash collection, but containment asks
    // the playlist and so no longer finds it.
    library->removePlaylistWithIdentifier(
        library->playlistWithType(MediaPlaylistTypeTrash)->identifier().stringValue());
    EXPECT_FALSE(library->containsElement(*trashed)) << "a missing playlist holds nothing";
}

// Each keyword stands for one case: Beach is used only by an element that goes away, Snow by one
// that stays queued, and Unused by none. Emptying must delete the first and the last and keep
// Snow, so use has to be judged by the elements that remain.
TEST(MediaLibraryTest, EmptyTrashForgetsTheTrashedWithTheirPicturesAndUnusedKeywords) {
    LibraryWithDocument pair;
    const auto& library = pair.library;
    const auto beach = library->createKeywordWithName(Value("Beach"));
    const auto snow = library->createKeywordWithName(Value("Snow"));
    const auto unused = library->createKeywordWithName(Value("Unused"));
    const auto trashed = MediaElement::initWithLibrary(library, Value("/nonexistent/a.mov"));
    trashed->addKeywordWithIdentifier(beach->identifier().stringValue());
    const auto waiting = MediaElement::initWithLibrary(library, Value("/nonexistent/b.mov"));
    waiting->addKeywordWithIdentifier(snow->identifier().stringValue());
    (void)library->queueElements({trashed, waiting});
    library->trashElement(trashed);
    // Trashed first and queued again afterwards, this element is in both collections. Emptying
    // takes it out of the trash but must leave the queue's entry alone.
    library->trashElement(waiting);
    (void)library->requeueElements({waiting});  // trashed and waiting
    trashed->setThumbnailData(Value::data(Bytes{1}));
    trashed->setStoryboardData(Value::data(Bytes{2}));
    const auto trashPlaylist = library->playlistWithType(MediaPlaylistTypeTrash);
    library->setIconData(Value::data(Bytes{3}), *trashPlaylist);
    EXPECT_TRUE(library->isTrashFull());
    EXPECT_EQ(trashPlaylist->icon().name, "user-trash-full");
    // Clearing the record here leaves only the calls of emptyTrash to be counted below.
    pair.document->calls.clear();

    library->emptyTrash(MediaLibrary::TrashFiles::Keep);
    EXPECT_FALSE(library->isTrashFull());
    EXPECT_EQ(trashPlaylist->icon().name, "user-trash");
    EXPECT_EQ(trashPlaylist->icon().kind, MediaPlaylist::Icon::Kind::ThemeIcon);
    EXPECT_EQ(trashPlaylist->elementReferences()->count(), 0u);
    EXPECT_TRUE(library->thumbnails()->empty());
    EXPECT_TRUE(library->storyboards()->empty());
    EXPECT_EQ(library->icons()->count(), 1u) << "icons are not touched";
    const std::string id = trashed->identifier().stringValue();
    // Each picture's removal has to reach the document exactly once and under the element's
    // identifier, as well as emptying the library's own dictionaries.
    EXPECT_EQ(countOf(pair.document->calls, "removeThumbnailData " + id), 1u);
    EXPECT_EQ(countOf(pair.document->calls, "removeStoryboardData " + id), 1u);
    EXPECT_FALSE(library->elementWithIdentifier(id)) << "gone from the library";
    EXPECT_EQ(library->elementWithIdentifier(waiting->identifier().stringValue()), waiting)
        << "still queued";
    EXPECT_FALSE(library->keywordWithIdentifier(beach->identifier().stringValue()));
    EXPECT_FALSE(library->keywordWithIdentifier(unused->identifier().stringValue()));
    EXPECT_TRUE(library->keywordWithIdentifier(snow->identifier().stringValue()))
        << "a queued element uses it";
    // Although elements, pictures and keywords are gone, emptying the trash does not mark the
    // document through updateChangeCount, unlike queueing and dequeueing.
    EXPECT_EQ(countOf(pair.document->calls, "updateChangeCount 0"), 0u);

    // An empty trash still deletes the keywords no element uses.
    const auto another = library->createKeywordWithName(Value("Another"));
    library->emptyTrash(MediaLibrary::TrashFiles::Keep);
    EXPECT_FALSE(library->keywordWithIdentifier(another->identifier().stringValue()));
}

// Three files show the choices: one emptied with Keep stays on disk, one with a good bookmark is
// moved to the user's trash, and one with a useless bookmark stays although its path is right.
TEST(MediaLibraryTest, EmptyTrashMovesTheFilesToTheUsersTrashOnlyWhenAsked) {
    const std::string home = test::trashTestHome();
    if (home.empty()) GTEST_SKIP() << "GLib fixed its folders before; run this test on its own";
    // A fresh identifier in the folder name keeps repeated runs in the same home from meeting each
    // other's files.
    const std::string folder = home + "/library " + MediaLibrary::generateUUID();
    std::filesystem::create_directories(folder);
    // The temporary stream is closed when its statement ends, so the file is complete on disk
    // before its path is returned and an element is made from it.
    auto write = [&](const std::string& name) {
        std::ofstream(folder + "/" + name) << name;
        return folder + "/" + name;
    };
    LibraryWithDocument pair;
    const auto& library = pair.library;
    const auto kept = MediaElement::initWithLibrary(library, Value(write("kept.mov")));
    library->trashElement(kept);
    library->emptyTrash(MediaLibrary::TrashFiles::Keep);
    EXPECT_TRUE(std::filesystem::exists(folder + "/kept.mov"));

    const auto moved = MediaElement::initWithLibrary(library, Value(write("Ferien am Meer.mov")));
    // The element still has the old path and nothing calls updateBookmarks in between, so
    // emptyTrash has to follow the bookmark itself to find the file under its new name.
    std::filesystem::rename(folder + "/Ferien am Meer.mov", folder + "/Ferien 2015.mov");
    const auto lost = MediaElement::initWithLibrary(library, Value(write("lost.mov")));
    // The file exists at the element's path, but the bookmark no longer leads anywhere. The path
    // alone must not be enough to move a file, because another file may have taken that place.
    lost->setBookmark(Value::data(Bytes{'n', 'o', 'p', 'e'}));
    library->trashElement(moved);
    library->trashElement(lost);
    library->emptyTrash(MediaLibrary::TrashFiles::MoveToUserTrash);

    EXPECT_FALSE(std::filesystem::exists(folder + "/Ferien 2015.mov"));
    EXPECT_TRUE(std::filesystem::exists(home + "/data/Trash/files/Ferien 2015.mov"))
        << "the file where its bookmark leads";
    std::ifstream info(home + "/data/Trash/info/Ferien 2015.mov.trashinfo");
    const std::string text(std::istreambuf_iterator<char>(info), {});
    EXPECT_NE(text.find("Path="), std::string::npos) << text;
    EXPECT_NE(text.find("DeletionDate="), std::string::npos) << text;
    EXPECT_TRUE(std::filesystem::exists(folder + "/lost.mov")) << "no bookmark, no move";
    // The trash is empty even though one file could not be moved: a failed move does not keep its
    // element in the trash.
    EXPECT_FALSE(library->isTrashFull());
}

// An element counts as changed when the file at its path no longer matches the size and date
// recorded at import, unless that file belongs to another element. The steps cover growth,
// replacement, renaming and a file moved back over another.
TEST(MediaLibraryTest, AChangedFileIsItsElementsUnlessItIsAnotherElementsOwnFile) {
    TemporaryFolder folder;
    LibraryWithDocument pair;
    const auto& library = pair.library;
    // A read element of a file: its size and modification date as an importer records them.
    auto readElement = [&](const std::string& name, const std::string& text) {
        const auto element =
            MediaElement::initWithLibrary(library, Value(folder.write(name, text)));
        library->queueElements({element});
        // The delivery is a separate element built from the dictionary form, as an importer would
        // send it. Dequeueing copies its values into the library's own element, and that one is
        // returned, not the delivery.
        auto delivered = MediaElement::initWithDictionary(element->dictionaryRepresentation());
        delivered->setAssets(Value::integer(MediaAssetAll));
        const auto attributes = platform::FileAttributes::ofItemAtPath(folder.file(name));
        delivered->setSize(Value::unsignedInteger(attributes->size()));
        delivered->setModifiedDate(Value::date(attributes->modificationDate()));
        library->dequeueElementWithUpdatedElement(*delivered);
        return element;
    };
    // Bookmarks are refreshed before the comparison, so a renamed file is looked for at its new
    // path and not taken for a changed one.
    auto changed = [&] {
        library->updateBookmarks();
        std::vector<std::string> names;
        for (const auto& element : library->changedElements())
            names.push_back(element->name().stringValue());
        return names;
    };
    using Names = std::vector<std::string>;
    const auto same = readElement("same.mov", "same");
    const auto grown = readElement("grown.mov", "grown");
    const auto replaced = readElement("replaced.mov", "replaced");
    const auto renamed = readElement("renamed.mov", "renamed");
    EXPECT_EQ(changed(), Names{});

    // Appending keeps the file's identity but takes its size from 5 to 14 bytes. The replacement
    // below does the opposite: a different file, 10 bytes instead of 8, arrives at an unchanged
    // path. Both must be reported.
    std::ofstream(folder.file("grown.mov"), std::ios::app) << " and more";  // the same file
    folder.write("new.tmp", "saved over");
    std::filesystem::rename(folder.file("new.tmp"), folder.file("replaced.mov"));
    std::filesystem::rename(folder.file("renamed.mov"), folder.file("renamed in place.mov"));
    Names now = changed();
    std::sort(now.begin(), now.end());
    EXPECT_EQ(now, (Names{"grown", "replaced"})) << "a file renamed in place is followed";
    library->trashElement(grown);
    EXPECT_EQ(changed(), Names{"replaced"}) << "the trash is not looked at";

    // Moved aside, another file put at its path (an element of its own), then moved back over
    // that one: the file is the first element's, and the second's file is gone.
    const auto first = readElement("clip.mov", "first");
    std::filesystem::rename(folder.file("clip.mov"), folder.file("clip aside.mov"));
    // This moves the first element's path to the name set aside, so the second element can take
    // clip.mov as a file of its own.
    library->updateBookmarks();
    const auto second = readElement("clip.mov", "second");
    std::filesystem::rename(folder.file("clip aside.mov"), folder.file("clip.mov"));
    // The second element's path now holds the first one's file, 5 bytes where 6 were recorded.
    // Comparing sizes alone would report it; it is left out because that file is the first
    // element's own.
    EXPECT_EQ(changed(), Names{"replaced"});
    EXPECT_EQ(first->path().stringValue(), folder.file("clip.mov"));
    EXPECT_EQ(same->path().stringValue(), folder.file("same.mov"));
}

// A file is refused by its identity, not by its path or the element's identifier: elementFor makes
// a new element on every call. Refusal looks beyond the queue to the trash, but not at the other
// elements of the same call.
TEST(MediaLibraryTest, QueueElementsRefusesFilesTheLibraryHoldsInAnyCollection) {
    TemporaryFolder folder;
    LibraryWithDocument pair;
    const auto& library = pair.library;
    std::vector<std::vector<Value>> announced;
    const auto registration = pair.center->addObserver(
        MediaLibrary::LibraryDidQueueElementsNotification(),
        [&](const NotificationCenter::Notification& n) {
            announced.push_back(n.userInfo->valueForKey("LibraryElementSet").arrayValue()->items());
        },
        library);
    auto elementFor = [&](const std::string& name) {
        return MediaElement::initWithLibrary(library, Value(folder.file(name)));
    };
    folder.write("a.mov", "a");
    folder.write("b.mov", "b");
    folder.write("c.mov", "c");

    const auto a = elementFor("a.mov"), b = elementFor("b.mov");
    EXPECT_EQ(library->queueElements({a, b}), (MediaLibrary::Elements{a, b}));
    const auto again = elementFor("a.mov");
    EXPECT_TRUE(library->queueElements({again}).empty()) << "a queued file";
    library->trashElement(a);
    std::filesystem::rename(folder.file("a.mov"), folder.file("a renamed.mov"));
    EXPECT_TRUE(library->queueElements({elementFor("a renamed.mov")}).empty())
        << "a trashed file, by identity";
    const auto c1 = elementFor("c.mov"), c2 = elementFor("c.mov");
    EXPECT_EQ(library->queueElements({c1, c2}), (MediaLibrary::Elements{c1, c2}))
        << "one call does not refuse its own elements";
    // No file exists at this path, so no bookmark could be made. Two such elements share a path
    // and are still both accepted, since without an identity there is nothing to compare.
    const auto lost1 = elementFor("nothing.mov"), lost2 = elementFor("nothing.mov");
    ASSERT_TRUE(lost1->bookmark().isAbsent());
    EXPECT_EQ(library->queueElements({lost1}).size(), 1u);
    EXPECT_EQ(library->queueElements({lost2}).size(), 1u) << "no identity matches nothing";
    EXPECT_TRUE(library->queueElements({}).empty());

    // The seven calls are the pair, the two refusals, the two elements for c.mov, the two lost
    // ones and the empty list. Refused and empty calls are announced with an empty set.
    ASSERT_EQ(announced.size(), 7u) << "every call announces, also of nothing";
    EXPECT_EQ(announced[0].size(), 2u);
    EXPECT_TRUE(announced[1].empty());
    EXPECT_TRUE(announced[6].empty());
    EXPECT_EQ(countOf(pair.document->calls, "updateChangeCount 0"), 7u);
    EXPECT_EQ(a->batch().stringValue(), library->batch().stringValue()) << "queued as they are";
    // Six elements were accepted (a, b, c1, c2, lost1 and lost2), and trashing a took it out of
    // the queue, which leaves five.
    EXPECT_EQ(library->queueCount(), 5u);
}

// Observers must see the collections already changed but the document not yet marked. Each one
// records the counts at the moment it is called, so a different order inside the library would
// change the recorded text.
TEST(MediaLibraryTest, NotificationsComeBeforeTheDocumentIsMarked) {
    LibraryWithDocument pair;
    const auto& library = pair.library;
    const auto element = MediaElement::initWithLibrary(library, Value("/nonexistent/a.mov"));
    std::vector<std::string> seen;
    const auto queued = pair.center->addObserver(
        MediaLibrary::LibraryDidQueueElementsNotification(),
        [&](const NotificationCenter::Notification& n) {
            seen.push_back("queued, " + std::to_string(library->queueCount()) + " waiting, " +
                           std::to_string(pair.document->calls.size()) + " marks");
            EXPECT_EQ(n.name, "org.reelkeep.Reelkeep.LibraryDidQueueElementsNotification");
        });
    const auto dequeued = pair.center->addObserver(
        MediaLibrary::LibraryDidDequeueElementNotification(),
        [&](const NotificationCenter::Notification& n) {
            EXPECT_EQ(n.userInfo->valueForKey("LibraryElement").objectAs<MediaElement>(), element);
            EXPECT_TRUE(
                n.userInfo->valueForKey("LibraryIdentifier").isEqual(library->identifier()));
            seen.push_back("dequeued, " + std::to_string(library->queueCount()) + " waiting, " +
                           std::to_string(library->elements()->count()) + " read, " +
                           std::to_string(pair.document->calls.size()) + " marks");
        });
    (void)library->queueElements({element});
    // The result shares only its identifier with the queued element, which is enough to match
    // them. The notification carries the library's own element, not this one.
    const auto result = MediaElement::make();
    result->setIdentifier(element->identifier());
    library->dequeueElementWithUpdatedElement(*result);
    EXPECT_EQ(seen, (std::vector<std::string>{"queued, 1 waiting, 0 marks",
                                              "dequeued, 0 waiting, 1 read, 1 marks"}));
    EXPECT_EQ(pair.document->calls.size(), 2u);

    // Without a centre nothing is posted, and the rest goes on.
    library->setNotificationCenter(nullptr);
    (void)library->requeueElements({element});
    // Queueing again still adds the third mark while no further notification is seen, so marking
    // the document does not depend on a notification centre.
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(pair.document->calls.size(), 3u);
}

// Only the properties listed as import keys pass from the result to the library's element.
// Everything else on it is the user's or the library's and must survive, even where the result
// holds a different value.
TEST(MediaLibraryTest, DequeueTakesTheImportersResultsAndKeepsWhatTheUserChanged) {
    TemporaryFolder folder;
    LibraryWithDocument pair;
    const auto& library = pair.library;
    const auto element = MediaElement::initWithLibrary(library, Value(folder.write("a.mov", "a")));
    (void)library->queueElements({element});
    // The importer reads a copy; meanwhile the user rates, tags and describes the library's own.
    KeyedUnarchiver::Classes classes;
    MediaElement::allowInArchive(classes);
    // The copy is taken before the edits below, so it knows nothing of them, just as an importer's
    // answer may come after the user has changed the element.
    const auto result = KeyedUnarchiver::unarchivedObjectOfClass<MediaElement>(
        KeyedArchiver::archivedDataWithRootObject(Value(element)), classes);
    element->setRating(Value::integer(4));
    element->setPlayCount(Value::integer(2));
    element->addKeywordWithIdentifier("K1");
    element->setValueForKey(Value("Hitchcock"), "68691FAB-1A2B-4C3D-8E9F-0123456789AB");
    element->setChecksum(Value("mine"));
    const Value batch = element->batch(), bookmark = element->bookmark();

    result->setAssets(Value::integer(1));
    result->setTool(Value("org.reelkeep.Reelkeep.importer.av"));
    result->setPath(Value(folder.file("a.mov")));
    result->setSize(Value::integer(1));
    result->setDuration(Value::real(12.5));
    result->setPixelsWide(Value::integer(1920));
    result->setPixelsHigh(Value::integer(1080));
    result->setFrameRate(Value::real(25));
    result->setVideoCodec(Value("h264"));
    result->setAudioCodec(Value());  // absent travels too
    result->setCreationDate(Value::date(1));
    result->setModifiedDate(Value::date(2));
    result->setImportedDate(Value::date(3));
    result->setImageMetrics(Dictionary::make({{"ThumbnailPosition", Value::real(0.5)}}));
    // From here the result gets values that must not be taken over, each unlike the element's own:
    // rating 0 against 4, play count 0 against 2, emptied keywords and fields, and another
    // checksum, batch and owner. Copying one too many would show.
    result->setRating(Value::integer(0));
    result->setPlayCount(Value::integer(0));
    result->setUserKeywords(Array::make());
    result->setUserFields(Dictionary::make());
    result->setChecksum(Value("theirs"));
    result->setBatch(Value("other"));
    result->setBookmark(Value());
    result->setOwner(Value("other"));

    library->dequeueElementWithUpdatedElement(*result);
    EXPECT_EQ(library->elementWithIdentifier(element->identifier().stringValue()), element);
    // Absent values are compared as well, so an import key missing from the result has to be
    // cleared on the element.
    for (const auto& key : MediaLibrary::elementImportKeys()) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(element->valueForKey(key).isEqual(result->valueForKey(key)));
    }
    EXPECT_TRUE(element->audioCodec().isAbsent());
    EXPECT_EQ(element->rating().longLongValue(), 4);
    EXPECT_EQ(element->playCount().longLongValue(), 2);
    EXPECT_EQ(element->userKeywords()->count(), 1u);
    EXPECT_EQ(element->valueForKey("68691FAB-1A2B-4C3D-8E9F-0123456789AB").stringValue(),
              "Hitchcock");
    EXPECT_EQ(element->checksum().stringValue(), "mine");
    EXPECT_TRUE(element->batch().isEqual(batch));
    EXPECT_TRUE(element->bookmark().isEqual(bookmark));
    EXPECT_TRUE(element->owner().isEqual(library->identifier()));
    // The list is compared whole and in order. A new property that importers fill in must be added
    // both to the library's keys and here, or its value will not reach the element.
    EXPECT_EQ(MediaLibrary::elementImportKeys(),
              (std::vector<std::string>{"assets", "tool", "error", "path", "size", "duration",
                                        "pixelsWide", "pixelsHigh", "frameRate", "videoCodec",
                                        "audioCodec", "creationDate", "modifiedDate",
                                        "importedDate", "imageMetrics"}));
}

TEST(MediaLibraryTest, LastImportAndSmartCollectionsAcrossBeginImport) {
    TemporaryFolder folder;
    LibraryWithDocument pair;
    const auto& library = pair.library;
    const auto lastImport = library->playlistWithType(MediaPlaylistTypeLastImport);
    const auto holidays = library->createPlaylistWithName(
        Value("Holidays"), platform::Predicate::predicateWithFormat("name BEGINSWITH[c] 'holiday'"),
        {});
    // The path is set because absent values are taken over too: a result without one would clear
    // the path of the library's element.
    auto read = [&](const std::shared_ptr<MediaElement>& element, bool error) {
        const auto result = MediaElement::make();
        result->setIdentifier(element->identifier());
        result->setError(error);
        result->setPath(element->path());
        library->dequeueElementWithUpdatedElement(*result);
    };
    const auto first =
        MediaElement::initWithLibrary(library, Value(folder.write("Holiday 1.mov", "1")));
    (void)library->queueElements({first});
    EXPECT_EQ(lastImport->count(), 0u) << "waiting is not imported";
    read(first, false);
    EXPECT_EQ(lastImport->elements(), MediaLibrary::Elements{first});
    EXPECT_EQ(holidays->elements(), MediaLibrary::Elements{first});

    const Value before = library->batch();
    // A new batch begins and Last Import's predicate is rewritten to match it. The first element
    // keeps its old batch and drops out of that playlist, so the elements of the next import have
    // to be made after this call.
    library->beginImport();
    EXPECT_FALSE(library->batch().isEqual(before));
    EXPECT_EQ(lastImport->selectionPredicate()->predicateFormat(),
              "batch == \"" + library->batch().stringValue() + "\"");
    EXPECT_EQ(lastImport->count(), 0u) << "a new batch has nothing yet";
    // The two marks come from queueing and dequeueing the first element; creating the smart
    // playlist added none.
    EXPECT_EQ(pair.document->calls.size(), 2u) << "beginImport itself marks nothing";

    const auto second =
        MediaElement::initWithLibrary(library, Value(folder.write("holiday 2.mov", "2")));
    const auto third =
        MediaElement::initWithLibrary(library, Value(folder.write("Holiday 3.mov", "3")));
    const auto fourth =
        MediaElement::initWithLibrary(library, Value(folder.write("Work.mov", "4")));
    (void)library->queueElements({second, third, fourth});
    read(second, false);
    read(third, true);
    read(fourth, false);
    // All three elements belong to the new batch, but the third was delivered with an error and is
    // left out. Work.mov shows here and not under Holidays, whose predicate goes by name and
    // ignores case, so "holiday 2" matches as well.
    EXPECT_EQ(lastImport->elements(), (MediaLibrary::Elements{second, fourth}));
    EXPECT_EQ(lastImport->count(), 2u);
    EXPECT_EQ(holidays->elements(), (MediaLibrary::Elements{first, second}))
        << "the unreadable are not shown";
    library->trashElement(first);
    EXPECT_EQ(holidays->elements(), MediaLibrary::Elements{second}) << "the trashed are not shown";
    EXPECT_FALSE(holidays->containsElement(*first));
}
