#include "log/background_job.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

// The log's background job: runs off the asker's thread, folds requests, loses none, and starts again
// after it went idle.

namespace qorvel::log {
namespace {

using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

TEST(BackgroundJob, RequestsDuringARunFoldIntoOneMoreRun) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> started = 0;
    std::atomic<int> runs = 0;
    BackgroundJob job([&] {
        ++started;
        released.wait();
        ++runs;
    });
    job.request();
    ASSERT_TRUE(eventually([&] { return started == 1; }));
    for (int i = 0; i < 3; ++i) {
        job.request();
    }
    release.set_value();
    EXPECT_TRUE(eventually([&] { return runs == 2; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(runs, 2);
}

TEST(BackgroundJob, RunsAgainAfterGoingIdleAndFinishesPendingWorkAtDestruction) {
    std::atomic<int> runs = 0;
    const auto asker = std::this_thread::get_id();
    std::atomic<bool> offTheAskersThread = true;
    {
        BackgroundJob job([&] {
            offTheAskersThread = offTheAskersThread && std::this_thread::get_id() != asker;
            std::this_thread::sleep_for(20ms);
            ++runs;
        });
        job.request();
        ASSERT_TRUE(eventually([&] { return runs == 1; }));
        std::this_thread::sleep_for(50ms);
        job.request();
        ASSERT_TRUE(eventually([&] { return runs == 2; }));
        job.request();
    }
    EXPECT_EQ(runs, 3);
    EXPECT_TRUE(offTheAskersThread);
}

// A request that arrives while the thread is deciding to end, just after a run, is never lost: each of many
// requests made the moment the run before it finished gets its own run.
TEST(BackgroundJob, ARequestAsTheThreadDecidesToEndStillRuns) {
    std::mutex mutex;
    std::condition_variable ran;
    int runs = 0;
    BackgroundJob job([&] {
        const std::scoped_lock lock(mutex);
        ++runs;
        ran.notify_one();
    });
    for (int i = 0; i < 2000; ++i) {
        job.request();
        std::unique_lock lock(mutex);
        ASSERT_TRUE(ran.wait_for(lock, 5s, [&] { return runs == i + 1; })) << "request " << i << " was lost";
    }
}

#if defined(__linux__)
std::size_t threadsOfThisProcess() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

// The thread lives only while there is work: once idle, the process is back to its threads before.
TEST(BackgroundJob, TheThreadEndsWhenIdle) {
    const std::size_t before = threadsOfThisProcess();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> finished = false;
    BackgroundJob job([&] {
        released.wait();
        finished = true;
    });
    job.request();
    ASSERT_TRUE(eventually([&] { return threadsOfThisProcess() == before + 1; }));
    release.set_value();
    ASSERT_TRUE(eventually([&] { return finished.load(); }));
    EXPECT_TRUE(eventually([&] { return threadsOfThisProcess() == before; }));
}
#endif

}  // namespace
}  // namespace qorvel::log
