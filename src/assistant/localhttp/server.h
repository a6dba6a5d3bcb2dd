#pragma once

// The local HTTP service: plain HTTP/1.1 with keep-alive on a loopback address, every connection on
// one event loop; routes that wait or work long run on threads apart, so a slow or idle connection
// never holds up another.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "assistant/localhttp/router.h"
#include "common/error.h"

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace qorvel {

// Serves the five routes on 127.0.0.1:9566 for the life of the process. Returns at once, without a
// word, when the port can't be bound; the assistant then runs on without the service. Windows only.
void StartLocalHTTPServer();

}  // namespace qorvel

namespace qorvel::localhttp {

struct ServerAddress {
    std::string host = "127.0.0.1";
    std::uint16_t port = 9566;  // 0: any free port
};

// What any web page may send to the port must not take the machine's memory or the service's
// connections: a body takes memory only as its bytes arrive, and a client that stalls is cut off.
struct ServerLimits {
    // A request head must be whole this long after its first byte.
    std::chrono::milliseconds headTime{std::chrono::seconds(60)};
    // A connection that sends nothing this long (an idle kept-alive one too), or whose answer makes no
    // headway this long, is closed.
    std::chrono::milliseconds stallTime{std::chrono::seconds(60)};
    // At the limit a new connection takes the place of the one that has waited longest for a request;
    // while every one is in the middle of a request or an answer, more wait in the system's backlog.
    std::size_t maxConnections = 256;
};

class LocalHttpServer {
public:
    // Binds the address and serves on a loop of its own, as serveForever serves on the assistant's;
    // fails when the address can't be bound.
    [[nodiscard]] static Result<std::unique_ptr<LocalHttpServer>> start(const ServerAddress& address,
                                                                        Router router,
                                                                        const ServerLimits& limits = {});
    // Binds the address and serves on `loop`, run by someone else with loop::runLoop (the time limits
    // are checked there), for the rest of the process: a resident program keeps no threads that would
    // only wait. Routes that don't run on the loop run on threads of their own, made on first use. Gives
    // the port it serves on.
    [[nodiscard]] static Result<std::uint16_t> serveForever(boost::asio::io_context& loop,
                                                            const ServerAddress& address, Router router,
                                                            const ServerLimits& limits = {});
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;
    // Stops serving and cuts the open connections; a request under way in a slow route is let finish.
    ~LocalHttpServer();

    [[nodiscard]] std::uint16_t port() const;
    // Blocks for as long as the server runs.
    void wait();

private:
    struct Impl;
    explicit LocalHttpServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace qorvel::localhttp
