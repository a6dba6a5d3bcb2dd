#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <vector>

#include "common/strings.h"
#include "platform/http/http_client.h"
#include "platform/http/prepared_request.h"
#include "platform/http/response_head.h"
#include "platform/http/win32/internet_handle.h"
#include "platform/http/win32/winhttp_error.h"
#include "platform/http/win32/winhttp_library.h"
#include "platform/win32/wide.h"

// WinHTTP runs asynchronously here: every step is started and then waited for with the request's deadline
// and cancellation, so that neither a silent server nor a stop request can hold the caller. Giving a step
// up closes the request handle on the thread that owns it; nothing touches the handle afterwards.

namespace qorvel::http {
namespace {

using Clock = std::chrono::steady_clock;

// The most the callbacks gather ahead of the reader, and so the most one read hands over.
constexpr std::size_t gatherLimit = std::size_t{1024} * 1024;
// How long a read waits for a full part before it takes what has arrived: on a fast link parts are
// large, on a slow one the caller still sees every byte soon.
constexpr std::chrono::milliseconds gatherTime{50};

// The body as the callbacks fetch it ahead of the reader. Each completion starts the next step from the
// callback itself, so a fast link costs no hand-over between threads per piece (Wine reports at most
// 8 KiB per query); the reader is woken once a part has gathered. Reading no more than a query reported
// keeps WinHTTP from waiting for the rest inside the read call (Wine does), where neither the deadline
// nor a cancellation reaches it.
struct BodyPipe {
    std::vector<char> gathered;  // arrived; not yet taken from `taken` on
    std::size_t taken = 0;
    std::size_t wanted = 0;  // the reader is woken once this much has gathered
    bool fetching = false;   // a query or read of the chain is under way
    bool ended = false;
    bool closed = false;  // the exchange was given up: the chain starts nothing more
    std::array<char, Response::chunkSize> piece{};  // what one read fills

