#include "assistant/localhttp/server.h"

// Asio's executor comparisons trip GCC's null-dereference analysis when optimising: a false positive.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wnull-dereference"
#endif

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "log/log.h"

namespace qorvel::localhttp {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

// A server with threads of its own: two cores are the rule on the machines this runs on.
constexpr int ioThreads = 2;
// Routes that wait on another service run here, so that they never hold up the quick ones. They are
// rare (one local companion, bounded by its own time limit), so two threads are enough.
constexpr std::size_t waitingThreads = 2;
// As much as a standard server takes: a page on localhost may carry the cookies of other local sites.
constexpr std::uint32_t headerLimit = 1 << 20;
// Pause after a failed accept (out of descriptors, for instance) instead of spinning on it.
constexpr std::chrono::milliseconds acceptRetryDelay{50};

// The threads of the routes that wait, made on first use: most runs never call such a route, and its
// threads would only idle.
class WaitingPool {
public:
    WaitingPool() = default;
    WaitingPool(const WaitingPool&) = delete;
    WaitingPool& operator=(const WaitingPool&) = delete;
    ~WaitingPool() { stopAndJoin(); }

    template <class Work>
    void post(Work&& work) {
        std::call_once(made_, [this] { pool_.emplace(waitingThreads); });
        asio::post(*pool_, std::forward<Work>(work));
    }

    // Lets a route under way finish. Only once nothing can post any more.
    void stopAndJoin() {
        if (pool_) {
            pool_->stop();
            pool_->join();
        }
    }

private:
    std::once_flag made_;
    std::optional<asio::thread_pool> pool_;
};

// Owns one connection: reads a request, answers it, and reads the next one while the client keeps
// the connection alive.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, const Router& router, WaitingPool& waitingPool)
        : socket_(std::move(socket)), router_(router), waitingPool_(waitingPool) {}

    void start() { readHeader(); }

private:
    void readHeader() {
        parser_.emplace();
        parser_->header_limit(headerLimit);
        parser_->body_limit(boost::none);  // backups come in any size
        bhttp::async_read_header(socket_, buffer_, *parser_,
                                 beast::bind_front_handler(&Session::onHeader, shared_from_this()));
    }

    void onHeader(beast::error_code error, std::size_t /*bytes*/) {
        if (error) {
            return onReadFailed(error);
        }
        if (!beast::iequals(parser_->get()[bhttp::field::expect], "100-continue")) {
            return readBody();
        }
        // Clients that ask first wait for this before they send the body.
        continue_ = {bhttp::status::continue_, parser_->get().version()};
        bhttp::async_write(socket_, continue_, [self = shared_from_this()](beast::error_code e, std::size_t) {
            if (!e) {
                self->readBody();
            }
        });
    }

    void readBody() {
        bhttp::async_read(socket_, buffer_, *parser_,
                          beast::bind_front_handler(&Session::onRequest, shared_from_this()));
    }

    void onRequest(beast::error_code error, std::size_t /*bytes*/) {
        if (error) {
            return onReadFailed(error);
        }
        auto& message = parser_->get();
        version_ = message.version();
        keepAlive_ = message.keep_alive();
        isHead_ = message.method() == bhttp::verb::head;
        dispatch(HttpRequest{std::string(message.method_string()), std::string(message.target()),
                             std::move(message.body())});
    }

    void onReadFailed(beast::error_code error) {
        if (error == bhttp::error::end_of_stream) {
            beast::error_code ignored;
            socket_.shutdown(tcp::socket::shutdown_send, ignored);
            return;
        }
        if (error.category() == bhttp::make_error_code(bhttp::error::partial_message).category() &&
            error != bhttp::error::partial_message) {
            // Bytes that aren't an HTTP request get the standard answer, then the connection ends.
            keepAlive_ = false;
            version_ = 11;
            isHead_ = false;
            HttpResponse badRequest;
            badRequest.status = 400;
            badRequest.body = "400 Bad Request";
            send(std::move(badRequest));
        }
    }

    void dispatch(HttpRequest request) {
        const Route* route = router_.find(request.target);
        if (route == nullptr) {
            return send(notFound());
        }
        if (!route->waitsOnNetwork) {
            return answer(run(*route, request));
        }
        waitingPool_.post([self = shared_from_this(), route, request = std::move(request)] {
            auto response = run(*route, request);
            asio::post(self->socket_.get_executor(), [self, response = std::move(response)]() mutable {
                self->answer(std::move(response));
            });
        });
    }

    // A fault that escapes a route ends the connection without an answer; the service goes on.
    static std::optional<HttpResponse> run(const Route& route, const HttpRequest& request) {
        try {
            return route.handler(request);
        } catch (const std::exception& fault) {
            log::error().str("path", route.path).msgf("[localhttp] 处理请求失败: %s", fault.what());
        } catch (...) {
            log::error().str("path", route.path).msg("[localhttp] 处理请求失败");
        }
        return std::nullopt;
    }

    void answer(std::optional<HttpResponse> response) {
        if (!response) {
            beast::error_code ignored;
            socket_.shutdown(tcp::socket::shutdown_both, ignored);
            return;
        }
        send(std::move(*response));
    }

