#include "assistant/app/single_instance.h"

// Asio's executor comparisons trip GCC's null-dereference analysis when optimising: a false positive.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wnull-dereference"
#endif

#include <boost/asio/ip/tcp.hpp>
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

#ifdef _WIN32
// Without it another process could bind the same port with SO_REUSEADDR and take the guard over.
using ExclusivePort = asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
#endif

Error socketError(std::string context, const boost::system::error_code& code) {
    return Error(std::move(context), Error(code.message()));
}

// A connection the client gave up on before it was accepted is no reason to let the port go.
bool isClientSideFailure(const boost::system::error_code& code) {
    return code == asio::error::connection_aborted || code == asio::error::connection_reset ||
           code == asio::error::interrupted;
}

struct Listener {
    asio::io_context context;
    tcp::acceptor acceptor{context};
};

void acceptAndClose(Listener& listener) {
    for (;;) {
        tcp::socket connection(listener.context);
        boost::system::error_code code;
        listener.acceptor.accept(connection, code);
        if (code && !isClientSideFailure(code)) {
            listener.acceptor.close(code);
            return;
        }
        // The connection closes here, nothing read or written.
    }
}

Status listenExclusively(tcp::acceptor& acceptor, const tcp::endpoint& endpoint) {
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
        return fail(
            "监听端口失败",
            socketError(endpoint.address().to_string() + ":" + std::to_string(endpoint.port()), code));
    }
    return {};
}

}  // namespace

Result<std::uint16_t> holdLoopbackPort(std::uint16_t port) {
    auto listener = std::make_shared<Listener>();
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    if (auto listening = listenExclusively(listener->acceptor, endpoint); !listening) {
        return std::unexpected(listening.error());
    }
    boost::system::error_code code;
    const std::uint16_t held = listener->acceptor.local_endpoint(code).port();
    if (auto started = startTask([listener] { acceptAndClose(*listener); }); !started) {
        return std::unexpected(started.error());
    }
    return held;
}

bool checkSingleInstance() {
    if (auto held = holdLoopbackPort(constants::singleInstancePort); !held) {
        log::warn().err(held.error()).msg(alreadyRunning);
        std::puts(alreadyRunning);
        std::fflush(stdout);
        return false;
    }
    std::this_thread::sleep_for(constants::pauseAfterTakingPort);
    return true;
}

}  // namespace qorvel
