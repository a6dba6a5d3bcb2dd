#include "log/background_job.h"

#include <utility>

namespace qorvel::log {

BackgroundJob::BackgroundJob(std::function<void()> job) : job_(std::move(job)), thread_([this] { run(); }) {}

BackgroundJob::~BackgroundJob() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void BackgroundJob::request() {
    {
        const std::lock_guard lock(mutex_);
        pending_ = true;
    }
    wake_.notify_one();
}

void BackgroundJob::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return pending_ || stopping_; });
        if (!pending_) {
            return;
        }
        pending_ = false;
        lock.unlock();
        job_();
        lock.lock();
    }
}

}  // namespace qorvel::log
