/*
 * Checks how a response's body is streamed, read whole and cut off, with FakeHttpClient supplying
 * chunks, errors and stalls in place of a network. Each test scripts replies with answer(), sends
 * a request and reads the body, where most of the errors under test appear, after a successful
 * send(). The last test checks the fake itself: the order of its replies, its record of requests
 * and its failures.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fakes/http/fake_http_client.h"

// The body helpers of Response, through the fake client that test code of other parts relies on.

namespace qorvel::http {
namespace {

using namespace std::chrono_literals;

constexpr const char* url = "http://127.0.0.1:9567/read/path";

Request get() {
    Request request;
    request.url = url;
    return request;
}

std::unique_ptr<Response> sendOk(FakeHttpClient& client, const Request& request) {
    auto response = client.send(request);
    EXPECT_TRUE(response) << response.error().text();
    // Null follows a failure already recorded above; ASSERT_TRUE can't be used in a function that
    // returns a value.
    return response ? std::move(*response) : nullptr;
}

TEST(Response, StreamsTheBodyInChunksAndReadsItWhole) {
    FakeHttpClient client;
    const std::string body(10'000, 'x');
    // 10,000 bytes in reads of at most 3000 give three full chunks and a last one of 1000.
    client.answer("GET", url, {.body = body, .chunkSize = 3000});

    const auto streamed = sendOk(client, get());
    std::vector<std::size_t> chunks;
    std::string joined;
    ASSERT_TRUE(streamed->streamTo([&](std::string_view chunk) -> Status {
        chunks.push_back(chunk.size());
        joined += chunk;
        return {};
    }));
    EXPECT_EQ(chunks, (std::vector<std::size_t>{3000, 3000, 3000, 1000}));
    EXPECT_EQ(joined, body);
    EXPECT_EQ(streamed->head().contentLength, 10'000U);

    // The only scripted reply stays in place, so a second request gets the same body again.
    EXPECT_EQ(sendOk(client, get())->readAll(), body);
}

TEST(Response, BodyEndingShortOfItsDeclaredLengthIsAnError) {
    FakeHttpClient client;
    // The header given here takes the place of the one the fake would add, so the body ends after
    // 5 of 10 declared bytes.
    client.answer("GET", url, {.headers = {{"Content-Length", "10"}}, .body = "12345"});
    const auto body = sendOk(client, get())->readAll();
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().text(), "响应内容不完整 (收到 5 字节, 声明 10 字节)");

    // A HEAD answer declares the length of a body it doesn't carry.
    client.answer("HEAD", url, {.headers = {{"Content-Length", "10"}}});
    Request head = get();
    head.method = "HEAD";
    // The same declared length with no bytes at all is fine here, because the request's method is
    // HEAD.
    EXPECT_EQ(sendOk(client, head)->readAll(), "");
}

TEST(Response, SinkAndReadErrorsStopTheBody) {
    FakeHttpClient client;
    // The body would take five reads, but the sink fails on the first chunk. One call shows that
    // streaming stops there, and the sink's own error is what the caller gets.
    client.answer("GET", url, {.body = std::string(5000, 'x'), .chunkSize = 1000});
    int calls = 0;
    const auto stopped = sendOk(client, get())->streamTo([&](std::string_view) -> Status {
        ++calls;
        return fail("磁盘已满");
    });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().text(), "磁盘已满");
    EXPECT_EQ(calls, 1);

    // The three bytes are delivered before the error, yet readAll() returns the error and not the
    // part it had.
    client.answer("GET", "http://h/reset", {.body = "abc", .readError = Error("连接被重置")});
    Request reset = get();
    reset.url = "http://h/reset";
    EXPECT_EQ(sendOk(client, reset)->readAll().error().text(), "连接被重置");
}

TEST(Response, StalledBodyEndsOnCancellationOrTimeLimit) {
    FakeHttpClient client;
    // Without a Content-Length nothing tells the reader that these 4 bytes are all, so it reads on
    // into the stall.
    client.answer("GET", url, {.body = "part", .declareLength = false, .stallAfterBody = true});

    std::stop_source stop;
    Request cancellable = get();
    cancellable.cancellation = stop.get_token();
    const auto response = sendOk(client, cancellable);
    // Started after send() has returned, so the cancellation meets the body and not the sending.
    // Being declared after stop, the thread is joined before stop is destroyed.
    std::jthread canceller([&] {
        std::this_thread::sleep_for(50ms);
        stop.request_stop();
    });
    EXPECT_EQ(response->readAll().error().code(), ErrorCode::cancelled);

    Request limited = get();
    // This request has no cancellation set, so only the limit can end the same stalled reply.
    limited.timeLimit = 50ms;
    EXPECT_EQ(sendOk(client, limited)->readAll().error().code(), ErrorCode::timeout);
}

TEST(FakeHttpClient, ScriptsRepliesRecordsRequestsAndFails) {
    FakeHttpClient client;
    client.answer("POST", "http://127.0.0.1:58890/version", {.status = 500, .body = "x"});
    // The first POST gets the 500; this reply answers the second and, being the last, the third
    // too.
    client.answer("POST", "http://127.0.0.1:58890/version", {.body = "ok"});
    client.answer("GET", url, FakeHttpClient::failure(ErrorCode::connectionRefused));

    Request post;
    post.method = "POST";
    post.url = "http://127.0.0.1:58890/version";
    post.headers = {{"Content-Length", "2"}};
    post.body = "{}";
    const auto first = sendOk(client, post);
    EXPECT_EQ(first->head().statusLine, "500 Internal Server Error");
    EXPECT_EQ(first->readAll(), "x");
    EXPECT_EQ(sendOk(client, post)->readAll(), "ok");
    EXPECT_EQ(sendOk(client, post)->readAll(), "ok");

    EXPECT_EQ(client.send(get()).error().code(), ErrorCode::connectionRefused);
    Request unscripted = get();
    unscripted.url = "http://h/none";
    EXPECT_FALSE(client.send(unscripted));
    // The body still has 2 bytes, so the declared 3 makes the fake refuse the request although a
    // reply is scripted.
    post.headers = {{"Content-Length", "3"}};
    EXPECT_FALSE(client.send(post));

    const auto requests = client.requests();
    // Failed sends are recorded too: three answered POSTs, the refused connection at index 3, the
    // unscripted address and the POST with the wrong length.
    ASSERT_EQ(requests.size(), 6U);
    EXPECT_EQ(requests[0].body, "{}");
    EXPECT_EQ(requests[3].url, url);
}

}  // namespace
}  // namespace qorvel::http
