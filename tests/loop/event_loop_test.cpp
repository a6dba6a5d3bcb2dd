// The loop's runner: work due at a time runs then, in time order, on the loop's thread; a fault in a
// handler costs only that handler; a stop ends the run with work still ahead.

// Asio's executor comparisons trip GCC's null-dereference analysis when optimising: a false positive.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wnull-dereference"
#endif

#include "loop/event_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "fakes/log/log_recorder.h"

namespace qorvel::loop {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using ::testing::Contains;

// A loop run by runLoop on a thread of its own, stopped and joined at the end.
class RunningLoop {
public:
    RunningLoop()
        : runner_([this] {
              runLoop(io, "事件循环处理异常");
              endedPromise_.set_value();
          }) {}
    RunningLoop(const RunningLoop&) = delete;
    RunningLoop& operator=(const RunningLoop&) = delete;
    ~RunningLoop() { stop(); }

    // Runs `work` on the loop's thread.
    template <class Work>
    void onLoop(Work work) {
        asio::post(io, std::move(work));
    }
    // True when the run has ended within a few seconds.
    bool stop() {
        io.stop();
        const bool ended = ended_.wait_for(5s) == std::future_status::ready;
        if (ended && runner_.joinable()) {
            runner_.join();
        }
        return ended;
    }
    [[nodiscard]] std::thread::id thread() const { return runner_.get_id(); }

    asio::io_context io{1};

private:
    std::promise<void> endedPromise_;
    std::future<void> ended_ = endedPromise_.get_future();
    std::jthread runner_;
};

struct Ran {
    int id;
    Clock::time_point at;
    std::thread::id thread;
};

TEST(RunLoop, RunsTimedWorkInTimeOrderNotBeforeItsTimeOnTheLoopsThread) {
    RunningLoop loop;
    const std::thread::id loopThread = loop.thread();
    std::mutex mutex;
    std::vector<Ran> ran;
    std::promise<void> allRan;
    const auto start = Clock::now();
    const auto record = [&](int id) {
        const std::lock_guard lock(mutex);
        ran.push_back({id, Clock::now(), std::this_thread::get_id()});
        if (ran.size() == 3) {
            allRan.set_value();
        }
    };
    // The last piece is added by the first, as a sweep plans its next one.
    loop.onLoop([&] {
        callAt(loop.io, start + 200ms, [&] { record(2); });
        callAt(loop.io, start + 100ms, [&] {
            record(1);
            callAt(loop.io, start + 300ms, [&] { record(3); });
        });
    });
    ASSERT_EQ(allRan.get_future().wait_for(10s), std::future_status::ready);
    ASSERT_TRUE(loop.stop());
    for (std::size_t i = 0; i < ran.size(); ++i) {
        SCOPED_TRACE(ran[i].id);
        EXPECT_EQ(ran[i].id, static_cast<int>(i) + 1);
        EXPECT_GE(ran[i].at, start + ran[i].id * 100ms);
        EXPECT_EQ(ran[i].thread, loopThread);
    }
}

TEST(RunLoop, AFaultInAHandlerIsLoggedAndTheLoopGoesOn) {
    testing::LogRecorder log;
    RunningLoop loop;
    std::promise<void> ranAfter;
    loop.onLoop([] { throw std::runtime_error("boom"); });
    loop.onLoop([&] { callAt(loop.io, Clock::now(), [&] { ranAfter.set_value(); }); });
    EXPECT_EQ(ranAfter.get_future().wait_for(10s), std::future_status::ready);
    ASSERT_TRUE(loop.stop());
    EXPECT_THAT(log.messages(), Contains("事件循环处理异常: boom"));
}

TEST(RunLoop, AStopEndsTheRunWithTimedWorkStillAhead) {
    RunningLoop loop;
    std::promise<void> planned;
    bool ran = false;
    loop.onLoop([&] {
        callAt(loop.io, Clock::now() + 1h, [&] { ran = true; });
        planned.set_value();
    });
    ASSERT_EQ(planned.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(loop.stop());
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace qorvel::loop
