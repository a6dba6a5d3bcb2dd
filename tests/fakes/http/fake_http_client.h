#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/http_client.h"

namespace qorvel::http {

// A scripted HttpClient for the tests of code that uses one: answers per method and address, records
// every request, fails with any kind of error, hands bodies out in chunks and can stall a body until the
// request is cancelled or its time limit passes. Requests are checked as the platform client checks them.
class FakeHttpClient final : public HttpClient {
public:
    struct Reply {
        int status = 200;
        std::string reason{};  // empty: the usual phrase for the status
        Headers headers{};
        std::string body{};
        bool declareLength = true;  // adds a Content-Length for the body unless the headers have one
        std::size_t chunkSize = Response::chunkSize;  // the most that one read gives
        std::optional<Error> sendError{};             // send() fails with this
        std::optional<Error> readError{};             // reading fails with this once the body's bytes are out
        bool stallAfterBody = false;                  // reading then waits for cancellation or the time limit
    };

    // A reply whose send() fails the way the platform client fails with an error of that kind.
    [[nodiscard]] static Reply failure(ErrorCode code);

    // Replies to the same method and address are given in turn; the last one then stays.
    void answer(std::string method, std::string url, Reply reply);

    [[nodiscard]] std::vector<Request> requests() const;

    Result<std::unique_ptr<Response>> send(const Request& request) override;

private:
    std::optional<Reply> nextReply(const Request& request);

    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::vector<Reply>> replies_;
    std::vector<Request> requests_;
};

}  // namespace qorvel::http
