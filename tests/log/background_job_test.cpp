#include "log/background_job.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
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

}  // namespace
}  // namespace qorvel::log
