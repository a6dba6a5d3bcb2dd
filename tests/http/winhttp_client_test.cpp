#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <map>
#include <thread>

#include "loopback_server.h"
#include "platform/http/http_client.h"

// The WinHTTP client against servers in this process on 127.0.0.1.

namespace qorvel::http {
namespace {

using namespace std::chrono_literals;
using testing::answer;
using testing::LoopbackServer;
using testing::ServerConnection;
using Clock = std::chrono::steady_clock;

// Long enough for any test to give up first; the server's stop ends it early.
constexpr auto forever = 60s;

class WinHttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = makePlatformHttpClient();
        ASSERT_TRUE(made) << made.error().text();
        client = std::move(*made);
    }

    std::unique_ptr<Response> sendOk(const Request& request) {
        auto response = client->send(request);
        EXPECT_TRUE(response) << response.error().text();
        return response ? std::move(*response) : nullptr;
    }

    std::unique_ptr<HttpClient> client;
};

Request get(std::string url) {
    Request request;
    request.url = std::move(url);
    return request;
}

// Sends and reads the whole body, for failures that may come at either step.
Status sendAndRead(HttpClient& client, const Request& request) {
    auto response = client.send(request);
    if (!response) {
        return std::unexpected(response.error());
    }
    if (auto body = (*response)->readAll(); !body) {
        return std::unexpected(body.error());
    }
    return {};
}

std::string pattern(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        text[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    }
    return text;
}

TEST_F(WinHttpClientTest, HeadersArriveExactlyAsGivenAndInOrder) {
    LoopbackServer server([](ServerConnection& connection) { connection.send(answer("200 OK", {}, "ok")); });
    const std::string body = R"({"serverId":"5b3c1e9a-0f4d-4a7b-9c2e-1d2f3a4b5c6d"})";
    Request request;
    request.method = "POST";
    request.url = server.url("/version");
    request.headers = {
        {"Host", "127.0.0.1:" + std::to_string(server.port())},
        {"User-Agent", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko)"},
        {"Content-Length", std::to_string(body.size())},
        {"Accept", "*/*"},
        {"Accept-Encoding", "gzip, deflate, br, zstd"},
        {"Connection", "keep-alive"},
        {"Content-Type", "text/plain;charset=UTF-8"},
        {"Origin", "null"},
        {"Sec-Ch-Ua", R"("Google Chrome";v="135", "Not-A.Brand";v="8")"},
        {"Sec-Fetch-Site", "cross-site"},
    };
    request.body = body;
    EXPECT_EQ(sendOk(request)->readAll(), "ok");

    const auto received = server.requests();
    ASSERT_EQ(received.size(), 1U);
    EXPECT_EQ(received[0].requestLine, "POST /version HTTP/1.1");
    EXPECT_EQ(received[0].headers, request.headers);
    EXPECT_EQ(received[0].body, body);
}

