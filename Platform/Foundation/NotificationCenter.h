// NotificationCenter: tells observers that something happened, synchronously: a post calls every
// observer of its name (and, where the observer asked for one, of its sender) in the posting
// thread, in the order they were added, before it returns.
//
// A notification carries its name, the object that posted it and a user-info dictionary, which
// the centre hands over as they are. An observer added during a post is first called by the
// next post; one removed during a post is not called any more, also not by that post.
//
// Ownership: the owner of a centre hands it to those who post (a library is given one by its
// owner) and to those who observe. addObserver returns the registration: destroying it removes
// the observer. It may outlive the centre. Observers are held by the centre until removed.
// Threads: any thread; a post calls its observers outside the centre's lock, so an observer may
// post, add or remove observers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/Object.h"

namespace reelkeep::platform {

class NotificationCenter {
    struct Shared;

  public:
    struct Notification {
        std::string name;
        std::shared_ptr<Object> object;        // the poster; may be null
        std::shared_ptr<Dictionary> userInfo;  // may be null
    };
    using Observer = std::function<void(const Notification&)>;

    // Removes its observer when destroyed; safe when the centre has gone.
    class Registration {
      public:
        ~Registration();
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;

      private:
        friend class NotificationCenter;
        Registration(std::weak_ptr<Shared> shared, std::uint64_t identifier)
            : shared_(std::move(shared)), identifier_(identifier) {}
        std::weak_ptr<Shared> shared_;
        std::uint64_t identifier_;
    };

    NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // Calls observer for every notification of name; from sender only when sender is given (it
    // is compared by identity and held weakly: once it has gone, the observer hears nothing).
    [[nodiscard]] std::unique_ptr<Registration> addObserver(
        std::string name, Observer observer, const std::shared_ptr<Object>& sender = nullptr);

    // Calls the observers of name (and of object) with the notification, then returns.
    void postNotificationName(std::string name, std::shared_ptr<Object> object,
                              std::shared_ptr<Dictionary> userInfo) const;

  private:
    struct Entry;
    // The observers, shared with the registrations, which may outlive the centre.
    std::shared_ptr<Shared> shared_;
};

}  // namespace reelkeep::platform