    [[nodiscard]] std::size_t pending() const { return gathered.size() - taken; }
};

// What WinHTTP's callbacks report about one request handle. A step that was given up may still complete
// later, so this state is shared with the callbacks until the handle's closing notice, and the bytes that
// WinHTTP sends from or reads into live here as well.
struct CallbackState {
    std::mutex mutex;
    std::condition_variable_any changed;
    bool completed = false;
    DWORD error = ERROR_SUCCESS;
    std::string body;
    BodyPipe pipe;
};

// The request handle's context value points to one of these; the closing notice deletes it, and with it
// the use of WinHTTP that the handle's steps need until then.
struct RequestContext {
    std::shared_ptr<CallbackState> state;
    WinHttpUse use;
};

// A session of one request and its redirects, shared with the response, which may outlive the client.
struct Session {
    WinHttpUse use;
    InternetHandle handle;  // after the use, so that it is closed first
};

void complete(CallbackState& state, DWORD error) {
    {
        const std::lock_guard lock(state.mutex);
        state.completed = true;
        state.error = error;
    }
    state.changed.notify_all();
}

// The body ended (ERROR_SUCCESS) or failed.
void endBody(CallbackState& state, DWORD error) {
    {
        const std::lock_guard lock(state.mutex);
        state.pipe.fetching = false;
        state.pipe.ended = error == ERROR_SUCCESS;
        state.error = error;
    }
    state.changed.notify_all();
}

// False once the exchange was given up; the chain then stops.
bool chainGoesOn(CallbackState& state) {
    const std::lock_guard lock(state.mutex);
    if (state.pipe.closed) {
        state.pipe.fetching = false;
    }
    return !state.pipe.closed;
}

void queryBody(HINTERNET request, CallbackState& state) {
    if (chainGoesOn(state) && !winHttp().queryDataAvailable(request, nullptr)) {
        endBody(state, GetLastError());
    }
}

void readPiece(HINTERNET request, CallbackState& state, DWORD available) {
    if (available == 0) {
        endBody(state, ERROR_SUCCESS);
        return;
    }
    const auto wanted = static_cast<DWORD>(std::min<std::size_t>(available, state.pipe.piece.size()));
    if (chainGoesOn(state) && !winHttp().readData(request, state.pipe.piece.data(), wanted, nullptr)) {
        endBody(state, GetLastError());
    }
}

// Keeps the piece and asks for the next until a part's worth waits for the reader.
void gatherPiece(HINTERNET request, CallbackState& state, DWORD count) {
    if (count == 0) {
        endBody(state, ERROR_SUCCESS);
        return;
    }
    bool more = false;
    bool wake = false;
    {
        const std::lock_guard lock(state.mutex);
        BodyPipe& pipe = state.pipe;
        pipe.gathered.insert(pipe.gathered.end(), pipe.piece.begin(), pipe.piece.begin() + count);
        more = pipe.pending() < gatherLimit;
        pipe.fetching = more;
        wake = !more || pipe.pending() >= pipe.wanted;
    }
    if (wake) {
        state.changed.notify_all();
    }
    if (more) {
        queryBody(request, state);
    }
}

bool readingBody(CallbackState& state) {
    const std::lock_guard lock(state.mutex);
    return state.pipe.fetching;
}

void CALLBACK onStatus(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD infoLength) {
    if (context == 0) {
        return;  // session and connection handles carry no state
    }
    auto* request = reinterpret_cast<RequestContext*>(context);
    CallbackState& state = *request->state;
    switch (status) {
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
            complete(state, ERROR_SUCCESS);
            break;
        case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
            readPiece(handle, state, *static_cast<const DWORD*>(info));
            break;
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
            gatherPiece(handle, state, infoLength);
            break;
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
            const DWORD error = static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError;
            if (readingBody(state)) {
                endBody(state, error);
            } else {
                complete(state, error);
            }
            break;
        }
        case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
            delete request;
            break;
        default:
            break;
    }
}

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
        : session_(std::move(session)), limits_(limits), state_(std::make_shared<CallbackState>()) {}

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
    bool waitFor(std::unique_lock<std::mutex>& lock, Ready ready);
    static std::size_t take(BodyPipe& pipe, std::span<char> buffer);
    std::unexpected<Error> stop(Error error);

    std::shared_ptr<const Session> session_;
    Limits limits_;
    std::shared_ptr<CallbackState> state_;
    DWORD_PTR context_ = 0;
    std::optional<Error> failure_;
    InternetHandle connection_;
    InternetHandle request_;  // after connection_, so that it is closed first
};