    void send(HttpResponse response) {
        labelBody(response);
        response_ = {};
        response_.version(version_);
        response_.result(response.status);
        for (const auto& [name, value] : response.headers) {
            response_.insert(name, value);
        }
        response_.body() = std::move(response.body);
        response_.prepare_payload();
        response_.keep_alive(keepAlive_);
        if (isHead_) {
            response_.body().clear();  // the length stays that of the body a GET would get
        }
        bhttp::async_write(socket_, response_,
                           beast::bind_front_handler(&Session::onWritten, shared_from_this()));
    }

    void onWritten(beast::error_code error, std::size_t /*bytes*/) {
        if (error) {
            return;
        }
        if (!keepAlive_) {
            beast::error_code ignored;
            socket_.shutdown(tcp::socket::shutdown_send, ignored);
            return;
        }
        readHeader();
    }

    // One chain of operations at a time per connection, so the socket needs no strand; and with no
    // time limits, no timer either.
    tcp::socket socket_;
    beast::flat_buffer buffer_;
    const Router& router_;
    WaitingPool& waitingPool_;
    std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
    bhttp::response<bhttp::empty_body> continue_;
    bhttp::response<bhttp::string_body> response_;
    unsigned version_ = 11;
    bool keepAlive_ = true;
    bool isHead_ = false;
};

// A fault that escapes a completion handler costs that connection, not the thread.
void runUntilStopped(asio::io_context& io) {
    for (;;) {
        try {
            io.run();
            return;
        } catch (const std::exception& fault) {
            log::error().msgf("[localhttp] 连接处理异常: %s", fault.what());
        }
    }
}

}  // namespace

struct LocalHttpServer::Impl {
    Impl(asio::io_context& loop, Router r) : io(loop), router(std::move(r)) {}

    // Binds the address; serving starts with accept().
    static Result<std::unique_ptr<Impl>> listen(asio::io_context& loop, const ServerAddress& address,
                                                Router router);

    void accept() {
        acceptor.async_accept(io, [this](beast::error_code error, tcp::socket socket) {
            if (error == asio::error::operation_aborted) {
                return;
            }
            if (error) {
                // Made on the first failure: on Windows a loop's first timer costs it a thread.
                if (!retryTimer) {
                    retryTimer.emplace(io);
                }
                retryTimer->expires_after(acceptRetryDelay);
                retryTimer->async_wait([this](beast::error_code e) {
                    if (!e) {
                        accept();
                    }
                });
                return;
            }
            std::make_shared<Session>(std::move(socket), router, waitingPool)->start();
            accept();
        });
    }

    // A server with threads of its own owns its loop; it is declared first so that the connections,
    // owned by pending work, go before the rest.
    std::unique_ptr<asio::io_context> ownLoop;
    asio::io_context& io;
    tcp::acceptor acceptor{io};
    std::optional<asio::steady_timer> retryTimer;
    Router router;
    WaitingPool waitingPool;
    std::vector<std::thread> threads;
};

Result<std::unique_ptr<LocalHttpServer::Impl>> LocalHttpServer::Impl::listen(asio::io_context& loop,
                                                                             const ServerAddress& address,
                                                                             Router router) {
    auto impl = std::make_unique<Impl>(loop, std::move(router));
    beast::error_code error;
    const auto ip = asio::ip::make_address(address.host, error);
    if (error) {
        return fail("监听地址无效", Error(error.message()));
    }
    const tcp::endpoint endpoint(ip, address.port);
    impl->acceptor.open(endpoint.protocol(), error);
#if !defined(_WIN32)
    // Lets a restart bind while old connections linger; on Windows the same option would let another
    // program share the port, so it stays off there.
    if (!error) {
        impl->acceptor.set_option(asio::socket_base::reuse_address(true), error);
    }
#endif
    if (!error) {
        impl->acceptor.bind(endpoint, error);
    }
    if (!error) {
        impl->acceptor.listen(asio::socket_base::max_listen_connections, error);
    }
    if (error) {
        return fail("监听端口失败", Error(error.message()));
    }
    return impl;
}

Result<std::unique_ptr<LocalHttpServer>> LocalHttpServer::start(const ServerAddress& address, Router router) {
    auto loop = std::make_unique<asio::io_context>(ioThreads);
    auto impl = Impl::listen(*loop, address, std::move(router));
    if (!impl) {
        return std::unexpected(impl.error());
    }
    (*impl)->ownLoop = std::move(loop);
    (*impl)->accept();
    for (int i = 0; i < ioThreads; ++i) {
        (*impl)->threads.emplace_back([&io = (*impl)->io] { runUntilStopped(io); });
    }
    return std::unique_ptr<LocalHttpServer>(new LocalHttpServer(std::move(*impl)));
}

Status LocalHttpServer::serveForever(asio::io_context& loop, const ServerAddress& address, Router router) {
    auto impl = Impl::listen(loop, address, std::move(router));
    if (!impl) {
        return std::unexpected(impl.error());
    }
    // The acceptor belongs to the loop's thread from here on, and the server to the process.
    asio::post(loop, [server = impl->release()] { server->accept(); });
    return {};
}

LocalHttpServer::LocalHttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

LocalHttpServer::~LocalHttpServer() {
    impl_->io.stop();
    wait();
    impl_->waitingPool.stopAndJoin();
}

std::uint16_t LocalHttpServer::port() const {
    return impl_->acceptor.local_endpoint().port();
}

void LocalHttpServer::wait() {
    for (std::thread& thread : impl_->threads) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}

}  // namespace qorvel::localhttp
