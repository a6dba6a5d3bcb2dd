#include "loop/event_loop.h"

// Asio's executor comparisons trip GCC's null-dereference analysis when optimising: a false positive.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wnull-dereference"
#endif

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <map>
#include <optional>
#include <utility>

#include "log/log.h"

namespace qorvel::loop {
namespace {

namespace asio = boost::asio;

// The work due at a time, kept with the loop, so that it goes with it.
class TimedWork : public asio::execution_context::service {
public:
    using key_type = TimedWork;
    static inline asio::execution_context::id id;  // NOLINT(cert-err58-cpp): Asio's key; makes nothing

    explicit TimedWork(asio::execution_context& owner) : service(owner) {}

    void add(Clock::time_point when, std::function<void()> work) { due_.emplace(when, std::move(work)); }

    [[nodiscard]] std::optional<Clock::time_point> next() const {
        if (due_.empty()) {
            return std::nullopt;
        }
        return due_.begin()->first;
    }

    // Each piece is taken out before it runs: it may add more.
    void runDue() {
        const auto now = Clock::now();
        while (!due_.empty() && due_.begin()->first <= now) {
            auto work = std::move(due_.begin()->second);
            due_.erase(due_.begin());
            work();
        }
    }

private:
    void shutdown() override { due_.clear(); }

    std::multimap<Clock::time_point, std::function<void()>> due_;
};

// One handler, or none when the next timed work falls due first, then the work due.
void runOnce(asio::io_context& loop, TimedWork& timed) {
    if (const auto next = timed.next()) {
        loop.run_one_until(*next);
    } else {
        loop.run_one();
    }
    timed.runDue();
}

}  // namespace

void callAt(asio::io_context& loop, Clock::time_point when, std::function<void()> work) {
    asio::use_service<TimedWork>(loop).add(when, std::move(work));
}

void runLoop(asio::io_context& loop, const char* faultContext) {
    auto& timed = asio::use_service<TimedWork>(loop);
    const auto keepRunning = asio::make_work_guard(loop);
    while (!loop.stopped()) {
        try {
            runOnce(loop, timed);
        } catch (const std::exception& fault) {
            log::error().msgf("%s: %s", faultContext, fault.what());
        }
    }
}

}  // namespace qorvel::loop
