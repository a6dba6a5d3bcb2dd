#include "assistant/app/update_timer.h"

// Asio's executor comparisons trip GCC's null-dereference analysis when optimising: a false positive.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wnull-dereference"
#endif

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <utility>

#include "assistant/app/constants.h"
#include "assistant/app/tasks.h"
#include "log/log.h"

namespace qorvel {
namespace {

namespace asio = boost::asio;

// A steady timer of the shared loop; it is set on the loop's thread, whoever asks.
class LoopTimer final : public TickTimer {
public:
    explicit LoopTimer(asio::io_context& loop) : loop_(loop), timer_(loop) {}

    TimePoint now() override { return std::chrono::steady_clock::now(); }

    void callAt(TimePoint when, std::function<void()> action) override {
        asio::post(loop_, [this, when, action = std::move(action)]() mutable {
            timer_.expires_at(when);
            timer_.async_wait([action = std::move(action)](const boost::system::error_code& code) {
                if (!code) {
                    action();
                }
            });
        });
    }

private:
    asio::io_context& loop_;
    asio::steady_timer timer_;
};

// The first tick strictly after `time` on the grid start + k * period.
TickTimer::TimePoint tickAfter(TickTimer::TimePoint start, std::chrono::nanoseconds period,
                               TickTimer::TimePoint time) {
    return start + period * ((time - start) / period + 1);
}

struct Ticker : std::enable_shared_from_this<Ticker> {
    Ticker(std::shared_ptr<TickTimer> t, std::chrono::nanoseconds p, Tick k)
        : timer(std::move(t)), start(timer->now()), period(p), tick(std::move(k)) {}

    void waitFor(TickTimer::TimePoint due) {
        timer->callAt(due, [self = shared_from_this()] { self->fire(); });
    }

    void fire() {
        // Ticks that come due while this one runs collapse into the next one.
        const TickTimer::TimePoint next = tickAfter(start, period, timer->now());
        tick([self = shared_from_this(), next] { self->waitFor(next); });
    }

    std::shared_ptr<TickTimer> timer;  // kept alive by the pending call, which holds the ticker
    TickTimer::TimePoint start;
    std::chrono::nanoseconds period;
    Tick tick;
};

}  // namespace

void runTicker(const std::shared_ptr<TickTimer>& timer, std::chrono::nanoseconds period, Tick tick) {
    auto ticker = std::make_shared<Ticker>(timer, period, std::move(tick));
    ticker->waitFor(ticker->start + period);
}

Status startTicker(std::chrono::nanoseconds period, std::function<void()> check) {
    auto loop = sharedLoop();
    if (!loop) {
        return std::unexpected(loop.error());
    }
    // A check may block for a while (a slow service), so it runs on a task of its own, never on the loop.
    runTicker(std::make_shared<LoopTimer>(**loop), period,
              [check = std::move(check)](std::function<void()> done) {
                  auto work = [check, done] {
                      check();
                      done();
                  };
                  if (auto started = startTask(std::move(work)); !started) {
                      log::error().err(started.error()).msg("启动更新检查任务失败");
                      done();
                  }
              });
    return {};
}

Status startUpdateTimer(std::function<void()> check) {
    return startTicker(constants::updatePeriod, std::move(check));
}

}  // namespace qorvel