TEST_F(WinHttpClientTest, WithoutHeadersOnlyHostIsSent) {
    LoopbackServer server([](ServerConnection& connection) { connection.send(answer("200 OK")); });
    sendOk(get(server.url("/read/path?x=1")));
    const auto received = server.requests();
    ASSERT_EQ(received.size(), 1U);
    EXPECT_EQ(received[0].requestLine, "GET /read/path?x=1 HTTP/1.1");
    EXPECT_EQ(findHeader(received[0].headers, "Host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(findHeader(received[0].headers, "User-Agent"), std::nullopt);
    EXPECT_EQ(findHeader(received[0].headers, "Accept"), std::nullopt);
    EXPECT_EQ(findHeader(received[0].headers, "Cookie"), std::nullopt);
}

TEST_F(WinHttpClientTest, ReadsStatusLineHeadersAndUndecodedBody) {
    const std::string gzipLooking = "\x1f\x8b\x08 not really gzip";
    LoopbackServer server([&](ServerConnection& connection) {
        connection.send(answer("404 Not Found", {{"Content-Type", "text/html"}, {"Content-Encoding", "gzip"}},
                               gzipLooking));
    });
    const auto response = sendOk(get(server.url("/office/manifest.xml")));
    EXPECT_EQ(response->status(), 404);
    EXPECT_EQ(response->head().statusLine, "404 Not Found");
    EXPECT_EQ(findHeader(response->head().headers, "content-type"), "text/html");
    EXPECT_EQ(response->head().contentLength, gzipLooking.size());
    EXPECT_EQ(response->head().url, server.url("/office/manifest.xml"));
    EXPECT_EQ(response->readAll(), gzipLooking);
}

TEST_F(WinHttpClientTest, StreamsALargeBodyInChunksEvenAfterTheClientIsGone) {
    const std::string body = pattern(8 * 1024 * 1024 + 123);
    LoopbackServer server([&](ServerConnection& connection) { connection.send(answer("200 OK", {}, body)); });
    auto response = sendOk(get(server.url("/update.zip")));
    client.reset();
    EXPECT_EQ(response->head().contentLength, body.size());
    std::string received;
    std::size_t chunks = 0;
    ASSERT_TRUE(response->streamTo([&](std::string_view chunk) -> Status {
        EXPECT_LE(chunk.size(), Response::chunkSize);
        received += chunk;
        ++chunks;
        return {};
    }));
    EXPECT_TRUE(received == body);
    EXPECT_GE(chunks, body.size() / Response::chunkSize);
}

TEST_F(WinHttpClientTest, ChunkedBodyHasNoDeclaredLength) {
    LoopbackServer server([](ServerConnection& connection) {
        connection.send(
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
            "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
    });
    const auto response = sendOk(get(server.url("/")));
    EXPECT_EQ(response->head().contentLength, std::nullopt);
    EXPECT_EQ(response->readAll(), "hello world");
}

TEST_F(WinHttpClientTest, BodyCutShortOfItsDeclaredLengthFails) {
    LoopbackServer server([](ServerConnection& connection) {
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nonly ten b");
    });
    EXPECT_FALSE(sendOk(get(server.url("/")))->readAll());
}

TEST_F(WinHttpClientTest, OneDeadlineBoundsTheWholeExchange) {
    LoopbackServer silent([](ServerConnection& connection) { connection.waitForStop(forever); });
    LoopbackServer trickling([](ServerConnection& connection) {
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n");
        while (connection.send("x") && !connection.waitForStop(100ms)) {
        }
    });

    Request unanswered = get(silent.url("/api/apps/update?app_id=1"));
    unanswered.timeLimit = 500ms;
    auto start = Clock::now();
    const auto failed = client->send(unanswered);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code(), ErrorCode::timeout) << failed.error().text();
    EXPECT_LT(Clock::now() - start, 3s);

    // Each byte comes well within any per-read limit; only the overall deadline can end it.
    Request slow = get(trickling.url("/update.zip"));
    slow.timeLimit = 1500ms;
    start = Clock::now();
    const auto response = sendOk(slow);
    const auto body = response->readAll();
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().code(), ErrorCode::timeout) << body.error().text();
    EXPECT_GE(Clock::now() - start, 1400ms);
    EXPECT_LT(Clock::now() - start, 4s);
}

TEST_F(WinHttpClientTest, CancellationFromAnotherThreadEndsAStalledExchangeAtOnce) {
    LoopbackServer server([](ServerConnection& connection) {
        if (connection.request().target() == "/body") {
            connection.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\npart");
        }
        connection.waitForStop(forever);
    });
    for (const char* target : {"/head", "/body"}) {
        SCOPED_TRACE(target);
        std::stop_source stop;
        Request request = get(server.url(target));
        request.cancellation = stop.get_token();
        Clock::time_point stoppedAt;
        std::jthread canceller([&] {
            std::this_thread::sleep_for(300ms);
            stoppedAt = Clock::now();
            stop.request_stop();
        });
        const Status result = sendAndRead(*client, request);
        const auto ended = Clock::now();
        canceller.join();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code(), ErrorCode::cancelled) << result.error().text();
        EXPECT_LT(ended - stoppedAt, 1s);
    }

    std::stop_source stopped;
    stopped.request_stop();
    Request early = get(server.url("/never"));
    early.cancellation = stopped.get_token();
    EXPECT_EQ(client->send(early).error().code(), ErrorCode::cancelled);
}

