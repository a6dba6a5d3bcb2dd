/*
 * Settles the race between the worker's swap and the updater's exit with three flags under one
 * mutex.
 */
#include "updater/app/swap_guard.h"

namespace qorvel::updater {

bool SwapGuard::beginSwap() {
    {
        const std::scoped_lock lock(mutex_);
        if (leftBehind_) {
            return false;
        }
        swapping_ = true;
    }
    changed_.notify_all();
    return true;
}

void SwapGuard::workerEnded() {
    {
        const std::scoped_lock lock(mutex_);
        ended_ = true;
    }
    changed_.notify_all();
}

bool SwapGuard::swapping() const {
    const std::scoped_lock lock(mutex_);
    return swapping_ && !ended_;
}

bool SwapGuard::waitForWorker(std::chrono::milliseconds grace) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, grace, [this] { return ended_ || swapping_; });
    if (swapping_) {
        changed_.wait(lock, [this] { return ended_; });
    }
    // Set under the lock that beginSwap takes, so a worker arriving after the grace is refused.
    leftBehind_ = !ended_;
    return ended_;
}

}  // namespace qorvel::updater
