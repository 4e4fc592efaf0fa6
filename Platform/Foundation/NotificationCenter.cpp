/*
 * Keeps the observers in one locked block that the centre owns and registrations reach weakly. A
 * post copies the matching entries out under the lock, then checks and calls them one by one; its
 * shared pointers keep an entry alive even if it is removed meanwhile.
 */
#include "Platform/Foundation/NotificationCenter.h"

#include <algorithm>

namespace reelkeep::platform {

struct NotificationCenter::Entry {
    std::uint64_t identifier;
    std::string name;
    Observer observer;
    // Needed beside sender, because an empty weak pointer cannot tell "no sender asked for" from
    // "sender gone".
    bool anySender;
    std::weak_ptr<Object> sender;
    // Cleared under the lock when the registration goes, so that a post that took its snapshot
    // before does not call it.
    bool active = true;
};

struct NotificationCenter::Shared {
    std::mutex mutex;
    std::uint64_t nextIdentifier = 1;
    // Guarded by mutex; shared so that a post can walk a snapshot outside the lock.
    std::vector<std::shared_ptr<Entry>> entries;
};

NotificationCenter::NotificationCenter() : shared_(std::make_shared<Shared>()) {}

NotificationCenter::Registration::~Registration() {
    // Holds the block until the mutex is released, even if the centre goes meanwhile.
    const auto shared = shared_.lock();
    if (!shared) return;
    std::lock_guard lock(shared->mutex);
    std::erase_if(shared->entries, [&](const std::shared_ptr<Entry>& entry) {
        if (entry->identifier != identifier_) return false;
        entry->active = false;
        return true;
    });
}

std::unique_ptr<NotificationCenter::Registration> NotificationCenter::addObserver(
    std::string name, Observer observer, const std::shared_ptr<Object>& sender) {
    std::lock_guard lock(shared_->mutex);
    const std::uint64_t identifier = shared_->nextIdentifier++;
    shared_->entries.push_back(std::make_shared<Entry>(
        Entry{identifier, std::move(name), std::move(observer), sender == nullptr, sender}));
    return std::unique_ptr<Registration>(new Registration(shared_, identifier));
}

void NotificationCenter::postNotificationName(std::string name, std::shared_ptr<Object> object,
                                              std::shared_ptr<Dictionary> userInfo) const {
    std::vector<std::shared_ptr<Entry>> snapshot;
    {
        std::lock_guard lock(shared_->mutex);
        for (const auto& entry : shared_->entries)
            if (entry->name == name) snapshot.push_back(entry);
    }
    // name is moved only now, after the comparisons above have used it.
    const Notification notification{std::move(name), std::move(object), std::move(userInfo)};
    for (const auto& entry : snapshot) {
        {
            // Locked afresh for each entry, since an earlier observer in this walk may have
            // removed a later one.
            std::lock_guard lock(shared_->mutex);
            if (!entry->active) continue;
        }
        if (!entry->anySender) {
            const auto sender = entry->sender.lock();
            // A post without an object never reaches an observer that asked for a sender.
            if (!sender || sender != notification.object) continue;
        }
        entry->observer(notification);
    }
}

}  // namespace reelkeep::platform
