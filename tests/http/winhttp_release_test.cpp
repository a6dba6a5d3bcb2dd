#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "loopback_server.h"
#include "platform/http/http_client.h"
#include "platform/http/win32/winhttp_library.h"

// WinHTTP and all it brings along stay loaded only while requests are under way: released once no use
// has existed for the release delay, and loaded again for the next request.

namespace qorvel::http {
namespace {

using namespace std::chrono_literals;
using testing::answer;
using testing::LoopbackServer;
using testing::ServerConnection;
using Clock = std::chrono::steady_clock;

bool loaded() {
    return GetModuleHandleW(L"winhttp.dll") != nullptr;
}

bool releasedWithin(std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (loaded() && Clock::now() < end) {
        std::this_thread::sleep_for(10ms);
    }
    return !loaded();
}

// Runs `seam` in the release timer's callback before it takes the library's lock, for one test.
class ReleaseSeam {
public:
    explicit ReleaseSeam(std::function<void()> seam) { setReleaseSeamForTesting(std::move(seam)); }
    ~ReleaseSeam() { setReleaseSeamForTesting({}); }
    ReleaseSeam(const ReleaseSeam&) = delete;
    ReleaseSeam& operator=(const ReleaseSeam&) = delete;
};

class WinHttpReleaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(releasedWithin(10s)) << "still loaded after the earlier tests";
        auto made = makePlatformHttpClient();
        ASSERT_TRUE(made) << made.error().text();
        client = std::move(*made);
    }

    Result<std::unique_ptr<Response>> send() {
        Request request;
        request.url = server.url("/");
        return client->send(request);
    }

    // The body, or the error's text.
    std::string fetch() {
        auto response = send();
        auto body = response ? (*response)->readAll() : std::unexpected(response.error());
        return body ? *body : body.error().text();
    }

    LoopbackServer server{[](ServerConnection& connection) { connection.send(answer("200 OK", {}, "ok")); }};
    std::unique_ptr<HttpClient> client;
};

TEST_F(WinHttpReleaseTest, LoadedOnlyWhileRequestsAreUnderWay) {
    for (int round = 0; round < 2; ++round) {
        auto response = send();
        ASSERT_TRUE(response) << response.error().text();
        EXPECT_TRUE(loaded());
        EXPECT_EQ((*response)->readAll(), "ok");
        response->reset();
        EXPECT_TRUE(releasedWithin(5s)) << "round " << round;
    }
}

// The timer fires, and a use begins and ends before its callback takes the lock: the callback must not
// free WinHTTP at once, while a thread of WinHTTP may still be returning from that use's last notice.
TEST_F(WinHttpReleaseTest, NeverComesEarlierThanTheDelayAfterTheLastUse) {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Clock::time_point> lastUseEnded;
    bool begun = false;
    const ReleaseSeam seam([&] {
        {
            const std::lock_guard lock(mutex);
            if (lastUseEnded) {
                return;
            }
        }
        begun = WinHttpUse::begin().has_value();
        const std::lock_guard lock(mutex);
        lastUseEnded = Clock::now();
        changed.notify_all();
    });
    ASSERT_EQ(fetch(), "ok");

    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return lastUseEnded.has_value(); }));
    ASSERT_TRUE(begun);
    // The library notes the end a moment before the seam does.
    const auto earliest = *lastUseEnded + winHttpReleaseDelay - 20ms;
    lock.unlock();
    while (Clock::now() < earliest) {
        ASSERT_TRUE(loaded())
            << "released "
            << std::chrono::duration_cast<std::chrono::milliseconds>(earliest - Clock::now()).count()
            << " ms too early";
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(releasedWithin(5s));
}

// Several threads start requests just as the timer's callback goes to release WinHTTP, each round with a
// different head start.
TEST_F(WinHttpReleaseTest, RequestsStartingAsItIsReleasedSucceed) {
    std::mutex mutex;
    std::condition_variable changed;
    int firings = 0;
    std::chrono::milliseconds headStart{0};
    const ReleaseSeam seam([&] {
        std::chrono::milliseconds wait{};
        {
            const std::lock_guard lock(mutex);
            ++firings;
            wait = headStart;
        }
        changed.notify_all();
        std::this_thread::sleep_for(wait);
    });
    ASSERT_EQ(fetch(), "ok");

    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        {
            std::unique_lock lock(mutex);
            headStart = std::chrono::milliseconds(round * 7);
            const int seen = firings;
            ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return firings > seen; }));
        }
        std::vector<std::string> results(4);
        {
            std::vector<std::jthread> threads;
            for (auto& result : results) {
                threads.emplace_back([&] { result = fetch(); });
            }
        }
        for (const auto& result : results) {
            EXPECT_EQ(result, "ok");
        }
    }
}

}  // namespace
}  // namespace qorvel::http
