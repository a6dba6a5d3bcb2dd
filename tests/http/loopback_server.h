#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/http/http_client.h"

namespace qorvel::http::testing {

struct ReceivedRequest {
    std::string requestLine;  // e.g. "POST /version HTTP/1.1"
    Headers headers;          // as they arrived, in order
    std::string body;

    [[nodiscard]] std::string target() const;
};

// One accepted connection whose request has been read; the handler answers through it.
class ServerConnection {
public:
    virtual ~ServerConnection() = default;
    [[nodiscard]] virtual const ReceivedRequest& request() const = 0;
    // False once the client has gone.
    virtual bool send(std::string_view bytes) = 0;
    // Waits until the server stops or `duration` has passed; true when the server stopped.
    virtual bool waitForStop(std::chrono::milliseconds duration) = 0;
};

// An HTTP/1.1 server on an ephemeral port of 127.0.0.1 for the client's tests. Each connection is
// served on a thread of its own by the handler, which writes whatever raw bytes the test wants and may
// stall until the server stops; the connection is closed when the handler returns.
class LoopbackServer {
public:
    using Handler = std::function<void(ServerConnection&)>;

    // Port 0 takes a free port; a program built with a fixed address needs that one.
    explicit LoopbackServer(Handler handler, std::uint16_t fixedPort = 0);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    [[nodiscard]] std::uint16_t port() const;
    [[nodiscard]] std::string url(std::string_view target) const;
    [[nodiscard]] std::vector<ReceivedRequest> requests() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread acceptor_;
};

// A complete answer with a Content-Length for the body and "Connection: close".
[[nodiscard]] std::string answer(std::string_view status, const Headers& headers = {},
                                 std::string_view body = {});

// A port on 127.0.0.1 where nothing listens.
[[nodiscard]] std::uint16_t closedPort();

}  // namespace qorvel::http::testing
