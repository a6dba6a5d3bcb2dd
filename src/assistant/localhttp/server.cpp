#include "assistant/localhttp/server.h"

// Asio's executor comparisons trip GCC's null-dereference analysis when optimising: a false positive.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wnull-dereference"
#endif

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

#include "assistant/localhttp/received_body.h"
#include "log/log.h"
#include "loop/event_loop.h"

namespace qorvel::localhttp {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using Clock = loop::Clock;

// Routes that wait on another service run on threads of their own, so that they never hold up the
// quick ones. They are rare (one local companion, bounded by its own time limit), so two threads are
// enough.
constexpr std::size_t waitingThreads = 2;
// The backups' file work: two cores are the rule on the machines this runs on, and while one thread
// takes a large backup the other serves the small ones.
constexpr std::size_t fileThreads = 2;
// As much as a standard server takes: a page on localhost may carry the cookies of other local sites.
constexpr std::uint32_t headerLimit = 1 << 20;
// What one read takes while a connection waits for the next request, and while a large body comes.
constexpr std::size_t firstReadSize = 4096;
constexpr std::size_t bodyReadSize = std::size_t{64} * 1024;
// Pause after a failed accept (out of descriptors, for instance) instead of spinning on it.
constexpr std::chrono::milliseconds acceptRetryDelay{50};
// How often the connections' time limits are checked while any is open: a connection past its limit
// is cut off at most this much later. One check for all of them costs no timer per connection.
constexpr std::chrono::seconds sweepPeriod{1};

// The threads of one kind of route, made on first use: most runs never call such a route, and its
// threads would only idle.
class LazyPool {
public:
    explicit LazyPool(std::size_t threads) : threads_(threads) {}
    LazyPool(const LazyPool&) = delete;
    LazyPool& operator=(const LazyPool&) = delete;
    ~LazyPool() { stopAndJoin(); }

    template <class Work>
    void post(Work&& work) {
        std::call_once(made_, [this] { pool_.emplace(threads_); });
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
    std::size_t threads_;
    std::once_flag made_;
    std::optional<asio::thread_pool> pool_;
};

class Session;

// The open connections, on the loop's thread. At the limit a new connection takes the place of the one
// that has waited longest for a request, as a busy server drops idle kept-alive connections; while
// every one is busy, the one accepted waits for room and the rest wait in the system's backlog.
class Connections {
public:
    // A connection is counted from its start until this goes.
    class Membership {
    public:
        Membership(Connections& connections, Session& session)
            : connections_(connections),
              place_(connections.open_.insert(connections.open_.end(), &session)) {}
        Membership(const Membership&) = delete;
        Membership& operator=(const Membership&) = delete;
        ~Membership() { connections_.remove(place_); }

    private:
        Connections& connections_;
        std::list<Session*>::iterator place_;
    };

    explicit Connections(std::size_t limit) : limit_(limit) {}

    [[nodiscard]] bool empty() const { return open_.empty(); }
    // Turns given to connections as they start to wait for a request: the lowest waited longest.
    [[nodiscard]] std::uint64_t nextIdleTurn() { return idleTurns_++; }
    // Closes the connection idle longest when at the limit. False when every one is busy: then `resume`
    // runs once one ends or idles.
    [[nodiscard]] bool makeRoom();
    // A connection began to wait for a request: it can give way to a new one.
    void idled() { resumeIfRoom(); }
    void closeOverdue(Clock::time_point now);
    // `resume` goes on with the connection that waits for room; none once serving stops.
    void onRoom(std::function<void()> resume) { resume_ = std::move(resume); }

private:
    [[nodiscard]] bool full() const { return open_.size() >= limit_; }
    [[nodiscard]] bool hasRoom() const;
    [[nodiscard]] Session* idleLongest() const;
    void remove(std::list<Session*>::iterator place) {
        open_.erase(place);
        resumeIfRoom();
    }
    void resumeIfRoom();

    std::size_t limit_;
    std::list<Session*> open_;
    std::uint64_t idleTurns_ = 0;
    bool waitingForRoom_ = false;
    std::function<void()> resume_;
};

// What every connection of a server uses; the connections share it, so none outlives it.
struct Service : std::enable_shared_from_this<Service> {
    Service(asio::io_context& loop, Router r, const ServerLimits& l)
        : io(loop), router(std::move(r)), limits(l), connections(l.maxConnections) {}

