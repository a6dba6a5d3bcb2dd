/*
 * Runs the HTTP client against servers in the same process and checks both what reaches the server
 * and what comes back. A test scripts a server with a handler that writes raw or built answers,
 * sends a Request through the fixture's client, and compares the recorded requests or the Response
 * with the script. Errors can come from send or, once the head has arrived, from reading the body,
 * so deadlines and cancellation are tried at both steps. Handlers that stall wait on the server's
 * stop, which lets a finished test shut its server down without sitting out the wait.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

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

// GoogleTest builds a new fixture object for each test, so tests share no client and one of them
// may destroy its own midway.
class WinHttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = makePlatformHttpClient();
        // A fatal failure here makes GoogleTest skip the test body, so the bodies can use the
        // client without checking it for null.
        ASSERT_TRUE(made) << made.error().text();
        client = std::move(*made);
    }

    // Gives null after a failed send. The check inside is EXPECT because the ASSERT macros return
    // without a value and so do not compile in a function that returns one.
    std::unique_ptr<Response> sendOk(const Request& request) {
        auto response = client->send(request);
        // The streamed part is evaluated only when the check fails, so error() is not called on a
        // result that holds a response.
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
Result<std::string> sendAndRead(HttpClient& client, const Request& request) {
    auto response = client.send(request);
    if (!response) {
        return std::unexpected(response.error());
    }
    return (*response)->readAll();
}

// Repeatable text in which misplaced data shows. The step of 7 runs through all 26 letters before
// repeating, and i / 4096 shifts the sequence by one letter every 4096 bytes. Index 0 gives 'a',
// index 1 gives 'h', and index 4096 gives (28672 + 1) % 26 = 21, 'v', so a 4096-byte block begins
// differently from the one before it.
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
    // The list holds headers that an HTTP library often writes itself, such as Host,
    // Content-Length and Connection, since those are the likeliest to be doubled, changed or
    // moved.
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
    // Compares the full list, so a header that was added, dropped, reordered or spelled in another
    // case fails the test.
    EXPECT_EQ(received[0].headers, request.headers);
    EXPECT_EQ(received[0].body, body);
}

TEST_F(WinHttpClientTest, WithoutHeadersOnlyHostIsSent) {
    LoopbackServer server([](ServerConnection& connection) { connection.send(answer("200 OK")); });
    // The response is dropped unread, because this test looks only at what the server recorded.
    sendOk(get(server.url("/read/path?x=1")));
    const auto received = server.requests();
    ASSERT_EQ(received.size(), 1U);
    EXPECT_EQ(received[0].requestLine, "GET /read/path?x=1 HTTP/1.1");
    // The request names no Host, so the client has to derive it from the URL, including the port.
    EXPECT_EQ(findHeader(received[0].headers, "Host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(findHeader(received[0].headers, "User-Agent"), std::nullopt);
    EXPECT_EQ(findHeader(received[0].headers, "Accept"), std::nullopt);
    EXPECT_EQ(findHeader(received[0].headers, "Cookie"), std::nullopt);
}

TEST_F(WinHttpClientTest, ReadsStatusLineHeadersAndUndecodedBody) {
    // The body is not valid gzip although its header says so. A client that tried to decode it
    // would fail or change the bytes. The space after \x08 also ends that hex escape, which would
    // otherwise take in any hex digits that followed.
    const std::string gzipLooking = "\x1f\x8b\x08 not really gzip";
    LoopbackServer server([&](ServerConnection& connection) {
        connection.send(answer("404 Not Found", {{"Content-Type", "text/html"}, {"Content-Encoding", "gzip"}},
                               gzipLooking));
    });
    const auto response = sendOk(get(server.url("/office/manifest.xml")));
    // An HTTP error status is still a response: send succeeds, and the caller finds the 404 in the
    // status.
    EXPECT_EQ(response->status(), 404);
    EXPECT_EQ(response->head().statusLine, "404 Not Found");
    // The server sent "Content-Type", so the lower-case name also shows that the lookup ignores
    // letter case.
    EXPECT_EQ(findHeader(response->head().headers, "content-type"), "text/html");
    EXPECT_EQ(response->head().contentLength, gzipLooking.size());
    EXPECT_EQ(response->head().url, server.url("/office/manifest.xml"));
    EXPECT_EQ(response->readAll(), gzipLooking);
}

TEST_F(WinHttpClientTest, StreamsALargeBodyInChunksEvenAfterTheClientIsGone) {
    // The size is 8388608 + 123 = 8388731, an odd number, so the body cannot end on the boundary
    // of an even-sized chunk and its last piece is a partial one.
    const std::string body = pattern(8 * 1024 * 1024 + 123);
    LoopbackServer server([&](ServerConnection& connection) { connection.send(answer("200 OK", {}, body)); });
    auto response = sendOk(get(server.url("/update.zip")));
    // From here on the response must keep alive whatever it needs for reading, since the client
    // that made it is gone.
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
    // A plain comparison inside EXPECT_TRUE, because EXPECT_EQ would print both 8 MiB strings on a
    // failure.
    EXPECT_TRUE(received == body);
    // No chunk may exceed chunkSize, so fewer chunks than this could not carry the body. There may
    // be more, as a read can hand over less than a full chunk.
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
    // The size lines and the closing zero chunk are framing: the 5 and 6 bytes of data join into
    // the 11 of "hello world".
    EXPECT_EQ(response->readAll(), "hello world");
}

TEST_F(WinHttpClientTest, BodyCutShortOfItsDeclaredLengthFails) {
    LoopbackServer server([](ServerConnection& connection) {
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nonly ten b");
    });
    // The head is complete, so send succeeds. The failure belongs to readAll, which gets 10 bytes
    // of the declared 100 and must not pass them off as a whole body.
    EXPECT_FALSE(sendOk(get(server.url("/")))->readAll());
}

TEST_F(WinHttpClientTest, OneDeadlineBoundsTheWholeExchange) {
    // Accepts the request and never answers, so the time limit has to expire inside send.
    LoopbackServer silent([](ServerConnection& connection) { connection.waitForStop(forever); });
    LoopbackServer trickling([](ServerConnection& connection) {
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n");
        // Sends one byte every 100 ms, which would take about 100 seconds for the declared 1000.
        // The loop ends when a send fails, as it does once the client has gone, or when the server
        // stops.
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
    // The lower bound shows that the body ran until the deadline and did not fail early for some
    // other reason. It is 100 ms under the limit to allow for timer inaccuracy.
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
    // "/head" stalls before any answer, so the stop must end send. "/body" delivers a head and 4
    // of 1000 bytes, so it must end the body read.
    for (const char* target : {"/head", "/body"}) {
        SCOPED_TRACE(target);
        std::stop_source stop;
        Request request = get(server.url(target));
        request.cancellation = stop.get_token();
        Clock::time_point stoppedAt;
        std::jthread canceller([&] {
            std::this_thread::sleep_for(300ms);
            // Taken before request_stop, which runs the registered stop callbacks on this thread
            // before it returns, so their time counts towards the limit checked below.
            stoppedAt = Clock::now();
            stop.request_stop();
        });
        const auto result = sendAndRead(*client, request);
        // Taken before the join, so that waiting for the canceller is not measured. The join must
        // still come before stoppedAt is read, because the other thread writes it without a lock.
        const auto ended = Clock::now();
        canceller.join();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code(), ErrorCode::cancelled) << result.error().text();
        EXPECT_LT(ended - stoppedAt, 1s);
    }

    // A token that was stopped beforehand will not signal again, so send has to look at its state
    // and not just wait for a change.
    std::stop_source stopped;
    stopped.request_stop();
    Request early = get(server.url("/never"));
    early.cancellation = stopped.get_token();
    EXPECT_EQ(client->send(early).error().code(), ErrorCode::cancelled);
}

TEST_F(WinHttpClientTest, RefusedConnection) {
    const auto failed =
        client->send(get("http://127.0.0.1:" + std::to_string(testing::closedPort()) + "/version"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code(), ErrorCode::connectionRefused) << failed.error().text();
}

// Gives up a download mid-body in each way an exchange can end while the read-ahead is under way, while
// other threads fetch bodies that must arrive byte for byte: a call on a closed request handle would
// land on whichever request WinHTTP gave that handle's value to next.
TEST_F(WinHttpClientTest, GivingUpMidBodyLeavesOtherRequestsIntact) {
    const std::string block = pattern(Response::chunkSize);
    LoopbackServer server([&](ServerConnection& connection) {
        const std::string target = connection.request().target();
        // Any other target is a slash and the wanted body size: "/297000" is answered with
        // pattern(297000), which the fetcher can rebuild and compare.
        if (target != "/endless") {
            connection.send(answer("200 OK", {}, pattern(std::stoul(target.substr(1)))));
            return;
        }
        // The declared length is 2^40 bytes, far more than a test can transfer, so these downloads
        // end by being given up and never by completing.
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\nConnection: close\r\n\r\n");
        // A wait of 0 ms only polls for the stop. The failing send is the usual way out, once the
        // client has closed its end.
        while (!connection.waitForStop(0ms) && connection.send(block)) {
        }
    });

    std::atomic<int> fetched = 0;
    std::mutex mutex;
    std::vector<std::string> faults;
    std::vector<std::jthread> fetchers;
    for (std::size_t thread = 0; thread < 2; ++thread) {
        fetchers.emplace_back([&, thread](const std::stop_token& stopping) {
            for (std::size_t round = 0; !stopping.stop_requested(); ++round) {
                // Sizes run from 200,000 to 1,170,000 in steps of 97,000. The threads start 7
                // steps apart: in round 0 thread 0 asks for 200,000 bytes and thread 1 for 200,000
                // + 7 * 97,000 = 879,000, so their bodies differ and a mix-up shows.
                const std::size_t size = 200'000 + (thread * 7 + round) % 11 * 97'000;
                // Bounded, so that a body that never ends fails the test instead of holding it.
                Request request = get(server.url("/" + std::to_string(size)));
                request.timeLimit = 30s;
                // The fetchers and the main thread use one client at the same time, so its send
                // has to work for concurrent callers.
                const auto text = sendAndRead(*client, request);
                if (!text || *text != pattern(size)) {
                    const std::lock_guard lock(mutex);
                    faults.push_back(std::to_string(size) + ": " +
                                     (text ? "bytes differ" : text.error().text()));
                }
                ++fetched;
            }
        });
    }

    struct Case {
        const char* name;
        std::optional<std::chrono::milliseconds> timeLimit;
        bool cancel;         // from another thread after the first read
        ErrorCode expected;  // `other`: dropped after the first read
    };
    const Case cases[] = {
        {"drop after the first read", std::nullopt, false, ErrorCode::other},
        {"cancel mid-body", std::nullopt, true, ErrorCode::cancelled},
        {"deadline mid-body", 300ms, false, ErrorCode::timeout},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Repeated because a wrong use of a handle depends on timing, and a single round could
        // miss it.
        for (int round = 0; round < 12; ++round) {
            std::stop_source stop;
            Request request = get(server.url("/endless"));
            request.timeLimit = test.timeLimit;
            request.cancellation = stop.get_token();
            auto response = client->send(request);
            if (!response && response.error().code() == test.expected) {
                continue;  // a busy machine may use up the time limit before the head arrives
            }
            ASSERT_TRUE(response) << response.error().text();
            std::vector<char> part(Response::chunkSize);
            const auto first = (*response)->read(part);
            ASSERT_TRUE(first) << first.error().text();
            if (test.expected == ErrorCode::other) {
                continue;  // dropped with the read-ahead running
            }
            // Declared after stop, so it is destroyed, and thereby joined, first. The thread holds
            // a reference to stop and must not outlive it, also when an ASSERT leaves the test
            // early.
            std::jthread canceller;
            if (test.cancel) {
                canceller = std::jthread([&stop, round] {
                    // The delay grows from 0 to 33 ms over the rounds, so the stop meets the
                    // transfer at different points.
                    std::this_thread::sleep_for(std::chrono::milliseconds(round * 3));
                    stop.request_stop();
                });
            }
            // The sink accepts everything, which leaves the cancellation or the deadline as the
            // expected end.
            const Status rest = (*response)->streamTo([](std::string_view) -> Status { return {}; });
            ASSERT_FALSE(rest);
            EXPECT_EQ(rest.error().code(), test.expected) << rest.error().text();
        }
    }
    // Destroying a jthread requests its stop and joins it. This has to come before the checks,
    // which read faults without the mutex.
    fetchers.clear();
    // Without a single finished fetch, an empty list of faults would prove nothing.
    EXPECT_GT(fetched, 0);
    // front() on an empty vector would be undefined, but the message is evaluated only when the
    // check fails, and then there is an entry.
    EXPECT_TRUE(faults.empty()) << faults.size() << " bodies went wrong, the first: " << faults.front();
}

// On a slow or bursty line a read hands over what has arrived soon after it arrives, not once a part of
// the caller's buffer has gathered.
TEST_F(WinHttpClientTest, ASlowBodyIsHandedOverSoonAfterItArrives) {
    // Sends 10 bytes, another 10 after 300 ms, and then holds the connection open with 980 of the
    // declared 1000 still owed. Neither the end of the body nor a close can therefore be what
    // releases a read.
    LoopbackServer server([](ServerConnection& connection) {
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n0123456789");
        if (!connection.waitForStop(300ms)) {
            connection.send("abcdefghij");
        }
        connection.waitForStop(forever);
    });
    Request request = get(server.url("/update.zip"));
    // Keeps a read that waits for more data from hanging the test: it fails with an error after 10
    // seconds.
    request.timeLimit = 10s;
    const auto response = sendOk(request);
    ASSERT_TRUE(response);
    std::vector<char> part(std::size_t{1024} * 1024);  // as large as a download's
    // Reads until at least size bytes have gathered, since one read may return fewer. Whatever a
    // read returns is kept, so data beyond the expected 10 would show in the comparison.
    const auto readText = [&](std::size_t size) -> Result<std::string> {
        std::string text;
        while (text.size() < size) {
            auto count = response->read(part);
            if (!count) {
                return std::unexpected(count.error());
            }
            text.append(part.data(), *count);
        }
        return text;
    };
    const auto first = readText(10);
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(*first, "0123456789");
    const auto start = Clock::now();
    const auto second = readText(10);
    ASSERT_TRUE(second) << second.error().text();
    EXPECT_EQ(*second, "abcdefghij");
    // The server pauses for 300 ms between the parts, which leaves about 200 ms for handing over
    // the second.
    EXPECT_LT(Clock::now() - start, 500ms);
}

// "/hops/N" redirects to "/hops/N-1" with a relative Location; "/hops/0" is the end.
LoopbackServer::Handler countdown() {
    return [](ServerConnection& connection) {
        const std::string target = connection.request().target();
        const int left = std::stoi(target.substr(target.rfind('/') + 1));
        if (left == 0) {
            connection.send(answer("200 OK", {}, "arrived"));
        } else {
            // For "/hops/3" the Location is just "2". Resolved against the current URL it replaces
            // the last segment and gives "/hops/2".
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
    // Ten redirects and the final answer make 11 requests, so 10 hops are still within the limit
    // and the 11 needed below are one too many.
    EXPECT_EQ(server.requests().size(), 11U);

    const auto tooMany = client->send(get(server.url("/hops/11")));
    ASSERT_FALSE(tooMany);
    EXPECT_EQ(tooMany.error().text(), "重定向次数过多 (超过 10 次)");

    Request notFollowed = get(server.url("/hops/3"));
    // With following turned off, the redirect itself is the result: a response with its Location
    // as the server wrote it, not an error.
    notFollowed.redirects.follow = false;
    const auto redirect = sendOk(notFollowed);
    EXPECT_EQ(redirect->head().statusLine, "302 Found");
    EXPECT_EQ(findHeader(redirect->head().headers, "Location"), "2");
}

TEST_F(WinHttpClientTest, RedirectsChangeMethodAndBodyByStatus) {
    // Declared before the redirecting server, whose handler refers to it, so it is also destroyed
    // after it.
    LoopbackServer target(
        [](ServerConnection& connection) { connection.send(answer("200 OK", {}, "done")); });
    LoopbackServer redirecting([&](ServerConnection& connection) {
        const std::string status = connection.request().target().substr(1);
        connection.send(answer(status + " Moved", {{"Location", target.url("/to")}}));
    });
    // The method expected after a POST is redirected: 301, 302 and 303 turn it into a GET, while
    // 307 and 308 repeat it unchanged.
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
        // The target server goes on recording through the loop, so the last entry belongs to this
        // status.
        const auto arrived = target.requests().back();
        EXPECT_EQ(arrived.requestLine, method + " /to HTTP/1.1");
        // The caller set Host to the first server's port. Sent on unchanged it would name the
        // wrong server, so the client has to replace it on the way.
        EXPECT_EQ(findHeader(arrived.headers, "Host"), "127.0.0.1:" + std::to_string(target.port()));
        EXPECT_EQ(arrived.body, method == "POST" ? "{}" : "");
        // Content-Type describes the body, so it has to go when the body is dropped and stay when
        // it is repeated.
        EXPECT_EQ(findHeader(arrived.headers, "Content-Type").has_value(), method == "POST");
    }
}

TEST_F(WinHttpClientTest, RefusesRequestsThatCannotBeSentSafely) {
    // Each URL has one unacceptable part: a scheme that is not HTTP, a port above 65535, or a user
    // name in front of the host.
    for (const char* url : {"ftp://127.0.0.1/", "http://127.0.0.1:99999/", "http://user@127.0.0.1/"}) {
        EXPECT_FALSE(client->send(get(url))) << url;
    }
    Request injected = get("http://127.0.0.1:1/");
    // The line break would end the header line early and make X-B a header of its own in the
    // request.
    injected.headers = {{"X-A", "1\r\nX-B: 2"}};
    EXPECT_FALSE(client->send(injected));
}

}  // namespace
}  // namespace qorvel::http
