// Where an element is held, through every move of the trash and the import queue, from every
// state: the library's four dictionaries, their built-in playlists and the user collections are
// checked together after each step.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "Platform/Foundation/Array.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Predicate.h"
#include "Platform/Foundation/Set.h"
#include "Shared/classes/MediaElement.h"
#include "Shared/classes/MediaLibrary.h"
#include "Shared/classes/MediaPlaylist.h"
#include "tests/Shared/ModelTestSupport.h"

using namespace reelkeep;
using platform::Dictionary;
using platform::NotificationCenter;
using platform::Predicate;
using platform::Value;

namespace {

// The numeric values index kStateNames, kHolders and the rows of kNext, and the main test casts
// loop counters to this type. A new or reordered state has to be carried through all of these and
// the loop bound.
enum class State {
    New,
    Read,
    ReadWaiting,
    Unreadable,
    UnreadableWaiting,
    Trashed,
    TrashedWaiting,
    Gone
};
// The values index kMoveNames and the columns of kNext, so the order here must match both.
enum class Move { Requeue, DequeueRead, DequeueUnreadable, Trash, Restore, EmptyTrash };

// Used in trace messages only, indexed by State.
constexpr const char* kStateNames[] = {"new",
                                       "read",
                                       "read and waiting",
                                       "unreadable",
                                       "unreadable and waiting",
                                       "trashed",
                                       "trashed and waiting",
                                       "gone"};
constexpr const char* kMoveNames[] = {"requeue", "dequeue read", "dequeue unreadable",
                                      "trash",   "restore",      "empty the trash"};

// The dictionaries that hold an element in each state.
struct Holders {
    // The order of these fields matters: kHolders and holdersOf fill them by position, as main
    // collection, unreadable files, trash, queue.
    bool elements, error, trash, queue;
    bool operator==(const Holders&) const = default;
};
// One entry per State, in its order. A waiting state is its base state plus the queue: "read" is
// {true, false, false, false} and "read and waiting" is {true, false, false, true}. A new element
// is in the queue alone, and one that is gone is in none.
constexpr Holders kHolders[] = {{false, false, false, true}, {true, false, false, false},
                                {true, false, false, true},  {false, true, false, false},
                                {false, true, false, true},  {false, false, true, false},
                                {false, false, true, true},  {false, false, false, false}};

using S = State;
// The state each move leads to, by the state it starts from (rows) and the move (columns, in
// the order of Move).
constexpr State kNext[8][6] = {
    /* new */ {S::New, S::Read, S::Unreadable, S::Trashed, S::New, S::New},
    /* read */ {S::ReadWaiting, S::Read, S::Unreadable, S::Trashed, S::Read, S::Read},
    /* read and waiting */
    {S::ReadWaiting, S::Read, S::Unreadable, S::Trashed, S::ReadWaiting, S::ReadWaiting},
    /* unreadable */
    {S::UnreadableWaiting, S::Read, S::Unreadable, S::Trashed, S::Unreadable, S::Unreadable},
    /* unreadable and waiting */
    {S::UnreadableWaiting, S::Read, S::Unreadable, S::Trashed, S::UnreadableWaiting,
     S::UnreadableWaiting},
    /* trashed */ {S::TrashedWaiting, S::Trashed, S::Trashed, S::Trashed, S::Read, S::Gone},
    /* trashed and waiting */
    {S::TrashedWaiting, S::Trashed, S::Trashed, S::Trashed, S::ReadWaiting, S::New},
    /* gone: a dequeue ignores what the library does not hold */
    {S::New, S::Gone, S::Gone, S::Trashed, S::Gone, S::Gone},
};

// A set makes the comparison with a playlist's references independent of order.
std::set<std::string> keysOf(const Dictionary& dictionary) {
    const auto keys = dictionary.keys();
    return {keys.begin(), keys.end()};
}

// Order and repetition are dropped, so comparisons with this result are about membership alone.
std::set<std::string> referencesOf(const MediaPlaylist& playlist) {
    std::set<std::string> references;
    for (const auto& reference : *playlist.elementReferences())
        references.insert(reference.stringValue());
    return references;
}

// The membership rules: elements, error and trash hold disjoint sets; each dictionary's
// built-in playlist refers to exactly its keys; each entry stands under its identifier; the user
// collections refer to elements of the main collection only.
void expectMembershipInvariants(const MediaLibrary& library) {
    // Pairs each dictionary with the type of its built-in playlist. The addresses are taken
    // directly, which works because the accessors return references.
    const std::pair<const std::shared_ptr<Dictionary>*, std::string_view> collections[] = {
        {&library.elements(), MediaPlaylistTypeLibrary},
        {&library.error(), MediaPlaylistTypeError},
        {&library.trash(), MediaPlaylistTypeTrash},
        {&library.queue(), MediaPlaylistTypeQueue}};
    for (const auto& [dictionary, type] : collections) {
        SCOPED_TRACE(type);
        const auto playlist = library.playlistWithType(type);
        // A failed assertion leaves only this helper, not the calling test. It stops here because
        // the next line dereferences the playlist.
        ASSERT_TRUE(playlist);
        EXPECT_EQ(referencesOf(*playlist), keysOf(**dictionary));
        for (const auto& [key, value] : **dictionary)
            EXPECT_EQ(value.objectAs<MediaElement>()->identifier().stringValue(), key);
    }
    // The queue is left out of the disjointness checks, since a waiting element is in the queue
    // and in another dictionary at once.
    const auto main = keysOf(*library.elements());
    const auto error = keysOf(*library.error());
    for (const auto& key : keysOf(*library.trash())) {
        EXPECT_FALSE(main.contains(key)) << key << " is in the trash and the main collection";
        EXPECT_FALSE(error.contains(key)) << key << " is in the trash and the unreadable files";
    }
    for (const auto& key : error)
        EXPECT_FALSE(main.contains(key)) << key << " is unreadable and in the main collection";
    for (const auto& [key, value] : *library.playlists()) {
        // Other playlists are passed over because the rule below does not hold for them: the trash
        // playlist, for one, refers to elements outside the main collection.
        const auto playlist = value.objectAs<MediaPlaylist>();
        if (playlist->type().stringValue() != MediaPlaylistTypeUser || !playlist->isCollection())
            continue;
        for (const auto& reference : referencesOf(*playlist))
            EXPECT_TRUE(main.contains(reference))
                << playlist->name().stringValue() << " refers to " << reference;
    }
}

// Looks up the identifier, not the object, so the answer does not depend on which object the
// library holds for it.
Holders holdersOf(const MediaLibrary& library, const MediaElement& element) {
    const std::string identifier = element.identifier().stringValue();
    return {library.elements()->contains(identifier), library.error()->contains(identifier),
            library.trash()->contains(identifier), library.queue()->contains(identifier)};
}

class MediaLibraryMovesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Without a predicate the members are those added by hand; the playlist below selects its
        // members by name instead. Having both shows that explicit and computed membership follow
        // a move.
        favourites = library->createPlaylistWithName(Value("Favourites"), nullptr, {});
        clips = library->createPlaylistWithName(
            Value("Clips"), Predicate::predicateWithFormat("name BEGINSWITH 'clip'"), {});
        // Both observers are limited to this library and add to the same counter. They are in
        // place before the bystander is queued and dequeued, so the counter is not zero when a
        // test begins, and tests compare differences.
        registrations.push_back(pair.center->addObserver(
            MediaLibrary::LibraryDidQueueElementsNotification(),
            [this](const NotificationCenter::Notification& n) {
                ++notifications;
                EXPECT_EQ(n.object, library);
                EXPECT_TRUE(
                    n.userInfo->valueForKey("LibraryIdentifier").isEqual(library->identifier()));
            },
            library));
        registrations.push_back(pair.center->addObserver(
            MediaLibrary::LibraryDidDequeueElementNotification(),
            [this](const NotificationCenter::Notification&) { ++notifications; }, library));
        // An element that no test moves. It sits in the main collection and in the favourites, so
        // a move that reaches beyond its own element shows up.
        bystander = newElement();
        reach(State::Read, bystander);
        favourites->addElement(*bystander);
    }

    std::shared_ptr<MediaElement> newElement() {
        // The file is not there: no bookmark, no file identity, as for records made in memory.
        return MediaElement::initWithLibrary(
            library, Value("/nonexistent/clip " + std::to_string(++made) + ".mov"));
    }

    // Carries out one move through the library's public calls, so that setting up a state and
    // testing a move take the same path.
    void apply(Move move, const std::shared_ptr<MediaElement>& element) {
        switch (move) {
            case Move::Requeue:
                (void)library->requeueElements({element});
                break;
            case Move::DequeueRead:
            case Move::DequeueUnreadable: {
                // An importer's result: a separate object of the same identifier.
                const auto result = MediaElement::make();
                // The shared identifier is the only link between the result and the element in the
                // library, so it has to be copied over.
                result->setIdentifier(element->identifier());
                result->setError(move == Move::DequeueUnreadable);
                // A read file reports 7 assets and an unreadable one 0; the requeue test relies on
                // the 7 being cleared.
                result->setAssets(Value::integer(move == Move::DequeueRead ? 7 : 0));
                result->setTool(Value("org.reelkeep.Reelkeep.importer.ff"));
                result->setPath(element->path());
                library->dequeueElementWithUpdatedElement(*result);
                break;
            }
            case Move::Trash:
                library->trashElement(element);
                break;
            case Move::Restore:
                library->restoreElement(element);
                break;
            case Move::EmptyTrash:
                // This empties the whole trash, not just the given element, so elements left there
                // by earlier rounds of a test go too.
                library->emptyTrash(MediaLibrary::TrashFiles::Keep);
                break;
        }
    }

    // Brings a new element into the state, the way a catalogue does; a read element is put into
    // the user collection.
    void reach(State state, const std::shared_ptr<MediaElement>& element) {
        // Each state is built by real moves from a simpler one, so the element must be unknown to
        // the library at the start. For "trashed and waiting" the calls run new, read, trashed,
        // and then a requeue.
        switch (state) {
            case State::New:
                (void)library->queueElements({element});
                return;
            case State::Read:
                reach(State::New, element);
                apply(Move::DequeueRead, element);
                // This comes after the dequeue because user collections may only refer to elements
                // of the main collection.
                favourites->addElement(*element);
                return;
            case State::ReadWaiting:
                reach(State::Read, element);
                return apply(Move::Requeue, element);
            case State::Unreadable:
                reach(State::New, element);
                return apply(Move::DequeueUnreadable, element);
            case State::UnreadableWaiting:
                reach(State::Unreadable, element);
                return apply(Move::Requeue, element);
            case State::Trashed:
                // The way leads through the read state, so the element is in the favourites first
                // and the move to the trash has to take it out.
                reach(State::Read, element);
                return apply(Move::Trash, element);
            case State::TrashedWaiting:
                reach(State::Trashed, element);
                return apply(Move::Requeue, element);
            case State::Gone:
                reach(State::Trashed, element);
                return apply(Move::EmptyTrash, element);
        }
    }

    // Counts the recorded calls that mark the document as changed. The record builds up over the
    // whole test, so callers take the count before and after a move.
    std::size_t marks() const {
        return static_cast<std::size_t>(std::count(
            pair.document->calls.begin(), pair.document->calls.end(), "updateChangeCount 0"));
    }

    // Declared first because library below refers into it. Members are destroyed in reverse order,
    // so the registrations go before the notification center in this pair.
    test::LibraryWithDocument pair;
    const std::shared_ptr<MediaLibrary>& library = pair.library;
    std::shared_ptr<MediaPlaylist> favourites, clips;
    std::shared_ptr<MediaElement> bystander;
    std::vector<std::unique_ptr<NotificationCenter::Registration>> registrations;
    int notifications = 0;
    // Numbers the file paths, so elements made in one test have different ones. They all start
    // with "clip", which is what the smart playlist matches.
    int made = 0;
};

}  // namespace

