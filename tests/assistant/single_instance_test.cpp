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
    ASSERT_TRUE(held) << held.error().text();

    const auto second = holdLoopbackPort(*held);
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().text().find("127.0.0.1:" + std::to_string(*held)), std::string::npos)
        << second.error().text();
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
    ASSERT_TRUE(held) << held.error().text();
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
