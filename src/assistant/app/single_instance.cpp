#include "assistant/app/single_instance.h"

// Asio's executor comparisons trip GCC's null-dereference analysis when optimising: a false positive.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wnull-dereference"
#endif

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "assistant/app/constants.h"
#include "assistant/app/tasks.h"
#include "log/log.h"

namespace qorvel {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr const char* alreadyRunning = "程序已经在运行中，禁止重复启动";
constexpr const char* guardUnavailable = "无法占用单实例端口，不再检查重复启动，程序继续运行";

#ifdef _WIN32
// Without it another process could bind the same port with SO_REUSEADDR and take the guard over.
using ExclusivePort = asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
#endif

Error socketError(std::string context, const boost::system::error_code& code) {
    return Error(std::move(context), Error(code.message()));
}

// A connection the client gave up on before it was accepted is no reason to let the port go.
bool isClientSideFailure(const boost::system::error_code& code) {
#ifdef _WIN32
    // Wine completes the accept of a connection reset in the backlog with this code where Windows
    // gives ERROR_NETNAME_DELETED, which Asio reports as connection_reset.
    if (code == boost::system::error_code(ERROR_UNEXP_NET_ERR, asio::error::get_system_category())) {
        return true;
    }
#endif
    return code == asio::error::connection_aborted || code == asio::error::connection_reset ||
           code == asio::error::interrupted;
}

// Accepts one connection after the other on the shared loop and closes each at once, nothing read or
// written. A failed accept closes the listener and ends the chain, except when the client gave up.
void acceptAndClose(const std::shared_ptr<tcp::acceptor>& acceptor) {
    acceptor->async_accept([acceptor](const boost::system::error_code& code, tcp::socket /*connection*/) {
        if (code && !isClientSideFailure(code)) {
            boost::system::error_code ignored;
            acceptor->close(ignored);
            return;
        }
        acceptAndClose(acceptor);
    });
}

std::unexpected<PortRefusal> refusal(const tcp::endpoint& endpoint, const boost::system::error_code& code) {
    const Error error(
        "监听端口失败",
        socketError(endpoint.address().to_string() + ":" + std::to_string(endpoint.port()), code));
    return std::unexpected(PortRefusal{.error = error, .inUse = code == asio::error::address_in_use});
}

std::expected<void, PortRefusal> listenExclusively(tcp::acceptor& acceptor, const tcp::endpoint& endpoint) {
    boost::system::error_code code;
    acceptor.open(endpoint.protocol(), code);
#ifdef _WIN32
    if (!code) {
        acceptor.set_option(ExclusivePort(true), code);
    }
#else
    // Lets a new process take the port while connections of an ended one linger in TIME_WAIT; a port
    // that another socket listens on still can't be taken.
    if (!code) {
        acceptor.set_option(tcp::acceptor::reuse_address(true), code);
    }
#endif
    if (!code) {
        acceptor.bind(endpoint, code);
    }
    if (!code) {
        acceptor.listen(asio::socket_base::max_listen_connections, code);
    }
    if (code) {
        return refusal(endpoint, code);
    }
    return {};
}

}  // namespace

PortHold holdLoopbackPort(std::uint16_t port) {
    auto loop = sharedLoop();
    if (!loop) {
        return std::unexpected(PortRefusal{.error = loop.error()});
    }
    auto acceptor = std::make_shared<tcp::acceptor>(**loop);
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    if (auto listening = listenExclusively(*acceptor, endpoint); !listening) {
        return std::unexpected(listening.error());
    }
    boost::system::error_code code;
    const std::uint16_t held = acceptor->local_endpoint(code).port();
    // The acceptor belongs to the loop's thread from here on.
    asio::post(**loop, [acceptor] { acceptAndClose(acceptor); });
    return held;
}

bool checkSingleInstance(const std::function<PortHold(std::uint16_t)>& hold) {
    const PortHold held = hold(constants::singleInstancePort);
    if (held) {
        std::this_thread::sleep_for(constants::pauseAfterTakingPort);
        return true;
    }
    if (held.error().inUse) {
        log::warn().err(held.error().error).msg(alreadyRunning);
        std::puts(alreadyRunning);
        std::fflush(stdout);
        return false;
    }
    log::error().err(held.error().error).msg(guardUnavailable);
    return true;
}

}  // namespace qorvel
