#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <regex>
#include <string>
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

// Every message between the first and the last is a per-cent message of the reporter: its text
// "正在下载更新... N%" with N the rounded share it carries, each share above 0 and none below the one before.
inline void expectPercentMessagesBetweenFirstAndLast(const std::vector<updateMessage>& messages) {
    const std::regex percent("正在下载更新\\.\\.\\. ([0-9]+)%");
    float last = 0;
    for (std::size_t i = 1; i + 1 < messages.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& message = messages[i];
        std::smatch match;
        ASSERT_TRUE(message.status && std::regex_match(*message.status, match, percent));
        ASSERT_TRUE(message.progress);
        EXPECT_EQ(std::stoi(match[1]), static_cast<int>(std::lround(*message.progress * 100)));
        EXPECT_GE(*message.progress, last);
        EXPECT_GT(*message.progress, 0);
        last = *message.progress;
    }
}

}  // namespace qorvel::updater::testing
