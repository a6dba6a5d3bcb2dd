#pragma once

#include <cstddef>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace qorvel::localhttp {

// One reader-writer lock per folder key, made on first use and dropped when its last user leaves.
// Writers of a backup exclude each other and its readers; readers share. On Windows this also keeps
// an open reader from making the writer's replace fail with a sharing violation.
class FolderLocks {
    struct Entry {
        std::shared_mutex mutex;
        std::size_t users = 0;
    };

public:
    // Holds one folder's lock, shared or exclusive, until it goes out of scope.
    class Guard {
    public:
        Guard(FolderLocks& owner, std::string key, bool exclusive);
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard();

    private:
        FolderLocks& owner_;
        std::string key_;
        Entry& entry_;
        bool exclusive_;
    };

    [[nodiscard]] Guard exclusive(std::string key) { return Guard(*this, std::move(key), true); }
    [[nodiscard]] Guard shared(std::string key) { return Guard(*this, std::move(key), false); }

private:
    Entry& enter(const std::string& key);
    void leave(const std::string& key);

    std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;  // node-based: an entry keeps its address
};

}  // namespace qorvel::localhttp
