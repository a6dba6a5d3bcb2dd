/*
 * Stands in for a real HTTP client with replies set beforehand. Tests queue replies by method and
 * URL; sending records the request, takes the next reply and yields either an error or a response
 * that hands out the body in chunks. After the body, a response can end, fail or stall until
 * cancelled or out of time. One mutex guards the queues and the request log.
 */
#include "fakes/http/fake_http_client.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/http/prepared_request.h"
#include "platform/http/response_head.h"

namespace qorvel::http {
namespace {

using Clock = std::chrono::steady_clock;

// An unlisted status gives an empty reason, and the status line is then the bare number.
std::string usualReason(int status) {
    static const std::map<int, std::string> reasons = {
        {200, "OK"},
        {201, "Created"},
        {204, "No Content"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {307, "Temporary Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {500, "Internal Server Error"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
    };
    const auto found = reasons.find(status);
    return found == reasons.end() ? std::string{} : found->second;
}

ResponseHead headFor(const FakeHttpClient::Reply& reply, const std::string& url) {
    ResponseHead head;
    head.status = reply.status;
    const std::string reason = reply.reason.empty() ? usualReason(reply.status) : reply.reason;
    head.statusLine = std::to_string(reply.status) + (reason.empty() ? "" : " " + reason);
    head.headers = reply.headers;
    // A Content-Length set by the test wins, even if it disagrees with the body, so wrong lengths
    // can be simulated.
    if (reply.declareLength && !findHeader(head.headers, "Content-Length")) {
        head.headers.push_back({"Content-Length", std::to_string(reply.body.size())});
    }
    // Must follow the insertion above, or the added length would be missed.
    head.contentLength = declaredContentLength(head.headers);
    head.url = url;
    return head;
}

class FakeResponse final : public Response {
public:
    // The base is initialised before the members, so headFor reads the reply while it is still
    // intact; only then is it moved into reply_.
    FakeResponse(FakeHttpClient::Reply reply, const Request& request)
        : Response(headFor(reply, request.url), request.method),
          reply_(std::move(reply)),
          cancellation_(request.cancellation) {
        if (request.timeLimit) {
            // The limit runs from the creation of the response and is not renewed by each read.
            deadline_ = Clock::now() + *request.timeLimit;
        }
    }

protected:
    Result<std::size_t> readSome(std::span<char> buffer) override {
        // A 10-byte body with a chunkSize of 4 arrives as 4, 4 and 2 bytes, provided the buffer
        // holds at least 4.
        const std::size_t count = std::min({buffer.size(), reply_.chunkSize, reply_.body.size() - offset_});
        if (count > 0) {
            std::memcpy(buffer.data(), reply_.body.data() + offset_, count);
            offset_ += count;
            return count;
        }
        // With nothing left to copy, a read error takes precedence over a stall, and 0 marks the
        // normal end.
        if (reply_.readError) {
            return std::unexpected(*reply_.readError);
        }
        if (reply_.stallAfterBody) {
            return stall();
        }
        return 0;
    }

private:
    Result<std::size_t> stall() {
        // Such a stall would never end, so it fails at once instead of hanging the test.
        if (!deadline_ && !cancellation_.stop_possible()) {
            return fail("模拟的停顿既不能取消也没有时限");
        }
        // Short sleeps rather than a wait on the stop token: with MinGW's libstdc++ 12, the wait's stop
        // callback can hang as it is removed while another thread runs it.
        while (!cancellation_.stop_requested() && (!deadline_ || Clock::now() < *deadline_)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Cancellation is tested first and wins if the deadline has passed as well.
        if (cancellation_.stop_requested()) {
            return fail("请求已取消", ErrorCode::cancelled);
        }
        return fail("请求超时", ErrorCode::timeout);
    }

    FakeHttpClient::Reply reply_;
    std::stop_token cancellation_;
    std::optional<Clock::time_point> deadline_;
    std::size_t offset_ = 0;
};

}  // namespace

// The code sits on the inner cause, beneath a general outer error. A code absent from the table
// makes at() throw.
FakeHttpClient::Reply FakeHttpClient::failure(ErrorCode code) {
    static const std::map<ErrorCode, std::string> causes = {
        {ErrorCode::connectionRefused, "无法连接到服务器"},
        {ErrorCode::timeout, "请求超时"},
        {ErrorCode::certificate, "服务器证书无效"},
        {ErrorCode::cancelled, "请求已取消"},
        {ErrorCode::notFound, "未找到"},
        {ErrorCode::other, "连接被重置"},
    };
    Reply reply;
    reply.sendError = Error("发送请求失败", Error(causes.at(code), code));
    return reply;
}

void FakeHttpClient::answer(std::string method, std::string url, Reply reply) {
    const std::lock_guard lock(mutex_);
    replies_[{std::move(method), std::move(url)}].push_back(std::move(reply));
}

std::vector<Request> FakeHttpClient::requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
}

// The last reply of a queue is never removed: after A and B are queued, calls get A, B, B and so
// on. The request is logged before the lookup, so one without a reply is recorded too.
std::optional<FakeHttpClient::Reply> FakeHttpClient::nextReply(const Request& request) {
    const std::lock_guard lock(mutex_);
    requests_.push_back(request);
    const auto found = replies_.find({request.method, request.url});
    if (found == replies_.end()) {
        return std::nullopt;
    }
    auto& queue = found->second;
    Reply reply = queue.front();
    if (queue.size() > 1) {
        queue.erase(queue.begin());
    }
    return reply;
}

Result<std::unique_ptr<Response>> FakeHttpClient::send(const Request& request) {
    // Comes before the checks, so a request that is then refused or cancelled is still logged and
    // still uses up a queued reply.
    auto reply = nextReply(request);
    if (auto prepared = prepareRequest(request); !prepared) {
        return std::unexpected(prepared.error());
    }
    if (request.cancellation.stop_requested()) {
        return fail("请求已取消", ErrorCode::cancelled);
    }
    if (!reply) {
        return fail("没有为 " + request.method + " " + request.url + " 设定应答");
    }
    if (reply->sendError) {
        return std::unexpected(*reply->sendError);
    }
    return std::make_unique<FakeResponse>(std::move(*reply), request);
}

}  // namespace qorvel::http
