#include "updater/messages/progress_reporter.h"

#include <utility>

namespace qorvel::updater {

ProgressReporter::ProgressReporter(std::stop_token cancellation, std::function<void()> tick,
                                   std::chrono::milliseconds interval)
    : cancellation_(std::move(cancellation)), tick_(std::move(tick)), interval_(interval),
      thread_([this](const std::stop_token& own) { run(own); }) {}

ProgressReporter::~ProgressReporter() {
    stop();
}

void ProgressReporter::stop() {
    if (thread_.joinable()) {
        thread_.request_stop();
        wake_.notify_all();
        thread_.join();
    }
}

void ProgressReporter::run(const std::stop_token& own) {
    // Wakes at once on either stop: the step's own end or the window's cancellation.
    std::stop_callback onCancel(cancellation_, [this] { wake_.notify_all(); });
    std::unique_lock lock(mutex_);
    while (true) {
        const bool stopped = wake_.wait_for(lock, own, interval_, [&] { return cancellation_.stop_requested(); });
        if (stopped || own.stop_requested()) {
            return;
        }
        lock.unlock();
        tick_();
        lock.lock();
    }
}

}  // namespace qorvel::updater
