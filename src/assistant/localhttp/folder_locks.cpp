#include "assistant/localhttp/folder_locks.h"

#include <utility>

namespace qorvel::localhttp {

FolderLocks::Guard::Guard(FolderLocks& owner, std::string key, bool exclusive)
    : owner_(owner), key_(std::move(key)), entry_(owner.enter(key_)), exclusive_(exclusive) {
    if (exclusive_) {
        entry_.mutex.lock();
    } else {
        entry_.mutex.lock_shared();
    }
}

FolderLocks::Guard::~Guard() {
    if (exclusive_) {
        entry_.mutex.unlock();
    } else {
        entry_.mutex.unlock_shared();
    }
    owner_.leave(key_);
}

FolderLocks::Entry& FolderLocks::enter(const std::string& key) {
    const std::lock_guard lock(mutex_);
    Entry& entry = entries_[key];
    ++entry.users;
    return entry;
}

void FolderLocks::leave(const std::string& key) {
    const std::lock_guard lock(mutex_);
    if (const auto found = entries_.find(key); found != entries_.end() && --found->second.users == 0) {
        entries_.erase(found);
    }
}

}  // namespace qorvel::localhttp
