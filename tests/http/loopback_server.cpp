#include "loopback_server.h"

#include <boost/asio.hpp>

#include "platform/http/response_head.h"

namespace qorvel::http::testing {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// A client that connects and never sends, or stops reading without closing, must not keep the server
// from stopping.
constexpr DWORD socketTimeoutMs = 10'000;

// Winsock reads both options as a DWORD of milliseconds passed through a char pointer, so the
// constant's type must stay DWORD.
void limitSocketTime(tcp::socket& socket) {
    for (const int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
        setsockopt(socket.native_handle(), SOL_SOCKET, option,
                   reinterpret_cast<const char*>(&socketTimeoutMs), sizeof socketTimeoutMs);
    }
}

// Gives nothing when the client goes away early, the head can't be parsed or the body is cut
// short; the caller then ends the connection without recording a request or running the handler.
std::optional<ReceivedRequest> readRequest(tcp::socket& socket) {
    asio::streambuf buffer;
    boost::system::error_code error;
    // The count covers the head up to and including the blank line, but the buffer may already
    // hold body bytes that came with it. headSize is therefore the border between the two, not the
    // buffer's size.
    const std::size_t headSize = asio::read_until(socket, buffer, "\r\n\r\n", error);
    if (error) {
        return std::nullopt;
    }
    const std::string received(asio::buffers_begin(buffer.data()), asio::buffers_end(buffer.data()));
    buffer.consume(buffer.size());
    // The header lines of a request read like those of a response: hand them to that parser behind a
    // status line of its liking.
    const std::string requestLine = received.substr(0, received.find("\r\n"));
    // For "POST /v HTTP/1.1\r\nHost: h\r\n\r\n" the request line has 16 characters and the head
    // 29, so 11 are passed on: "Host: h\r\n\r\n". The + 2 and - 2 step over the line break after
    // the request line.
    auto head = parseResponseHead("HTTP/1.1 200\r\n" +
                                  received.substr(requestLine.size() + 2, headSize - requestLine.size() - 2));
    if (!head) {
        return std::nullopt;
    }
    ReceivedRequest request{requestLine, head->headers, received.substr(headSize)};
    // Without a usable Content-Length the body is just what arrived together with the head;
    // nothing more is awaited.
    const auto length = static_cast<std::size_t>(declaredContentLength(request.headers).value_or(0));
    if (request.body.size() < length) {
        // With 10 bytes declared and 4 already here, this reads exactly 6: asio::read returns
        // early only with an error.
        std::string rest(length - request.body.size(), '\0');
        asio::read(socket, asio::buffer(rest), error);
        if (error) {
            return std::nullopt;
        }
        request.body += rest;
    }
    return request;
}

}  // namespace

// Owned jointly by the server and its threads. The order of the first three members matters:
// acceptor is built from io, and port is read from acceptor.
struct LoopbackServer::State {
    explicit State(std::uint16_t wantedPort)
        : acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), wantedPort)) {}

    asio::io_context io;
    tcp::acceptor acceptor;
    std::uint16_t port = acceptor.local_endpoint().port();  // read once: the acceptor is busy in accept later
    Handler handler;
    mutable std::mutex mutex;
    std::condition_variable stopped;
    bool stopping = false;
    std::vector<ReceivedRequest> requests;
    std::vector<std::thread> connections;
};

namespace {

// Lives on the stack of a connection's thread and only refers to the socket and the shared stop
// state, so a handler must not keep it after returning. stopping_ is a reference so that a later
// stop is seen.
class SocketConnection final : public ServerConnection {
public:
    SocketConnection(tcp::socket& socket, ReceivedRequest request, std::mutex& mutex,
                     std::condition_variable& stopped, const bool& stopping)
        : socket_(socket),
          request_(std::move(request)),
          mutex_(mutex),
          stopped_(stopped),
          stopping_(stopping) {}

    const ReceivedRequest& request() const override { return request_; }

    bool send(std::string_view bytes) override {
        boost::system::error_code error;
        // Writes all the bytes or fails. Success means the system took them, not that the client
        // has read them.
        asio::write(socket_, asio::buffer(bytes.data(), bytes.size()), error);
        return !error;
    }

