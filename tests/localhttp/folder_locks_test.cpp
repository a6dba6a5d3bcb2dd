// The per-folder locks' try without waiting: it never overtakes a writer, whether holding or waiting.

#include "assistant/localhttp/folder_locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace qorvel::localhttp {
namespace {

// Polls until `done` holds, for a few seconds at most.
template <class Condition>
bool becomes(Condition done) {
    const auto givenUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > givenUp) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(FolderLocks, SharedIfFreeGivesWayToAWriterThatHoldsTheFolderOrWaitsForIt) {
    FolderLocks locks;
    auto reader = locks.sharedIfFree("doc/t1");
    ASSERT_TRUE(reader);
    EXPECT_TRUE(locks.sharedIfFree("doc/t1")) << "readers share";

    std::atomic<bool> writing = false;
    std::promise<void> finish;
    std::jthread writer([&] {
        const auto guard = locks.exclusive("doc/t1");
        writing = true;
        finish.get_future().wait();
    });
    // Once the writer waits for the reader, no new reader goes before it. (No test ends early while the
    // writer waits: it would never be joined.)
    EXPECT_TRUE(becomes([&] { return !locks.sharedIfFree("doc/t1"); }));
    EXPECT_FALSE(writing);
    EXPECT_TRUE(locks.sharedIfFree("doc/t2")) << "another folder is free";

    reader.reset();
    EXPECT_TRUE(becomes([&] { return writing.load(); }));
    EXPECT_FALSE(locks.sharedIfFree("doc/t1"));
    finish.set_value();
    writer.join();
    EXPECT_TRUE(locks.sharedIfFree("doc/t1"));
}

}  // namespace
}  // namespace qorvel::localhttp
