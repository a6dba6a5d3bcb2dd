#include "assistant/app/single_instance.h"

// Asio's executor comparisons trip GCC's null-dereference analysis when optimising: a false positive.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wnull-dereference"
#endif

#include <gtest/gtest.h>

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <chrono>
#include <string>

#include "fakes/log/log_recorder.h"

namespace qorvel {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

struct Received {
    boost::system::error_code code;
    std::size_t bytes = 0;
    bool finished = false;
};

// Connects to the port and reads until the other side closes, for at most five seconds.
Received readUntilClosed(std::uint16_t port) {
    asio::io_context context;
    tcp::socket socket(context);
    socket.connect({asio::ip::make_address_v4("127.0.0.1"), port});
    Received received;
    std::array<char, 64> buffer{};
    asio::async_read(socket, asio::buffer(buffer),
                     [&](const boost::system::error_code& code, std::size_t bytes) {
                         received = {code, bytes, true};
                     });
    context.run_for(5s);
    return received;
}

TEST(SingleInstance, HeldPortRefusesASecondHolder) {
    const auto held = holdLoopbackPort(0);
    ASSERT_TRUE(held) << held.error().error.text();

    const auto second = holdLoopbackPort(*held);
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().inUse);
    const std::string text = second.error().error.text();
    EXPECT_NE(text.find("127.0.0.1:" + std::to_string(*held)), std::string::npos) << text;
}

// A port the system refuses for another reason than a holder (a range that Hyper-V or WSL reserved gives
// WSAEACCES) means no other instance: the start goes on, and the failure is an error in the log. Neither
// Wine nor Linux lets a test reserve a loopback port that way, so the refusal comes from a stand-in.
TEST(SingleInstance, OnlyAPortInUseEndsTheStart) {
    struct Case {
        const char* name;
        bool inUse;
        bool goesOn;
        log::Level level;
        std::string message;
        std::string printed;
    };
    const Case cases[] = {
        {"in use", true, false, log::Level::warn, "程序已经在运行中，禁止重复启动",
         "程序已经在运行中，禁止重复启动\n"},
        {"access denied", false, true, log::Level::error,
         "无法占用单实例端口，不再检查重复启动，程序继续运行", ""},
    };
    for (const Case& c : cases) {
        const Error cause(
            "监听端口失败",
            Error("127.0.0.1:9565", Error("以一种访问权限不允许的方式做了一个访问套接字的尝试。")));
        testing::LogRecorder recorder;
        std::uint16_t asked = 0;
        ::testing::internal::CaptureStdout();
        const bool goesOn = checkSingleInstance([&](std::uint16_t port) -> PortHold {
            asked = port;
            return std::unexpected(PortRefusal{.error = cause, .inUse = c.inUse});
        });
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed) << c.name;
        EXPECT_EQ(goesOn, c.goesOn) << c.name;
        EXPECT_EQ(asked, 9565) << c.name;
        EXPECT_EQ(recorder.summaries(),
                  (std::vector<testing::EventSummary>{{c.level, c.message, cause.text()}}))
            << c.name;
    }
}

// A client that resets its connection right away.
void connectAndReset(std::uint16_t port) {
    asio::io_context context;
    tcp::socket socket(context);
    socket.connect({asio::ip::make_address_v4("127.0.0.1"), port});
    socket.set_option(asio::socket_base::linger(true, 0));
    socket.close();
}

TEST(SingleInstance, ConnectionsAreClosedWithNothingSent) {
    const auto held = holdLoopbackPort(0);
    ASSERT_TRUE(held) << held.error().error.text();
    for (int attempt = 0; attempt < 3; ++attempt) {
        connectAndReset(*held);
    }

    // One after another: the listener keeps accepting.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const Received received = readUntilClosed(*held);
        ASSERT_TRUE(received.finished) << "the connection was not closed";
        EXPECT_EQ(received.code, asio::error::eof);
        EXPECT_EQ(received.bytes, 0U);
    }
    EXPECT_FALSE(holdLoopbackPort(*held)) << "the port must stay held";
}

}  // namespace
}  // namespace qorvel