    LazyPool& poolFor(Runs runs) { return runs == Runs::withFiles ? files : waiting; }

    // Checks the time limits every sweepPeriod while any connection is open.
    void sweepWhileOpen() {
        if (sweepPlanned_) {
            return;
        }
        sweepPlanned_ = true;
        loop::callAt(io, Clock::now() + sweepPeriod, [weak = weak_from_this()] {
            if (const auto self = weak.lock()) {
                self->sweep();
            }
        });
    }

    asio::io_context& io;
    Router router;
    ServerLimits limits;
    Connections connections;
    LazyPool files{fileThreads};
    LazyPool waiting{waitingThreads};

private:
    void sweep() {
        sweepPlanned_ = false;
        connections.closeOverdue(Clock::now());
        if (!connections.empty()) {
            sweepWhileOpen();
        }
    }

    bool sweepPlanned_ = false;
};

// A request as it arrived. A body in parts is joined on the thread that runs its route, so a large one
// costs the loop no copy.
struct ArrivedRequest {
    std::string method;
    std::string target;
    BodyParts body;

    HttpRequest joined() && {
        return {.method = std::move(method), .target = std::move(target), .body = std::move(body).joined()};
    }
};

// Owns one connection: reads a request, answers it, and reads the next one while the client keeps
// the connection alive. One chain of operations at a time, all on the loop's thread, so the stream
// needs no strand.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, std::shared_ptr<Service> service)
        : socket_(std::move(socket)), service_(std::move(service)) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void start() {
        membership_.emplace(service_->connections, *this);
        service_->sweepWhileOpen();
        awaitRequest();
    }

    // Set while the connection waits for a request of which nothing has come yet.
    [[nodiscard]] std::optional<std::uint64_t> idleTurn() const { return idleTurn_; }
    [[nodiscard]] bool overdue(Clock::time_point now) const { return now >= deadline_; }
    // The operation under way ends as cancelled, and with it the session.
    void close() {
        membership_.reset();
        beast::error_code ignored;
        socket_.close(ignored);
    }

private:
    static constexpr Clock::time_point noDeadline = Clock::time_point::max();

    [[nodiscard]] const ServerLimits& limits() const { return service_->limits; }
    void expireAfter(std::chrono::milliseconds limit) { deadline_ = Clock::now() + limit; }

    // A connection may idle between requests for as long as it may stall; the head's own time starts
    // with its first byte.
    void awaitRequest() {
        if (buffer_.size() > 0) {
            return readHeader();
        }
        if (buffer_.capacity() > firstReadSize) {
            buffer_.shrink_to_fit();  // an idle connection keeps no room a large body needed
        }
        expireAfter(limits().stallTime);
        socket_.async_read_some(buffer_.prepare(firstReadSize),
                                [self = shared_from_this()](beast::error_code error, std::size_t bytes) {
                                    self->idleTurn_.reset();
                                    self->buffer_.commit(bytes);
                                    if (error == asio::error::eof && bytes == 0) {
                                        return self->onReadFailed(bhttp::error::end_of_stream);
                                    }
                                    if (error) {
                                        return self->onReadFailed(error);
                                    }
                                    self->readHeader();
                                });
        idleTurn_ = service_->connections.nextIdleTurn();
        service_->connections.idled();
    }

    void readHeader() {
        parser_.emplace();
        parser_->header_limit(headerLimit);
        parser_->body_limit(boost::none);  // backups come in any size
        expireAfter(limits().headTime);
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
        expireAfter(limits().stallTime);
        bhttp::async_write(socket_, continue_, [self = shared_from_this()](beast::error_code e, std::size_t) {
            if (!e) {
                self->readBody();
            }
        });
    }

    // Read by read, so that only a client that stops sending runs out of time, however long its body.
    void readBody() {
        if (parser_->is_done()) {
            return onRequest();
        }
        // Reads take as much as the buffer has room for: a large body comes in larger reads.
        if (parser_->content_length_remaining().value_or(bodyReadSize) >= bodyReadSize) {
            buffer_.reserve(bodyReadSize);
        }
        expireAfter(limits().stallTime);
        bhttp::async_read_some(socket_, buffer_, *parser_,
                               [self = shared_from_this()](beast::error_code error, std::size_t) {
                                   if (error) {
                                       return self->onReadFailed(error);
                                   }
                                   self->readBody();
                               });
    }

