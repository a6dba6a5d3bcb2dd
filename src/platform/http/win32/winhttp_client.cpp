#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <set>

#include "common/strings.h"
#include "platform/http/http_client.h"
#include "platform/http/prepared_request.h"
#include "platform/http/response_head.h"
#include "platform/http/win32/body_pipe.h"
#include "platform/http/win32/internet_handle.h"
#include "platform/http/win32/winhttp_error.h"
#include "platform/http/win32/winhttp_library.h"
#include "platform/win32/wide.h"

// WinHTTP runs asynchronously here: every step is started and then waited for with the request's deadline
// and cancellation, so that neither a silent server nor a stop request can hold the caller. Giving a step
// up closes the request handle through the one close path of body_pipe.h, which never waits.

namespace qorvel::http {
namespace {

using Clock = std::chrono::steady_clock;

// How long a read waits for a full part before it takes what has arrived: on a fast link parts are
// large, on a slow one the caller still sees every byte soon.
constexpr std::chrono::milliseconds gatherTime{50};

// How often a wait looks at the cancellation. A std::stop_callback would wake it at once, but with the
// MinGW C++ library used here its destructor can wait forever when the stop request runs the callback
// at that moment (a wake-up lost in the library's semaphore), and the wait's destructor runs with the
// request's lock held, which the status callback needs.
constexpr std::chrono::milliseconds cancellationPoll{20};

// A session of one request and its redirects, shared with the response, which may outlive the client.
struct Session {
    WinHttpUse use;
    InternetHandle handle;  // after the use, so that it is closed first
};

struct Limits {
    std::optional<std::chrono::milliseconds> timeLimit;
    std::optional<Clock::time_point> deadline;
    std::stop_token cancellation;

    [[nodiscard]] std::optional<Error> reached() const {
        if (cancellation.stop_requested()) {
            return Error("请求已取消", ErrorCode::cancelled);
        }
        if (deadline && Clock::now() >= *deadline) {
            return Error("请求超时 (限时 " + std::to_string(timeLimit->count()) + " 毫秒)",
                         ErrorCode::timeout);
        }
        return std::nullopt;
    }
};

// One request handle from opening to the end of its body.
class Exchange {
public:
    Exchange(std::shared_ptr<const Session> session, const Limits& limits)
        : session_(std::move(session)), limits_(limits) {}

    Status open(const PreparedRequest& request);
    Status send(std::string body);
    Result<ResponseHead> receive();
    Result<std::size_t> read(std::span<char> buffer);

private:
    Status setOptions();
    Status addHeaders(const Headers& headers);
    Result<std::wstring> rawHeaders();

    template <class Start>
    Status await(const char* phase, Start start);
    template <class Ready>
    bool waitFor(std::unique_lock<std::mutex>& lock, Ready ready,
                 std::optional<Clock::time_point> until = std::nullopt);
    std::unexpected<Error> stop(Error error);