    bool waitForStop(std::chrono::milliseconds duration) override {
        std::unique_lock lock(mutex_);
        // The flag is checked before the first wait, so a stop that came earlier returns at once,
        // and a spurious wake-up doesn't count as one. The mutex is free during the wait, so other
        // connections can go on.
        return stopped_.wait_for(lock, duration, [this] { return stopping_; });
    }

private:
    tcp::socket& socket_;
    ReceivedRequest request_;
    std::mutex& mutex_;
    std::condition_variable& stopped_;
    const bool& stopping_;
};

}  // namespace

LoopbackServer::LoopbackServer(Handler handler, std::uint16_t port) : state_(std::make_shared<State>(port)) {
    // Set before any thread starts and not changed afterwards, which lets the connection threads
    // call it without the lock.
    state_->handler = std::move(handler);
    acceptor_ = std::thread([state = state_] {
        while (true) {
            tcp::socket socket(state->io);
            boost::system::error_code error;
            state->acceptor.accept(socket, error);
            // Taken only after accept returns: holding it during the blocking wait would keep the
            // destructor from setting the flag.
            const std::lock_guard lock(state->mutex);
            // Checked before the error, so the loop ends whether the waking connection succeeded
            // or failed.
            if (state->stopping) {
                return;
            }
            if (error) {
                continue;
            }
            state->connections.emplace_back([state, socket = std::move(socket)]() mutable {
                limitSocketTime(socket);
                auto request = readRequest(socket);
                if (!request) {
                    return;
                }
                {
                    const std::lock_guard requestsLock(state->mutex);
                    // Recorded before the handler can answer, so a test that has its answer also
                    // finds the request in requests(). This is a copy because the original moves
                    // into the connection below.
                    state->requests.push_back(*request);
                }
                SocketConnection connection(socket, std::move(*request), state->mutex, state->stopped,
                                            state->stopping);
                // Runs without the lock; handlers of several connections may run at the same time,
                // so state they share needs its own guard.
                state->handler(connection);
                boost::system::error_code ignored;
                socket.shutdown(tcp::socket::shutdown_both, ignored);
            });
        }
    });
}

LoopbackServer::~LoopbackServer() {
    {
        const std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->stopped.notify_all();
    // Wakes the blocking accept.
    tcp::socket waker(state_->io);
    boost::system::error_code ignored;
    waker.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port()), ignored);
    // Only the accept thread adds connections, so after this join the list is final and can be
    // walked without the lock. Holding the lock there would block handlers that need it to finish.
    acceptor_.join();
    for (auto& connection : state_->connections) {
        connection.join();
    }
}

std::uint16_t LoopbackServer::port() const {
    return state_->port;
}

std::string LoopbackServer::url(std::string_view target) const {
    return "http://127.0.0.1:" + std::to_string(port()) + std::string(target);
}

std::vector<ReceivedRequest> LoopbackServer::requests() const {
    const std::lock_guard lock(state_->mutex);
    return state_->requests;
}

std::string ReceivedRequest::target() const {
    const auto first = requestLine.find(' ');
    // Takes what lies between the first and the last space: in "POST /version HTTP/1.1" these are
    // at 4 and 13, which leaves the 8 characters of "/version".
    return requestLine.substr(first + 1, requestLine.rfind(' ') - first - 1);
}

// The status is the code with its phrase, such as "404 Not Found". The length is counted from the
// body given here, so a test that needs a wrong or missing length writes its bytes itself.
std::string answer(std::string_view status, const Headers& headers, std::string_view body) {
    std::string text = "HTTP/1.1 " + std::string(status) + "\r\n";
    for (const auto& [name, value] : headers) {
        text += name + ": " + value + "\r\n";
    }
    text += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    return text + std::string(body);
}

std::uint16_t closedPort() {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    // The system picks a free port for the bind; the number is read before the acceptor closes on
    // return and gives the port up.
    return acceptor.local_endpoint().port();
}

}  // namespace qorvel::http::testing
