#include "log/background_job.h"

#include <system_error>
#include <utility>

namespace qorvel::log {

BackgroundJob::BackgroundJob(std::function<void()> job) : job_(std::move(job)) {}

BackgroundJob::~BackgroundJob() {
    std::thread last;
    {
        const std::lock_guard lock(mutex_);
        last = std::move(thread_);
    }
    if (last.joinable()) {
        last.join();
    }
}

void BackgroundJob::request() {
    std::unique_lock lock(mutex_);
    pending_ = true;
    if (running_) {
        return;  // the running thread sees the request before it ends
    }
    if (thread_.joinable()) {
        thread_.join();  // a run that ended: its thread needs nothing more to finish
    }
    try {
        thread_ = std::thread([this] { run(); });
        running_ = true;
    } catch (const std::system_error&) {
        // No thread to be had: the asker waits for the job rather than lose it.
        pending_ = false;
        lock.unlock();
        job_();
    }
}

void BackgroundJob::run() {
    std::unique_lock lock(mutex_);
    while (pending_) {
        pending_ = false;
        lock.unlock();
        job_();
        lock.lock();
    }
    running_ = false;
}

}  // namespace qorvel::log
