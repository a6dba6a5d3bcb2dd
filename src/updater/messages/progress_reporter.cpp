/*
 * Runs a callback at a fixed interval on a worker thread started by the constructor, which sleeps
 * on a condition variable between calls until stop() sets the flag under the mutex, wakes it and
 * joins it.
 */
#include "updater/messages/progress_reporter.h"

#include <utility>

namespace qorvel::updater {

ProgressReporter::ProgressReporter(std::stop_token cancellation, std::function<void()> tick,
                                   std::chrono::milliseconds interval)
    : cancellation_(std::move(cancellation)),
      tick_(std::move(tick)),
      interval_(interval),
      thread_([this] { run(); }) {}

ProgressReporter::~ProgressReporter() {
    stop();
}

void ProgressReporter::stop() {
    {
        const std::scoped_lock lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void ProgressReporter::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        const bool stopped = wake_.wait_for(lock, interval_, [this] { return stopping_; });
        if (stopped || cancellation_.stop_requested()) {
            return;
        }
        // The tick runs unlocked, so stop() can set its flag while a slow tick is under way; the
        // next wait then returns at once.
        lock.unlock();
        tick_();
        lock.lock();
    }
}

}  // namespace qorvel::updater
