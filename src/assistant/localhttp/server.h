#pragma once

// The local HTTP service: plain HTTP/1.1 with keep-alive on a loopback address, requests served side
// by side on a small pool of threads, so a slow or idle connection never holds up another.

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

class LocalHttpServer {
public:
    // Binds the address and starts serving on threads of its own; fails when the address can't be bound.
    [[nodiscard]] static Result<std::unique_ptr<LocalHttpServer>> start(const ServerAddress& address,
                                                                        Router router);
    // Binds the address and serves on `loop`, run by someone else, for the rest of the process: a
    // resident program keeps no threads that would only wait. Routes that wait on another service still
    // run on threads of their own, made on first use.
    [[nodiscard]] static Status serveForever(boost::asio::io_context& loop, const ServerAddress& address,
                                             Router router);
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
