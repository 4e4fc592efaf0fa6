/*
 * Exercises NotificationCenter through real posts: the tests register lambdas that record into
 * captured locals, post by name and then check what was recorded. Delivery is synchronous, so the
 * checks follow a post directly, without waiting. What addObserver returns is kept in a variable
 * because the observer lasts only as long as that registration. Calling order, the sender filter,
 * changes made from inside a callback and posts from several threads are covered.
 */
#include "Platform/Foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/KeyedArchiver.h"

using reelkeep::platform::Dictionary;
using reelkeep::platform::KeyedArchiver;
using reelkeep::platform::NotificationCenter;
using reelkeep::platform::Object;
using reelkeep::platform::Value;

namespace {

// The smallest concrete Object, needed only as a sender with an identity of its own, so it has
// nothing to encode.
class Poster : public Object {
  public:
    std::string className() const override { return "Poster"; }
    void encodeWithCoder(KeyedArchiver&) const override {}
};

}  // namespace

TEST(NotificationCenterTest, CallsObserversOfTheNameInOrderBeforeThePostReturns) {
    NotificationCenter center;
    const auto poster = std::make_shared<Poster>();
    std::vector<std::string> heard;
    const auto first =
        center.addObserver("Changed", [&](const NotificationCenter::Notification& n) {
            heard.push_back("first " + n.userInfo->valueForKey("what").stringValue());
            EXPECT_EQ(n.object, poster);
            EXPECT_EQ(n.name, "Changed");
        });
    const auto second = center.addObserver(
        "Changed", [&](const NotificationCenter::Notification&) { heard.push_back("second"); });
    const auto other = center.addObserver(
        "Other", [&](const NotificationCenter::Notification&) { heard.push_back("other"); });

    center.postNotificationName("Changed", poster, Dictionary::make({{"what", Value("x")}}));
    // Exactly two entries: the value from userInfo shows in "first x", and "other" is absent
    // because its name was not posted.
    EXPECT_EQ(heard, (std::vector<std::string>{"first x", "second"}));
}

TEST(NotificationCenterTest, ASenderFilterHearsThatSenderOnly) {
    NotificationCenter center;
    auto mine = std::make_shared<Poster>();
    const auto theirs = std::make_shared<Poster>();
    int heard = 0;
    const auto registration = center.addObserver(
        "Changed", [&](const NotificationCenter::Notification&) { ++heard; }, mine);
    // Neither a different Poster nor a post without a sender passes the filter, so only the third
    // of these posts counts.
    center.postNotificationName("Changed", theirs, nullptr);
    center.postNotificationName("Changed", nullptr, nullptr);
    center.postNotificationName("Changed", mine, nullptr);
    EXPECT_EQ(heard, 1);
    // This drops the test's only reference to the sender. If the filter then simply read as null,
    // it would equal the null sender of the next post and heard would rise to 2.
    mine.reset();
    center.postNotificationName("Changed", nullptr, nullptr);
    EXPECT_EQ(heard, 1) << "a sender that has gone is matched by nothing";
}

TEST(NotificationCenterTest, RegistrationsComeAndGoEvenDuringAPost) {
    auto center = std::make_unique<NotificationCenter>();
    std::vector<std::string> heard;
    // Declared ahead of the first observer so that its lambda can drop one registration and fill
    // the other while a post is running.
    std::unique_ptr<NotificationCenter::Registration> second, added;
    const auto first = center->addObserver("N", [&](const NotificationCenter::Notification&) {
        heard.push_back("first");
        second.reset();  // removed before its turn: not called
        // Added once only. The new observer is not called by the post that adds it, but is from
        // the next post on.
        if (!added)
            added = center->addObserver(
                "N", [&](const NotificationCenter::Notification&) { heard.push_back("added"); });
    });
    second = center->addObserver(
        "N", [&](const NotificationCenter::Notification&) { heard.push_back("second"); });
    center->postNotificationName("N", nullptr, nullptr);
    EXPECT_EQ(heard, std::vector<std::string>{"first"});
    center->postNotificationName("N", nullptr, nullptr);
    EXPECT_EQ(heard, (std::vector<std::string>{"first", "first", "added"}));

    center.reset();
    added.reset();  // outliving the centre is harmless
}

TEST(NotificationCenterTest, PostsFromSeveralThreadsReachEveryObserver) {
    NotificationCenter center;
    std::atomic<int> heard{0};
    const auto registration =
        center.addObserver("N", [&](const NotificationCenter::Notification&) { ++heard; });
    std::vector<std::thread> threads;
    // 4 threads with 1000 posts each and one observer make 4000 calls. The counter is atomic
    // because callbacks may overlap.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) center.postNotificationName("N", nullptr, nullptr);
        });
    // Joining before the check makes the count final, and no thread can outlive the centre it
    // posts to.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(heard.load(), 4000);
}
