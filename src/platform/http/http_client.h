#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "platform/http/url.h"

namespace qorvel::http {

struct Header {
    std::string name;
    std::string value;

    friend bool operator==(const Header&, const Header&) = default;
};

// Headers in the order they are sent or were received.
using Headers = std::vector<Header>;

// The value of the first header with this name, compared without regard to ASCII case.
[[nodiscard]] std::optional<std::string_view> findHeader(const Headers& headers, std::string_view name);

// How redirect answers (301, 302, 303, 307, 308 with a Location) are treated. 301, 302 and 303 turn any
// method but GET and HEAD into a GET without a body; 307 and 308 repeat the method and the body. A
// caller's Host header is rewritten to the new address; Authorization and Cookie headers are dropped
// when the host changes.
struct RedirectPolicy {
    bool follow = true;     // false: a redirect answer is returned as the response
    int maxRedirects = 10;  // a further redirect after this many in a row fails the request
    // A release or manifest fetched over HTTPS must not be handed to a plain-text address on the way.
    bool refuseHttpsToHttp = true;
    // A caller's own rule for where a redirect may lead; its error fails the request before the new
    // address is contacted.
    std::function<Status(const Url& target)> checkTarget{};
};

struct Request {
    std::string method = "GET";
    std::string url{};  // http:// or https://, without user information
    // Sent as given and in this order. Host, User-Agent, Content-Length and Connection replace what
    // WinHTTP would send; a Content-Length must match the body. Without a User-Agent none is sent;
    // without a Host the address's is sent; without a Content-Length, WinHTTP sends one for a body (and
    // for POST) itself. Windows' WinHTTP may add "Connection: Keep-Alive" when none is given (Wine doesn't).
    Headers headers{};
    std::string body{};
    // One limit for the whole exchange: connecting, sending, every redirect and reading the body. Without
    // one, the platform's idle limits still apply (WinHTTP: 60 s to connect, 30 s of silence).
    std::optional<std::chrono::milliseconds> timeLimit{};
    RedirectPolicy redirects{};
    // Another thread may request a stop at any time: the exchange ends at once with ErrorCode::cancelled.
    std::stop_token cancellation{};
};

// The head of the final response, after redirects.
struct ResponseHead {
    int status = 0;
    std::string statusLine{};  // code and reason phrase as the server sent them, e.g. "404 Not Found"
    Headers headers{};
    std::optional<std::uint64_t> contentLength{};  // none when the server declared no length (chunked)
    std::string url{};                             // the address that gave this response
};

// Receives the body part by part; an error stops the reading and is returned as it is.
using BodySink = std::function<Status(std::string_view chunk)>;

// The final response of an exchange: its head is there at once, its body is read on demand, bound by
// the request's time limit and cancellation. Failures of the transport carry ErrorCode::timeout,
// ErrorCode::cancelled or, before an answer, ErrorCode::connectionRefused and ErrorCode::certificate;
// everything else (name resolution, reset, bad address, too many redirects) is ErrorCode::other with
// the system's message as cause.
class Response {
public:
    // The most that streamTo() hands over at once; a part is what has arrived, often less.
    static constexpr std::size_t chunkSize = std::size_t{64} * 1024;

    Response(ResponseHead head, std::string_view method);
    virtual ~Response() = default;
    Response(const Response&) = delete;
    Response& operator=(const Response&) = delete;

    [[nodiscard]] const ResponseHead& head() const { return head_; }
    [[nodiscard]] int status() const { return head_.status; }

    // Reads the next part of the body into `buffer` (not empty): the number of bytes, 0 once the body
    // has ended. A body that ends short of its declared length is an error.
    Result<std::size_t> read(std::span<char> buffer);
    Result<std::string> readAll();
    Status streamTo(const BodySink& sink);

protected:
    virtual Result<std::size_t> readSome(std::span<char> buffer) = 0;

private:
    ResponseHead head_;
    bool bodyExpected_;
    std::uint64_t received_ = 0;
};

class HttpClient {
public:
    virtual ~HttpClient() = default;

    // Sends the request, follows redirects as its policy says and gives the final response once its head
    // has arrived, whatever its status. The response may outlive the client.
    virtual Result<std::unique_ptr<Response>> send(const Request& request) = 0;
};

#if defined(_WIN32)
// A WinHTTP client that connects directly (no proxy, neither configured nor the system's), checks
// certificates against the system's roots and applies no content decoding. Safe to use from several
// threads at once.
Result<std::unique_ptr<HttpClient>> makePlatformHttpClient();
#endif

}  // namespace qorvel::http