    std::shared_ptr<const Session> session_;
    Limits limits_;
    std::optional<Error> failure_;
    InternetHandle connection_;
    RequestHandle request_;  // after connection_, so that its closing starts first
};

Status Exchange::open(const PreparedRequest& request) {
    connection_ = InternetHandle(winHttp().connect(
        session_->handle.get(), win32::toWide(request.url.host).c_str(), request.url.port, 0));
    if (!connection_) {
        return stop(winHttpError("连接 " + request.url.authority() + " 失败", GetLastError()));
    }
    InternetHandle opened(winHttp().openRequest(connection_.get(), win32::toWide(request.method).c_str(),
                                                win32::toWide(request.url.target).c_str(), nullptr,
                                                WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                request.url.secure() ? WINHTTP_FLAG_SECURE : 0));
    if (!opened) {
        return stop(winHttpError("创建请求失败", GetLastError()));
    }
    if (auto attached = request_.attach(std::move(opened)); !attached) {
        return stop(attached.error());
    }
    if (auto set = setOptions(); !set) {
        return set;
    }
    return addHeaders(request.headers);
}

Status Exchange::setOptions() {
    // Redirects are followed by the client itself, under its own policy and deadline; cookies and
    // automatic sign-in would add headers the caller didn't ask for.
    DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
    if (!winHttp().setOption(request_.get(), WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features)) {
        return stop(winHttpError("设置请求选项失败", GetLastError()));
    }
    if (limits_.deadline) {
        // WinHTTP's own per-step limits must not end a long exchange before its deadline does.
        const auto remaining =
            std::chrono::duration_cast<std::chrono::milliseconds>(*limits_.deadline - Clock::now());
        const int timeout =
            static_cast<int>(std::clamp<long long>(remaining.count(), 1, std::numeric_limits<int>::max()));
        if (!winHttp().setTimeouts(request_.get(), timeout, timeout, timeout, timeout)) {
            return stop(winHttpError("设置请求选项失败", GetLastError()));
        }
    }
    return {};
}

Status Exchange::addHeaders(const Headers& headers) {
    std::set<std::string> added;
    for (const auto& [name, value] : headers) {
        // The first of a name replaces what WinHTTP would send itself (Host, User-Agent, Content-Length,
        // Connection); repeats of a name are added beside it.
        const bool first = added.insert(asciiLower(name)).second;
        const DWORD flags =
            first ? WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE : WINHTTP_ADDREQ_FLAG_ADD;
        const std::wstring line = win32::toWide(name + ": " + value);
        if (!winHttp().addRequestHeaders(request_.get(), line.c_str(), static_cast<DWORD>(line.size()),
                                         flags)) {
            return stop(winHttpError("设置请求头 " + name + " 失败", GetLastError()));
        }
    }
    return {};
}

Status Exchange::send(std::string body) {
    if (body.size() > MAXDWORD) {
        return stop(Error("请求内容过大"));
    }
    std::string& sent = request_.state().body;
    sent = std::move(body);
    const auto length = static_cast<DWORD>(sent.size());
    void* data = length == 0 ? WINHTTP_NO_REQUEST_DATA : sent.data();
    // The context goes along again: WinHTTP takes the send's context value as the handle's.
    return await("发送请求失败", [&] {
        return winHttp().sendRequest(request_.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, data, length, length,
                                     request_.context());
    });
}

Result<ResponseHead> Exchange::receive() {
    if (auto received =
            await("接收响应失败", [&] { return winHttp().receiveResponse(request_.get(), nullptr); });
        !received) {
        return std::unexpected(received.error());
    }
    auto raw = rawHeaders();
    if (!raw) {
        return std::unexpected(raw.error());
    }
    auto head = parseResponseHead(win32::toUtf8(*raw));
    if (!head) {
        return stop(head.error());
    }
    return head;
}

Result<std::wstring> Exchange::rawHeaders() {
    DWORD size = 0;
    winHttp().queryHeaders(request_.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                           WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
    std::wstring raw(size / sizeof(wchar_t), L'\0');
    if (!winHttp().queryHeaders(request_.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                                raw.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
        return stop(winHttpError("读取响应头失败", GetLastError()));
    }
    raw.resize(size / sizeof(wchar_t));
    return raw;
}

// Takes what the chain gathered, starting it again as needed. A read first waits a moment for a full
// part, then for anything at all, bound by the deadline and cancellation.
Result<std::size_t> Exchange::read(std::span<char> buffer) {
    if (failure_) {
        return std::unexpected(*failure_);
    }
    if (auto reached = limits_.reached()) {
        return stop(std::move(*reached));
    }
    RequestState& state = request_.state();
    BodyPipe& pipe = state.pipe;
    std::unique_lock lock(state.mutex);
    pipe.wanted = std::min(buffer.size(), gatherLimit);
    if (pipe.pending() < pipe.wanted) {
        request_.fetch(lock);
    }
    const auto settled = [&] { return pipe.ended || state.error != ERROR_SUCCESS; };
    const auto ready = [&] { return pipe.pending() >= pipe.wanted || settled(); };
    bool arrived = waitFor(lock, ready, Clock::now() + gatherTime);
    if (!arrived) {
        pipe.wanted = 1;
        arrived = waitFor(lock, ready);
    }
    pipe.wanted = 0;
    if (!arrived) {
        lock.unlock();
        return stop(limits_.reached().value_or(Error("请求已取消", ErrorCode::cancelled)));
    }
    if (pipe.pending() > 0) {
        return pipe.take(buffer);
    }
    const DWORD error = state.error;
    lock.unlock();
    if (error != ERROR_SUCCESS) {
        return stop(winHttpError("读取响应内容失败", error));
    }
    return 0;
}

// Waits for `ready` until `until`, the deadline or a cancellation; false when one of them came first.
template <class Ready>
bool Exchange::waitFor(std::unique_lock<std::mutex>& lock, Ready ready,
                       std::optional<Clock::time_point> until) {
    std::condition_variable& changed = request_.state().changed;
    if (limits_.deadline) {
        until = until ? std::min(*until, *limits_.deadline) : *limits_.deadline;
    }
    while (!ready()) {
        const auto now = Clock::now();
        if (limits_.cancellation.stop_requested() || (until && now >= *until)) {
            return false;
        }
        changed.wait_until(lock, until ? std::min(*until, now + cancellationPoll) : now + cancellationPoll);
    }
    return true;
}

template <class Start>
Status Exchange::await(const char* phase, Start start) {
    if (failure_) {
        return std::unexpected(*failure_);
    }
    if (auto reached = limits_.reached()) {
        return stop(std::move(*reached));
    }
    RequestState& state = request_.state();
    {
        const std::lock_guard lock(state.mutex);
        state.completed = false;
    }
    if (!start()) {
        return stop(winHttpError(phase, GetLastError()));
    }
    std::unique_lock lock(state.mutex);
    const bool done = waitFor(lock, [&] { return state.completed; });
    const DWORD error = state.error;
    lock.unlock();
    if (!done) {
        return stop(limits_.reached().value_or(Error("请求已取消", ErrorCode::cancelled)));
    }
    if (error != ERROR_SUCCESS) {
        return stop(winHttpError(phase, error));
    }
    return {};
}

// Ends the exchange: later calls report the same error, and a step still running inside WinHTTP ends with
// the handle, reporting to the shared state only.
std::unexpected<Error> Exchange::stop(Error error) {
    failure_ = error;
    request_.close();
    return std::unexpected(std::move(error));
}

class WinHttpResponse final : public Response {
public:
    WinHttpResponse(ResponseHead head, std::string_view method, std::unique_ptr<Exchange> exchange)
        : Response(std::move(head), method), exchange_(std::move(exchange)) {}

protected:
    Result<std::size_t> readSome(std::span<char> buffer) override { return exchange_->read(buffer); }

private:
    std::unique_ptr<Exchange> exchange_;
};

Result<std::shared_ptr<const Session>> openSession() {
    auto use = WinHttpUse::begin();
    if (!use) {
        return std::unexpected(Error("初始化 WinHTTP 失败", use.error()));
    }
    auto session = std::make_shared<Session>(std::move(*use), InternetHandle());
    // No agent name: a request carries a User-Agent only when its caller sets one.
    session->handle =
        InternetHandle(winHttp().open(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                      WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
    if (!session->handle) {
        return std::unexpected(winHttpError("初始化 WinHTTP 失败", GetLastError()));
    }
    if (winHttp().setStatusCallback(session->handle.get(), onRequestStatus,
                                    WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                                    0) == WINHTTP_INVALID_STATUS_CALLBACK) {
        return std::unexpected(winHttpError("初始化 WinHTTP 失败", GetLastError()));
    }
    return session;
}

// Each request opens a session of its own, so that WinHTTP is loaded only while requests are under way.
class WinHttpClient final : public HttpClient {
public:
    Result<std::unique_ptr<Response>> send(const Request& request) override {
        auto prepared = prepareRequest(request);
        if (!prepared) {
            return std::unexpected(prepared.error());
        }
        auto session = openSession();
        if (!session) {
            return std::unexpected(session.error());
        }
        Limits limits{request.timeLimit, std::nullopt, request.cancellation};
        if (request.timeLimit) {
            limits.deadline = Clock::now() + *request.timeLimit;
        }
        for (int redirects = 0;; ++redirects) {
            auto exchange = std::make_unique<Exchange>(*session, limits);
            if (auto sent = start(*exchange, *prepared); !sent) {
                return std::unexpected(sent.error());
            }
            auto head = exchange->receive();
            if (!head) {
                return std::unexpected(head.error());
            }
            auto next = followRedirect(*prepared, head->status, head->headers, request.redirects, redirects);
            if (!next) {
                return std::unexpected(next.error());
            }
            if (!*next) {
                head->url = prepared->url.text();
                return std::make_unique<WinHttpResponse>(std::move(*head), prepared->method,
                                                         std::move(exchange));
            }
            prepared = std::move(**next);
        }
    }

private:
    static Status start(Exchange& exchange, const PreparedRequest& request) {
        if (auto opened = exchange.open(request); !opened) {
            return opened;
        }
        return exchange.send(request.body);
    }
};

}  // namespace

Result<std::unique_ptr<HttpClient>> makePlatformHttpClient() {
    return std::make_unique<WinHttpClient>();
}

}  // namespace qorvel::http
