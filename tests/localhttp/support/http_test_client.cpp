/*
 * Drives a local HTTP server from a test over a real loopback socket, with raw request text going
 * out and parsed or partly raw responses coming back. Each asynchronous operation is started on
 * the connection's stream and then run to completion on the calling thread, so callers see
 * blocking calls with a deadline. Bytes read past the end of one response stay in a shared buffer,
 * where the next parsed receive picks them up. Failures after connecting come back as error
 * values, while a failed connect throws.
 */
#include "localhttp/support/http_test_client.h"

// Asio's executor comparisons trip GCC's null-dereference analysis when optimising: a false positive.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wnull-dereference"
#endif

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <vector>

namespace qorvel::localhttp::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

Error failure(std::string_view what, const beast::error_code& error) {
    return Error(std::string(what) + ": " + error.message());
}

}  // namespace

// Names match without regard to case, and the first match wins, so later duplicates are reachable
// only through `headers`.
std::optional<std::string> TestResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (beast::iequals(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

// Each line in `extraHeaderLines` must bring its own CRLF, because Content-Length is appended
// straight after it. That header is sent even for an empty body: "abc" gives 3, "" gives 0.
std::string rawRequest(std::string_view method, std::string_view target, std::string_view body,
                       std::string_view extraHeaderLines) {
    std::string text;
    text.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    text.append(extraHeaderLines);
    text.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n\r\n");
    text.append(body);
    return text;
}

struct TestConnection::Impl {
    explicit Impl(std::chrono::seconds p) : patience(p) {}

    std::chrono::seconds patience;
    asio::io_context io;
    // Built from `io`, so it must stay declared after it; members are also destroyed in reverse
    // order.
    beast::tcp_stream stream{io};
    beast::flat_buffer buffer;

    // Runs the operation started on `io` to its end or until patience runs out.
    beast::error_code finish(beast::error_code& result) {
        // A finished run leaves the context stopped, and without the restart the next run would
        // return at once with its handler uncalled.
        io.restart();
        io.run();
        return result;
    }
};

TestConnection::TestConnection(std::uint16_t port, std::chrono::seconds patience)
    : impl_(std::make_unique<Impl>(patience)) {
    beast::error_code error;
    // This connect is synchronous on the underlying socket, so `patience` does not bound it.
    impl_->stream.socket().connect({asio::ip::make_address("127.0.0.1"), port}, error);
    if (error) {
        throw std::runtime_error("connect: " + error.message());
    }
}

// Defined here because the unique_ptr needs the complete Impl to delete it.
TestConnection::~TestConnection() = default;

Status TestConnection::send(std::string_view bytes) {
    beast::error_code error;
    impl_->stream.expires_after(impl_->patience);
    asio::async_write(impl_->stream, asio::buffer(bytes.data(), bytes.size()),
                      [&](beast::error_code e, std::size_t) { error = e; });
    if (impl_->finish(error)) {
        return std::unexpected(failure("send", error));
    }
    return {};
}

Result<TestResponse> TestConnection::receive(bool toHead) {
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(boost::none);
    // A reply to HEAD may announce a Content-Length yet carry no body; without the skip the parser
    // would wait for those bytes.
    parser.skip(toHead);
    beast::error_code error;
    impl_->stream.expires_after(impl_->patience);
    bhttp::async_read(impl_->stream, impl_->buffer, parser,
                      [&](beast::error_code e, std::size_t) { error = e; });
    if (impl_->finish(error)) {
        return std::unexpected(failure("receive", error));
    }
    auto message = parser.release();
    TestResponse response;
    response.status = message.result_int();
    for (const auto& field : message) {
        response.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    response.body = std::move(message.body());
    return response;
}

Result<std::string> TestConnection::receiveHead() {
    beast::error_code error;
    std::size_t length = 0;
    std::string received;
    impl_->stream.expires_after(impl_->patience);
    asio::async_read_until(impl_->stream, asio::dynamic_buffer(received), "\r\n\r\n",
                           [&](beast::error_code e, std::size_t n) {
                               error = e;
                               length = n;
                           });
    if (impl_->finish(error)) {
        return std::unexpected(failure("receive", error));
    }
    // Whatever came behind the head belongs to the next response.
    const std::size_t rest = received.size() - length;
    impl_->buffer.commit(
        asio::buffer_copy(impl_->buffer.prepare(rest), asio::buffer(received.data() + length, rest)));
    received.resize(length);
    return received;
}

// Waits up to three seconds, whatever `patience` is. Arriving data or a timeout both give false,
// and a byte that does arrive is consumed.
bool TestConnection::closedByServer() {
    char byte = 0;
    beast::error_code error;
    impl_->stream.expires_after(std::chrono::seconds(3));
    impl_->stream.async_read_some(asio::buffer(&byte, 1),
                                  [&](beast::error_code e, std::size_t) { error = e; });
    impl_->finish(error);
    return error == asio::error::eof || error == asio::error::connection_reset;
}

// Doesn't wait: adds what is already buffered to what the socket holds at this moment, so bytes
// still in transit are not counted.
std::size_t TestConnection::unreadBytes() {
    beast::error_code error;
    return impl_->buffer.size() + impl_->stream.socket().available(error);
}

Result<std::size_t> TestConnection::drainUntilClosed() {
    std::size_t total = impl_->buffer.size();
    impl_->buffer.clear();
    std::vector<char> chunk(64 * 1024);
    // Set once before the loop, so the deadline covers the whole drain and a slow trickle of data
    // can't extend it.
    impl_->stream.expires_after(impl_->patience);
    for (;;) {
        beast::error_code error;
        std::size_t got = 0;
        impl_->stream.async_read_some(asio::buffer(chunk), [&](beast::error_code e, std::size_t n) {
            error = e;
            got = n;
        });
        impl_->finish(error);
        total += got;
        // A reset counts as closing too, and the total then covers only the bytes that were read
        // before it.
        if (error == asio::error::eof || error == asio::error::connection_reset) {
            return total;
        }
        if (error) {
            return std::unexpected(failure("drain", error));
        }
    }
}

Result<TestResponse> httpRequest(std::uint16_t port, std::string_view method, std::string_view target,
                                 std::string_view body) {
    TestConnection connection(port);
    return connection.exchange(rawRequest(method, target, body));
}

}  // namespace qorvel::localhttp::testing
