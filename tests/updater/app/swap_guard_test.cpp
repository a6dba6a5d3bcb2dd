#include "updater/app/swap_guard.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace qorvel::updater {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A worker that has not begun the swap is left behind after the grace, and may not begin it then.
TEST(SwapGuard, AWorkerBeforeTheSwapIsLeftBehindAfterTheGrace) {
    SwapGuard guard;
    const auto start = Clock::now();
    EXPECT_FALSE(guard.waitForWorker(50ms));
    EXPECT_GE(Clock::now() - start, 50ms);
    EXPECT_FALSE(guard.beginSwap());
    EXPECT_FALSE(guard.swapping());

    SwapGuard ended;
    ended.workerEnded();
    EXPECT_TRUE(ended.waitForWorker(0ms));
}

// Once the swap has begun, the wait outlasts the grace until the worker ends, and the window must wait
// for it meanwhile.
TEST(SwapGuard, ASwappingWorkerIsWaitedForPastTheGrace) {
    SwapGuard guard;
    auto worker = std::async(std::launch::async, [&guard] {
        std::this_thread::sleep_for(20ms);
        const bool begun = guard.beginSwap();
        std::this_thread::sleep_for(300ms);  // far past the grace
        guard.workerEnded();
        return begun;
    });
    const auto start = Clock::now();
    EXPECT_TRUE(guard.waitForWorker(100ms));
    EXPECT_GE(Clock::now() - start, 300ms);
    EXPECT_TRUE(worker.get());
    EXPECT_FALSE(guard.swapping());  // ended

    SwapGuard swapping;
    EXPECT_FALSE(swapping.swapping());
    ASSERT_TRUE(swapping.beginSwap());
    EXPECT_TRUE(swapping.swapping());
}

}  // namespace
}  // namespace qorvel::updater