// Runs all 48 combinations of 8 states and 6 moves on one library, with a new element for each.
// Elements from earlier rounds stay behind, so the invariants are checked on a library that keeps
// filling up.
TEST_F(MediaLibraryMovesTest, EveryMoveFromEveryState) {
    for (int from = 0; from < 8; ++from) {
        for (int move = 0; move < 6; ++move) {
            SCOPED_TRACE(std::string(kMoveNames[move]) + " from " + kStateNames[from]);
            const auto element = newElement();
            reach(static_cast<State>(from), element);
            // If the starting state was not reached, the outcome of the move would mean nothing,
            // so the test stops here.
            ASSERT_EQ(holdersOf(*library, *element), kHolders[from]);
            expectMembershipInvariants(*library);

            // These values are taken after the setup, which itself queues, dequeues and marks the
            // document, so that the differences below belong to the one move.
            const bool wasFavourite = favourites->containsElement(*element);
            const int notificationsBefore = notifications;
            const std::size_t marksBefore = marks();
            apply(static_cast<Move>(move), element);

            const State to = kNext[from][move];
            SCOPED_TRACE(std::string("expected ") + kStateNames[static_cast<int>(to)]);
            EXPECT_EQ(holdersOf(*library, *element), kHolders[static_cast<int>(to)]);
            expectMembershipInvariants(*library);
            const bool inMain = kHolders[static_cast<int>(to)].elements;
            // Restoring from the trash shows why both conditions are needed: the element is in the
            // main collection again, but it had lost its place in the favourites before the move,
            // so it is not expected there.
            EXPECT_EQ(favourites->containsElement(*element), wasFavourite && inMain)
                << "user collections lose what leaves the main collection and gain nothing";
            EXPECT_EQ(clips->containsElement(*element), inMain) << "a smart collection";
            EXPECT_EQ(
                library->playlistWithType(MediaPlaylistTypeLastImport)->containsElement(*element),
                inMain);

            // Queue moves announce themselves and then mark the document, once; the trash does
            // neither; what the library does not hold is ignored.
            const bool announced = move == static_cast<int>(Move::Requeue) ||
                                   ((move == static_cast<int>(Move::DequeueRead) ||
                                     move == static_cast<int>(Move::DequeueUnreadable)) &&
                                    from != static_cast<int>(State::Gone));
            // For an element that is gone, a requeue still counts as one announcement because it
            // enters the queue again, while a dequeue gives none.
            EXPECT_EQ(notifications - notificationsBefore, announced ? 1 : 0);
            EXPECT_EQ(marks() - marksBefore, announced ? 1u : 0u);

            // Checked in every round, including those that empty the trash.
            EXPECT_EQ(holdersOf(*library, *bystander), kHolders[static_cast<int>(State::Read)]);
            EXPECT_TRUE(favourites->containsElement(*bystander));
        }
    }
}

