/*
 * Keeps counts of readers and writers per folder key under one mutex, which is held only while the
 * counts change, not while a folder is in use. A guard locks when made and unlocks when destroyed.
 * All folders share one condition variable, so a release wakes every waiter to check its own entry
 * again.
 */
#include "assistant/localhttp/folder_locks.h"

#include <utility>

namespace qorvel::localhttp {

FolderLocks::Guard::Guard(FolderLocks& owner, std::string key, bool exclusive)
    : owner_(owner), key_(std::move(key)), exclusive_(exclusive) {
    owner_.lock(key_, exclusive_);
}

FolderLocks::Guard::~Guard() {
    owner_.unlock(key_, exclusive_);
}

std::optional<FolderLocks::Guard> FolderLocks::sharedIfFree(std::string key) {
    {
        const std::lock_guard lock(mutex_);
        // Looked up without inserting, so that a refusal leaves no entry behind.
        if (const auto found = entries_.find(key);
            found != entries_.end() && (found->second.writing || found->second.waitingWriters > 0)) {
            return std::nullopt;
        }
        Entry& entry = entries_[key];
        ++entry.users;
        ++entry.readers;
    }
    return std::optional<Guard>(std::in_place, Taken{}, *this, std::move(key), false);
}

void FolderLocks::lock(const std::string& key, bool exclusive) {
    std::unique_lock lock(mutex_);
    Entry& entry = entries_[key];
    ++entry.users;
    if (exclusive) {
        ++entry.waitingWriters;
        // The wait releases mutex_, yet the reference stays good: this waiter is counted in users,
        // so unlock can't erase the entry.
        changed_.wait(lock, [&entry] { return !entry.writing && entry.readers == 0; });
        --entry.waitingWriters;
        entry.writing = true;
    } else {
        changed_.wait(lock, [&entry] { return !entry.writing && entry.waitingWriters == 0; });
        ++entry.readers;
    }
}

void FolderLocks::unlock(const std::string& key, bool exclusive) {
    {
        const std::lock_guard lock(mutex_);
        const auto found = entries_.find(key);
        if (found == entries_.end()) {
            return;
        }
        Entry& entry = found->second;
        if (exclusive) {
            entry.writing = false;
        } else {
            --entry.readers;
        }
        if (--entry.users == 0) {
            entries_.erase(found);
        }
    }
    // Waking just one could pick a waiter for another folder and leave the right one asleep.
    changed_.notify_all();
}

}  // namespace qorvel::localhttp