    void onRequest() {
        auto& message = parser_->get();
        version_ = message.version();
        keepAlive_ = message.keep_alive();
        isHead_ = message.method() == bhttp::verb::head;
        deadline_ = noDeadline;  // a route takes the time it takes
        dispatch({.method = std::string(message.method_string()),
                  .target = std::string(message.target()),
                  .body = std::move(message.body())});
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
        // Anything else, a time-out included, ends the connection here.
    }

    void dispatch(ArrivedRequest arrived) {
        const Route* route = service_->router.find(arrived.target);
        if (route == nullptr) {
            return send(notFound());
        }
        if (route->runs == Runs::onLoop) {
            return answer(guarded(*route, [&] { return route->handler(std::move(arrived).joined()); }));
        }
        // A body in one part is joined at no cost.
        if (route->atOnce && arrived.body.whole()) {
            HttpRequest request = std::move(arrived).joined();
            if (answeredAtOnce(*route, request)) {
                return;
            }
            return runApart(*route, [request = std::move(request)]() mutable { return std::move(request); });
        }
        runApart(*route, [arrived = std::move(arrived)]() mutable { return std::move(arrived).joined(); });
    }

    // `takeRequest` runs on the route's thread and gives the request.
    template <class TakeRequest>
    void runApart(const Route& route, TakeRequest takeRequest) {
        service_->poolFor(route.runs)
            .post([self = shared_from_this(), &route, takeRequest = std::move(takeRequest)]() mutable {
                auto response = guarded(route, [&] { return route.handler(takeRequest()); });
                // The connection goes on, and ends, on the loop's thread only.
                const auto loop = self->socket_.get_executor();
                asio::post(loop, [self = std::move(self), response = std::move(response)]() mutable {
                    self->answer(std::move(response));
                });
            });
    }

    // False leaves the request, untouched, to the route's threads.
    bool answeredAtOnce(const Route& route, const HttpRequest& request) {
        auto response = guarded(route, [&] { return route.atOnce(request); });
        if (response && !*response) {
            return false;
        }
        answer(response ? std::move(*response) : std::nullopt);  // nothing: a fault
        return true;
    }

    // A fault that escapes a route ends the connection without an answer (nothing); the service goes on.
    template <class Work>
    static std::optional<std::invoke_result_t<Work&>> guarded(const Route& route, Work work) {
        try {
            return work();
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
        serializer_.reset();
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
        serializer_.emplace(response_);
        writeSome();
    }

    // Write by write, so that only a client that stops taking its answer runs out of time.
    void writeSome() {
        expireAfter(limits().stallTime);
        bhttp::async_write_some(socket_, *serializer_,
                                [self = shared_from_this()](beast::error_code error, std::size_t) {
                                    if (error) {
                                        return;
                                    }
                                    if (!self->serializer_->is_done()) {
                                        return self->writeSome();
                                    }
                                    self->onWritten();
                                });
    }

    void onWritten() {
        serializer_.reset();
        response_ = {};  // a large answer is not kept while the connection idles
        if (!keepAlive_) {
            beast::error_code ignored;
            socket_.shutdown(tcp::socket::shutdown_send, ignored);
            return;
        }
        awaitRequest();
    }

    tcp::socket socket_;
    beast::flat_buffer buffer_;
    std::shared_ptr<Service> service_;
    std::optional<Connections::Membership> membership_;  // after service_, so it goes first
    Clock::time_point deadline_ = noDeadline;
    std::optional<std::uint64_t> idleTurn_;
    std::optional<bhttp::request_parser<ReceivedBody>> parser_;
    bhttp::response<bhttp::empty_body> continue_;
    bhttp::response<bhttp::string_body> response_;
    std::optional<bhttp::response_serializer<bhttp::string_body>> serializer_;
    unsigned version_ = 11;
    bool keepAlive_ = true;
    bool isHead_ = false;
};

bool Connections::makeRoom() {
    if (!full()) {
        return true;
    }
    Session* idle = idleLongest();
    if (idle == nullptr) {
        waitingForRoom_ = true;
        return false;
    }
    idle->close();
    return true;
}

void Connections::closeOverdue(Clock::time_point now) {
    for (auto next = open_.begin(); next != open_.end();) {
        Session& session = **next++;  // closing takes it out of the list
        if (session.overdue(now)) {
            session.close();
        }
    }
}

bool Connections::hasRoom() const {
    return !full() || idleLongest() != nullptr;
}

Session* Connections::idleLongest() const {
    Session* longest = nullptr;
    for (Session* session : open_) {
        const auto turn = session->idleTurn();
        if (turn && (longest == nullptr || *turn < *longest->idleTurn())) {
            longest = session;
        }
    }
    return longest;
}

void Connections::resumeIfRoom() {
    if (waitingForRoom_ && resume_ && hasRoom()) {
        waitingForRoom_ = false;
        resume_();
    }
}

}  // namespace

struct LocalHttpServer::Impl {
    Impl(asio::io_context& loop, Router router, const ServerLimits& limits)
        : io(loop), service(std::make_shared<Service>(loop, std::move(router), limits)) {
        service->connections.onRoom([this] { admitAccepted(); });
    }