TEST_F(MediaLibraryMovesTest, ARestoredUnreadableElementGoesToTheMainCollection) {
    const auto element = newElement();
    reach(State::Unreadable, element);
    library->trashElement(element);
    EXPECT_TRUE(element->error()) << "the trash keeps every property";
    library->restoreElement(element);
    // The state used here stands for "main collection only". Where a restored element goes does
    // not depend on its error flag, which is still set.
    EXPECT_EQ(holdersOf(*library, *element), kHolders[static_cast<int>(State::Read)]);
    EXPECT_TRUE(element->error());
    expectMembershipInvariants(*library);
}

TEST_F(MediaLibraryMovesTest, RequeueClearsTheAssetsAndAnnouncesTheElementsInOrder) {
    const auto read = newElement();
    reach(State::Read, read);
    const auto unreadable = newElement();
    reach(State::Unreadable, unreadable);
    // Makes sure there is something to clear, as the check for zero below would otherwise prove
    // nothing.
    ASSERT_EQ(read->assets().longLongValue(), 7);
    std::vector<Value> announced;
    // A second observer, for the contents of the message. It writes to a local by reference; the
    // registration is declared after that local and so is destroyed before it.
    const auto registration = pair.center->addObserver(
        MediaLibrary::LibraryDidQueueElementsNotification(),
        [&](const NotificationCenter::Notification& n) {
            announced = n.userInfo->valueForKey("LibraryElementSet").arrayValue()->items();
        });

    // The unreadable element is passed first although it was made last, so the order checked below
    // can only be that of the argument.
    const auto result = library->requeueElements({unreadable, read});
    EXPECT_EQ(result, (MediaLibrary::Elements{unreadable, read}));
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_EQ(announced[0].objectAs<MediaElement>(), unreadable);
    EXPECT_EQ(announced[1].objectAs<MediaElement>(), read);
    for (const auto& element : {read, unreadable}) {
        EXPECT_EQ(element->assets().longLongValue(), 0);
        EXPECT_EQ(element->tool().stringValue(), "");
    }
    EXPECT_TRUE(favourites->containsElement(*read)) << "a waiting element stays where it was";
    // Only the two requeued elements wait; the bystander was dequeued during setup.
    EXPECT_EQ(library->queueCount(), 2u);
}

TEST_F(MediaLibraryMovesTest, UnprocessedElementsAreTheIncompleteOfQueueMainAndTrash) {
    const auto queued = newElement();
    reach(State::New, queued);
    // An element with 3 assets still counts as incomplete, while the bystander with 7 does not.
    queued->setAssets(Value::integer(3));
    const auto trashed = newElement();
    reach(State::Trashed, trashed);
    // On its way to the trash the element was read and given 7 assets, so it has to be made
    // incomplete again by hand.
    trashed->setAssets(Value::integer(0));
    const auto unreadable = newElement();
    // Its result had no assets, so it would qualify by that measure; it is left out because the
    // unreadable files are not searched.
    reach(State::Unreadable, unreadable);
    const auto waiting = newElement();
    // The requeue cleared its assets and put it in the queue while it stayed in the main
    // collection. Both are searched and duplicates are kept, so it is expected twice: once after
    // the queued element, and once from the main collection.
    reach(State::ReadWaiting, waiting);
    // The bystander is read, with all its assets.
    EXPECT_EQ(library->unprocessedElements(),
              (MediaLibrary::Elements{queued, waiting, waiting, trashed}))
        << "the queue first, then the main collection, then the trash; never the unreadable";
}