// WinHTTP and all it brings along stay loaded only while requests are under way, and come back for the
// next one.
TEST_F(WinHttpClientTest, WinHttpIsLoadedOnlyWhileRequestsAreUnderWay) {
    const auto loaded = [] { return GetModuleHandleW(L"winhttp.dll") != nullptr; };
    const auto releasedWithin = [&](std::chrono::seconds limit) {
        const auto end = Clock::now() + limit;
        while (loaded() && Clock::now() < end) {
            std::this_thread::sleep_for(50ms);
        }
        return !loaded();
    };
    ASSERT_TRUE(releasedWithin(10s)) << "still loaded after the earlier tests";
    LoopbackServer server([](ServerConnection& connection) { connection.send(answer("200 OK", {}, "ok")); });
    for (int round = 0; round < 2; ++round) {
        auto response = sendOk(get(server.url("/office/manifest.xml")));
        ASSERT_TRUE(response);
        EXPECT_TRUE(loaded());
        EXPECT_EQ(response->readAll(), "ok");
        response.reset();
        EXPECT_TRUE(releasedWithin(5s)) << "round " << round;
    }
}

TEST_F(WinHttpClientTest, RefusedConnection) {
    const auto failed =
        client->send(get("http://127.0.0.1:" + std::to_string(testing::closedPort()) + "/version"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code(), ErrorCode::connectionRefused) << failed.error().text();
}

// "/hops/N" redirects to "/hops/N-1" with a relative Location; "/hops/0" is the end.
LoopbackServer::Handler countdown() {
    return [](ServerConnection& connection) {
        const std::string target = connection.request().target();
        const int left = std::stoi(target.substr(target.rfind('/') + 1));
        if (left == 0) {
            connection.send(answer("200 OK", {}, "arrived"));
        } else {
            connection.send(answer("302 Found", {{"Location", std::to_string(left - 1)}}));
        }
    };
}

TEST_F(WinHttpClientTest, FollowsRedirectsUpToTheLimit) {
    LoopbackServer server(countdown());
    const auto followed = sendOk(get(server.url("/hops/10")));
    EXPECT_EQ(followed->status(), 200);
    EXPECT_EQ(followed->head().url, server.url("/hops/0"));
    EXPECT_EQ(followed->readAll(), "arrived");
    EXPECT_EQ(server.requests().size(), 11U);

    const auto tooMany = client->send(get(server.url("/hops/11")));
    ASSERT_FALSE(tooMany);
    EXPECT_EQ(tooMany.error().text(), "重定向次数过多 (超过 10 次)");

    Request notFollowed = get(server.url("/hops/3"));
    notFollowed.redirects.follow = false;
    const auto redirect = sendOk(notFollowed);
    EXPECT_EQ(redirect->head().statusLine, "302 Found");
    EXPECT_EQ(findHeader(redirect->head().headers, "Location"), "2");
}

TEST_F(WinHttpClientTest, RedirectsChangeMethodAndBodyByStatus) {
    LoopbackServer target(
        [](ServerConnection& connection) { connection.send(answer("200 OK", {}, "done")); });
    LoopbackServer redirecting([&](ServerConnection& connection) {
        const std::string status = connection.request().target().substr(1);
        connection.send(answer(status + " Moved", {{"Location", target.url("/to")}}));
    });
    const std::map<std::string, std::string> methods = {
        {"301", "GET"}, {"302", "GET"}, {"303", "GET"}, {"307", "POST"}, {"308", "POST"}};
    for (const auto& [status, method] : methods) {
        SCOPED_TRACE(status);
        Request request;
        request.method = "POST";
        request.url = redirecting.url("/" + status);
        request.headers = {{"Host", "127.0.0.1:" + std::to_string(redirecting.port())},
                           {"Content-Type", "application/json"},
                           {"Content-Length", "2"}};
        request.body = "{}";
        EXPECT_EQ(sendOk(request)->readAll(), "done");
        const auto arrived = target.requests().back();
        EXPECT_EQ(arrived.requestLine, method + " /to HTTP/1.1");
        EXPECT_EQ(findHeader(arrived.headers, "Host"), "127.0.0.1:" + std::to_string(target.port()));
        EXPECT_EQ(arrived.body, method == "POST" ? "{}" : "");
        EXPECT_EQ(findHeader(arrived.headers, "Content-Type").has_value(), method == "POST");
    }
}

TEST_F(WinHttpClientTest, RefusesRequestsThatCannotBeSentSafely) {
    for (const char* url : {"ftp://127.0.0.1/", "http://127.0.0.1:99999/", "http://user@127.0.0.1/"}) {
        EXPECT_FALSE(client->send(get(url))) << url;
    }
    Request injected = get("http://127.0.0.1:1/");
    injected.headers = {{"X-A", "1\r\nX-B: 2"}};
    EXPECT_FALSE(client->send(injected));
}

}  // namespace
}  // namespace qorvel::http
