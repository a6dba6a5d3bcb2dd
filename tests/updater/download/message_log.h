#pragma once

#include <mutex>
#include <thread>
#include <vector>

#include "updater/messages/update_message.h"

namespace qorvel::updater::testing {

// Takes every message off the channel on a thread of its own, as the window does, so that senders
// never wait on a full channel.
class MessageLog {
public:
    explicit MessageLog(UpdateChannel& channel)
        : channel_(channel), receiver_([this] {
              while (auto message = channel_.receive()) {
                  const std::scoped_lock lock(mutex_);
                  messages_.push_back(std::move(*message));
              }
          }) {}

    ~MessageLog() { channel_.close(); }

    MessageLog(const MessageLog&) = delete;
    MessageLog& operator=(const MessageLog&) = delete;

    // Closes the channel and gives everything that was sent on it.
    std::vector<updateMessage> closeAndCollect() {
        channel_.close();
        if (receiver_.joinable()) {
            receiver_.join();
        }
        const std::scoped_lock lock(mutex_);
        return messages_;
    }

private:
    UpdateChannel& channel_;
    std::mutex mutex_;
    std::vector<updateMessage> messages_;
    std::jthread receiver_;
};

inline updateMessage statusAndProgress(std::string status, float progress) {
    return {.status = std::move(status), .progress = progress};
}

inline updateMessage onlyStatus(std::string status) {
    return {.status = std::move(status)};
}

inline updateMessage onlyProgress(float progress) {
    return {.progress = progress};
}

}  // namespace qorvel::updater::testing