    // Binds the address; serving starts with accept().
    static Result<std::unique_ptr<Impl>> listen(asio::io_context& loop, const ServerAddress& address,
                                                Router router, const ServerLimits& limits);

    // One connection at a time is accepted and waits for room; the rest wait in the system's backlog.
    void accept() {
        acceptor.async_accept(io, [this](beast::error_code error, tcp::socket socket) {
            if (error == asio::error::operation_aborted) {
                return;
            }
            if (error) {
                loop::callAt(io, Clock::now() + acceptRetryDelay, [this] { accept(); });
                return;
            }
            accepted.emplace(std::move(socket));
            admitAccepted();
        });
    }

    // Serves the accepted connection once there is room for it, then accepts the next one.
    void admitAccepted() {
        if (!service->connections.makeRoom()) {
            return;
        }
        std::make_shared<Session>(std::move(accepted.value()), service)->start();
        accepted.reset();
        accept();
    }

    // A server with a loop of its own owns it; it is declared first, so it goes last, after the
    // acceptor that uses it.
    std::unique_ptr<asio::io_context> ownLoop;
    asio::io_context& io;
    tcp::acceptor acceptor{io};
    std::optional<tcp::socket> accepted;
    std::shared_ptr<Service> service;
    std::thread thread;
};

Result<std::unique_ptr<LocalHttpServer::Impl>> LocalHttpServer::Impl::listen(asio::io_context& loop,
                                                                             const ServerAddress& address,
                                                                             Router router,
                                                                             const ServerLimits& limits) {
    auto impl = std::make_unique<Impl>(loop, std::move(router), limits);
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

Result<std::unique_ptr<LocalHttpServer>> LocalHttpServer::start(const ServerAddress& address, Router router,
                                                                const ServerLimits& limits) {
    auto loop = std::make_unique<asio::io_context>(1);
    auto impl = Impl::listen(*loop, address, std::move(router), limits);
    if (!impl) {
        return std::unexpected(impl.error());
    }
    (*impl)->ownLoop = std::move(loop);
    (*impl)->accept();
    (*impl)->thread = std::thread([&io = (*impl)->io] { loop::runLoop(io, "[localhttp] 连接处理异常"); });
    return std::unique_ptr<LocalHttpServer>(new LocalHttpServer(std::move(*impl)));
}

Result<std::uint16_t> LocalHttpServer::serveForever(asio::io_context& loop, const ServerAddress& address,
                                                    Router router, const ServerLimits& limits) {
    auto impl = Impl::listen(loop, address, std::move(router), limits);
    if (!impl) {
        return std::unexpected(impl.error());
    }
    const std::uint16_t port = (*impl)->acceptor.local_endpoint().port();
    // The acceptor belongs to the loop's thread from here on, and the server to the process.
    asio::post(loop, [server = impl->release()] { server->accept(); });
    return port;
}

LocalHttpServer::LocalHttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

LocalHttpServer::~LocalHttpServer() {
    impl_->io.stop();
    wait();
    // The connections that the loop still holds go with it, last; none may call back into the acceptor.
    impl_->service->connections.onRoom(nullptr);
    impl_->service->files.stopAndJoin();
    impl_->service->waiting.stopAndJoin();
}

std::uint16_t LocalHttpServer::port() const {
    return impl_->acceptor.local_endpoint().port();
}

void LocalHttpServer::wait() {
    if (impl_->thread.joinable()) {
        impl_->thread.join();
    }
}

}  // namespace qorvel::localhttp