Status Exchange::open(const PreparedRequest& request) {
    connection_ = InternetHandle(winHttp().connect(
        session_->handle.get(), win32::toWide(request.url.host).c_str(), request.url.port, 0));
    if (!connection_) {
        return stop(winHttpError("连接 " + request.url.authority() + " 失败", GetLastError()));
    }
    request_ = InternetHandle(winHttp().openRequest(connection_.get(), win32::toWide(request.method).c_str(),
                                                    win32::toWide(request.url.target).c_str(), nullptr,
                                                    WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                    request.url.secure() ? WINHTTP_FLAG_SECURE : 0));
    if (!request_) {
        return stop(winHttpError("创建请求失败", GetLastError()));
    }
    auto use = WinHttpUse::begin();
    if (!use) {
        return stop(Error("创建请求失败", use.error()));
    }
    auto* context = new RequestContext{state_, std::move(*use)};
    context_ = reinterpret_cast<DWORD_PTR>(context);
    if (!winHttp().setOption(request_.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context_, sizeof context_)) {
        const DWORD error = GetLastError();
        delete context;
        context_ = 0;
        return stop(winHttpError("创建请求失败", error));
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
    state_->body = std::move(body);
    const auto length = static_cast<DWORD>(state_->body.size());
    void* data = length == 0 ? WINHTTP_NO_REQUEST_DATA : state_->body.data();
    // The context goes along again: WinHTTP takes the send's context value as the handle's.
    return await("发送请求失败", [&] {
        return winHttp().sendRequest(request_.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, data, length, length,
                                     context_);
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

// Takes what the callbacks gathered, starting or resuming their chain as needed. A read first waits a
// moment for a full part, then for anything at all, bound by the deadline and cancellation.
Result<std::size_t> Exchange::read(std::span<char> buffer) {
    if (failure_) {
        return std::unexpected(*failure_);
    }
    if (auto reached = limits_.reached()) {
        return stop(std::move(*reached));
    }
    BodyPipe& pipe = state_->pipe;
    std::unique_lock lock(state_->mutex);
    const std::size_t wanted = std::min(buffer.size(), gatherLimit);
    pipe.wanted = wanted;
    const auto settled = [&] { return pipe.ended || state_->error != ERROR_SUCCESS; };
    if (!pipe.fetching && !settled() && pipe.pending() < wanted) {
        pipe.fetching = true;
        lock.unlock();
        queryBody(request_.get(), *state_);
        lock.lock();
    }
    const auto full = [&] { return pipe.pending() >= wanted || settled(); };
    const auto some = [&] { return pipe.pending() > 0 || settled(); };
    const auto gatherUntil =
        limits_.deadline ? std::min(*limits_.deadline, Clock::now() + gatherTime) : Clock::now() + gatherTime;
    const bool arrived = state_->changed.wait_until(lock, limits_.cancellation, gatherUntil, full) ||
                         some() || waitFor(lock, some);
    if (!arrived) {
        lock.unlock();
        return stop(limits_.reached().value_or(Error("请求已取消", ErrorCode::cancelled)));
    }
    if (pipe.pending() > 0) {
        return take(pipe, buffer);
    }
    const DWORD error = state_->error;
    lock.unlock();
    if (error != ERROR_SUCCESS) {
        return stop(winHttpError("读取响应内容失败", error));
    }
    return 0;
}

// Called with the state's lock held.
std::size_t Exchange::take(BodyPipe& pipe, std::span<char> buffer) {
    const std::size_t count = std::min(buffer.size(), pipe.pending());
    std::memcpy(buffer.data(), pipe.gathered.data() + pipe.taken, count);
    pipe.taken += count;
    if (pipe.taken == pipe.gathered.size()) {
        pipe.gathered.clear();
        pipe.taken = 0;
    } else if (pipe.taken >= gatherLimit / 2) {
        pipe.gathered.erase(pipe.gathered.begin(),
                            pipe.gathered.begin() + static_cast<std::ptrdiff_t>(pipe.taken));
        pipe.taken = 0;
    }
    return count;
}

// Waits for `ready` until the deadline or a cancellation; false when either came first.
template <class Ready>
bool Exchange::waitFor(std::unique_lock<std::mutex>& lock, Ready ready) {
    return limits_.deadline ? state_->changed.wait_until(lock, limits_.cancellation, *limits_.deadline, ready)
                            : state_->changed.wait(lock, limits_.cancellation, ready);
}

template <class Start>
Status Exchange::await(const char* phase, Start start) {
    if (failure_) {
        return std::unexpected(*failure_);
    }
    if (auto reached = limits_.reached()) {
        return stop(std::move(*reached));
    }
    {
        const std::lock_guard lock(state_->mutex);
        state_->completed = false;
    }
    if (!start()) {
        return stop(winHttpError(phase, GetLastError()));
    }
    std::unique_lock lock(state_->mutex);
    const bool done = waitFor(lock, [this] { return state_->completed; });
    const DWORD error = state_->error;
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
    {
        const std::lock_guard lock(state_->mutex);
        state_->pipe.closed = true;
    }
    request_.reset();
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
    if (winHttp().setStatusCallback(session->handle.get(), onStatus,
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
