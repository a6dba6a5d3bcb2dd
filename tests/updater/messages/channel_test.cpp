/*
 * Checks how a bounded channel passes values between threads: in order, holding a sender back
 * while it is full, and still handing out what it holds after close(). Calls expected to block run
 * through std::async, so that a short wait that times out shows the call still blocked and a
 * five-second wait bounds its release. The last test sends a message struct instead of plain
 * numbers.
 */
#include "updater/messages/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "updater/messages/update_message.h"

namespace qorvel::updater {
namespace {

using namespace std::chrono_literals;

TEST(Channel, DeliversInOrderAndDrainsAfterClose) {
    Channel<int> channel(10);
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(channel.send(i));
    }
    channel.close();
    EXPECT_FALSE(channel.send(4));
    // Being closed isn't enough: 1, 2 and 3 are still queued, and taking the last of them drains
    // the channel.
    EXPECT_FALSE(channel.drained());
    EXPECT_EQ(channel.receive(), 1);
    EXPECT_EQ(channel.tryReceive(), 2);
    EXPECT_EQ(channel.receive(), 3);
    EXPECT_TRUE(channel.drained());
    EXPECT_EQ(channel.receive(), std::nullopt);
}

TEST(Channel, SendWaitsWhileFullUntilAReceive) {
    Channel<int> channel(2);
    ASSERT_TRUE(channel.send(1));
    ASSERT_TRUE(channel.send(2));
    auto third = std::async(std::launch::async, [&] { return channel.send(3); });
    EXPECT_EQ(third.wait_for(100ms), std::future_status::timeout);
    EXPECT_EQ(channel.receive(), 1);
    ASSERT_EQ(third.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(third.get());
    EXPECT_EQ(channel.receive(), 2);
    EXPECT_EQ(channel.receive(), 3);
}

TEST(Channel, CloseReleasesAWaitingSenderAndReceiver) {
    Channel<int> full(1);
    ASSERT_TRUE(full.send(1));
    auto blockedSend = std::async(std::launch::async, [&] { return full.send(2); });
    Channel<int> empty(1);
    // Either order of events gives std::nullopt: a receiver already waiting is woken by close(),
    // and one that comes later finds the channel closed and empty.
    auto blockedReceive = std::async(std::launch::async, [&] { return empty.receive(); });
    EXPECT_EQ(blockedSend.wait_for(50ms), std::future_status::timeout);
    full.close();
    empty.close();
    ASSERT_EQ(blockedSend.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(blockedSend.get());
    ASSERT_EQ(blockedReceive.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(blockedReceive.get(), std::nullopt);
    EXPECT_EQ(full.receive(), 1);  // what was sent before the close still arrives
}

TEST(Channel, NotifiesAfterEachAcceptedSendAndOnceOnClose) {
    Channel<int> channel(4);
    std::atomic<int> notified{0};
    channel.onChange([&] {
        // Outside the lock: the hook may look at the channel itself.
        (void)channel.drained();
        ++notified;
    });
    channel.send(1);
    channel.send(2);
    channel.close();
    channel.close();
    channel.send(3);
    // Two accepted sends and the first close make 3; the second close and the refused send(3) add
    // nothing.
    EXPECT_EQ(notified, 3);
}

TEST(Channel, ManySendersOneReceiverLoseNothing) {
    Channel<int> channel(updateChannelCapacity);
    constexpr int perSender = 500;
    std::vector<std::jthread> senders;
    for (int s = 0; s < 4; ++s) {
        senders.emplace_back([&] {
            for (int i = 0; i < perSender; ++i) {
                channel.send(1);
            }
        });
    }
    int received = 0;
    while (received < 4 * perSender) {
        // Each value is 1, so the sum counts arrivals, up to 4 * 500 = 2000.
        received += channel.receive().value_or(0);
    }
    // Joins the sender threads first, so that no send can still be running when the channel is
    // checked for a surplus value.
    senders.clear();
    EXPECT_EQ(channel.tryReceive(), std::nullopt);
}

TEST(UpdateMessage, CarriesItsValuesNotTheSendersVariables) {
    UpdateChannel channel(updateChannelCapacity);
    std::string status = "正在下载更新...";
    channel.send({.status = status, .progress = 0.5F});
    status = "changed";
    const auto message = channel.receive();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->status, "正在下载更新...");
    EXPECT_EQ(message->progress, 0.5F);
    EXPECT_FALSE(message->errorMsg || message->infoMsg || message->done || message->askConfirm);
}

}  // namespace
}  // namespace qorvel::updater
