#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace qorvel::updater {

// A bounded first-in-first-out channel between threads. A send waits while the channel is full; a
// receive waits while it is empty and not closed. After close, sends are refused and receives drain
// what is left, then give nothing.
template <class T>
class Channel {
public:
    explicit Channel(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Called after every accepted send and after close, outside the lock: a window wakes up here
    // instead of polling.
    void onChange(std::function<void()> notify) {
        std::scoped_lock lock(mutex_);
        notify_ = std::move(notify);
    }

    // False when the channel was closed (before or while waiting).
    bool send(T value) {
        std::function<void()> notify;
        {
            std::unique_lock lock(mutex_);
            notFull_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
            if (closed_) {
                return false;
            }
            items_.push_back(std::move(value));
            notify = notify_;
        }
        notEmpty_.notify_one();
        if (notify) {
            notify();
        }
        return true;
    }

    // Waits for the next value; nothing once the channel is closed and drained.
    std::optional<T> receive() {
        std::unique_lock lock(mutex_);
        notEmpty_.wait(lock, [&] { return closed_ || !items_.empty(); });
        return popLocked();
    }

    // The next value if one is waiting, without waiting.
    std::optional<T> tryReceive() {
        std::scoped_lock lock(mutex_);
        return popLocked();
    }

    void close() {
        std::function<void()> notify;
        {
            std::scoped_lock lock(mutex_);
            if (closed_) {
                return;
            }
            closed_ = true;
            notify = notify_;
        }
        notEmpty_.notify_all();
        notFull_.notify_all();
        if (notify) {
            notify();
        }
    }

    // Closed and nothing left to receive.
    [[nodiscard]] bool drained() const {
        std::scoped_lock lock(mutex_);
        return closed_ && items_.empty();
    }

private:
    std::optional<T> popLocked() {
        if (items_.empty()) {
            return std::nullopt;
        }
        T value = std::move(items_.front());
        items_.pop_front();
        notFull_.notify_one();
        return value;
    }

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable notFull_;
    std::condition_variable notEmpty_;
    std::deque<T> items_;
    bool closed_ = false;
    std::function<void()> notify_;
};

// Takes every value off a channel on a thread of its own, as a window does, until the channel is closed.
// Its end closes the channel first, on every way out, so the thread never waits for a close that an early
// return skipped.
template <class T>
class ChannelDrain {
public:
    explicit ChannelDrain(Channel<T>& channel, std::function<void(T&&)> each = {})
        : channel_(channel), thread_([this, each = std::move(each)] {
              while (auto value = channel_.receive()) {
                  if (each) {
                      each(std::move(*value));
                  }
              }
          }) {}
    ChannelDrain(const ChannelDrain&) = delete;
    ChannelDrain& operator=(const ChannelDrain&) = delete;
    ~ChannelDrain() { finish(); }

    // Closes the channel and waits until everything sent on it has been taken.
    void finish() {
        channel_.close();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

private:
    Channel<T>& channel_;
    std::thread thread_;
};

}  // namespace qorvel::updater
