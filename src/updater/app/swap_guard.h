#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qorvel::updater {

// Whether the updater may end while its worker still runs. Before the worker begins to end the assistant
// and swap the files, a worker that doesn't give up in time is left behind; from then on until the new
// release is committed or the previous one is back and started, the updater waits for it, whatever
// happens to the window (the worker's own waits are bounded).
class SwapGuard {
public:
    // The worker begins the swap. False when the updater is already ending without it: then the worker
    // must touch nothing.
    [[nodiscard]] bool beginSwap();
    // The worker has ended, whichever way.
    void workerEnded();
    // Whether closing the window must wait for the worker now.
    [[nodiscard]] bool swapping() const;
    // Waits for the worker's end: `grace` at most while it has not begun the swap, and for as long as the
    // swap takes once it has. False when the worker is left behind.
    [[nodiscard]] bool waitForWorker(std::chrono::milliseconds grace);

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool swapping_ = false;
    bool ended_ = false;
    bool leftBehind_ = false;
};

}  // namespace qorvel::updater
