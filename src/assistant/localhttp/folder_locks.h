#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace qorvel::localhttp {

// One reader-writer lock per folder key, made on first use and dropped when its last user leaves.
// Writers of a backup exclude each other and its readers; readers share, and a waiting writer goes
// before readers that come after it. On Windows this also keeps an open reader from making the
// writer's replace fail with a sharing violation.
//
// Built on a mutex and a condition variable rather than std::shared_mutex: MinGW's shared_mutex sits on
// winpthreads' rwlock, under which our concurrent readers and writers of one backup met (a replace
// failed with a sharing violation against a reader).
class FolderLocks {
    struct Entry {
        std::size_t users = 0;  // holders and waiters; the entry goes when none is left
        std::size_t readers = 0;
        std::size_t waitingWriters = 0;
        bool writing = false;
    };
    // Only the locks make a guard for a lock they have already taken.
    struct Taken {};

public:
    // Holds one folder's lock, shared or exclusive, until it goes out of scope.
    class Guard {
    public:
        Guard(FolderLocks& owner, std::string key, bool exclusive);
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard(Taken /*already*/, FolderLocks& owner, std::string key, bool exclusive)
            : owner_(owner), key_(std::move(key)), exclusive_(exclusive) {}
        ~Guard();

    private:
        FolderLocks& owner_;
        std::string key_;
        bool exclusive_;
    };

    [[nodiscard]] Guard exclusive(std::string key) { return Guard(*this, std::move(key), true); }
    [[nodiscard]] Guard shared(std::string key) { return Guard(*this, std::move(key), false); }
    // The shared lock when it can be had without waiting: no writer holds the folder or waits for it.
    [[nodiscard]] std::optional<Guard> sharedIfFree(std::string key);

private:
    void lock(const std::string& key, bool exclusive);
    void unlock(const std::string& key, bool exclusive);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::unordered_map<std::string, Entry> entries_;  // node-based: an entry keeps its address
};

}  // namespace qorvel::localhttp
