#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace qorvel::updater {

// Calls `tick` on a thread of its own every interval until stop() (or destruction), or until the
// cancellation signal fires. Download and extraction publish their progress through it, so the window
// gets at most one progress message per interval however fast the work runs. stop() returns only
// after the last tick has finished, so nothing it sends can come after the step's own next message.
// The cancellation signal is looked at on every wake-up rather than through a stop callback: under Wine,
// MinGW's libstdc++ left the ticker waiting for good now and then when a stop callback ran on the
// cancelling thread while this one waited. A cancelled step ends and calls stop() at once anyway.
class ProgressReporter {
public:
    static constexpr std::chrono::milliseconds defaultInterval{500};

    ProgressReporter(std::stop_token cancellation, std::function<void()> tick,
                     std::chrono::milliseconds interval = defaultInterval);
    ~ProgressReporter();

    ProgressReporter(const ProgressReporter&) = delete;
    ProgressReporter& operator=(const ProgressReporter&) = delete;

    void stop();

private:
    void run();

    std::stop_token cancellation_;
    std::function<void()> tick_;
    std::chrono::milliseconds interval_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace qorvel::updater
