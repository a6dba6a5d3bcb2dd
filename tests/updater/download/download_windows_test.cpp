/*
 * Exercises the downloadUpdate overload that takes no client, so real HTTP traffic runs between it
 * and a loopback server started by the test. The server's handler decides the pace, the declared
 * length, redirects and stalls, while the test thread blocks in download and afterwards checks the
 * result, the archive and the collected messages. Handlers made by the helpers refer to the test's
 * body string, which therefore has to be declared before the server. Several tests depend on real
 * time, so their bounds leave slack for scheduling.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "http/loopback_server.h"
#include "message_log.h"
#include "support/read_file.h"
#include "support/temp_folder.h"
#include "updater/download/download.h"

// The download through WinHTTP against stand-in servers on 127.0.0.1.

namespace qorvel::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using http::testing::answer;
using http::testing::LoopbackServer;
using http::testing::ServerConnection;
using testing::expectPercentMessagesBetweenFirstAndLast;
using testing::MessageLog;
using testing::onlyProgress;
using testing::onlyStatus;
using testing::statusAndProgress;
using Clock = std::chrono::steady_clock;

constexpr auto forever = 60s;

// The i / 4093 term tells neighbouring 4096-byte blocks apart, which i * 13 alone would make
// equal: byte 0 is 0, byte 4096 is 53248 + 1, cut to 1.
std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 13 + i / 4093) & 0xff);
    }
    return bytes;
}

using qorvel::testing::readFile;

// Sends the body in `parts` pieces with a pause before each, with or without a declared length.
LoopbackServer::Handler paced(const std::string& body, int parts, std::chrono::milliseconds pause,
                              bool declareLength) {
    // Holds body by reference, so the caller's string must outlive the server; the other values
    // are copied.
    return [&body, parts, pause, declareLength](ServerConnection& connection) {
        // Without a Content-Length the closing of the connection marks the end of the body, hence
        // Connection: close in both heads.
        connection.send(declareLength ? "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                            "\r\nConnection: close\r\n\r\n"
                                      : std::string("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"));
        // Integer division: a remainder goes out as one extra piece, and a body shorter than parts
        // would give zero and a loop that does not advance. The callers divide evenly, for example
        // 2 MiB by 16 into 131072 bytes.
        const std::size_t part = body.size() / parts;
        for (std::size_t offset = 0; offset < body.size(); offset += part) {
            // The pause doubles as the stop check, so a server that is shut down early does not
            // sit through the remaining pieces.
            if (connection.waitForStop(pause)) {
                return;
            }
            connection.send(std::string_view(body).substr(offset, part));
        }
    };
}

class WindowsDownloadTest : public ::testing::Test {
protected:
    Result<fs::path> download(const std::string& url, const DownloadLimits& limits = {}) {
        return downloadUpdate(stop.get_token(), channel, url, temp.path(), limits);
    }

    [[nodiscard]] fs::path archive() const { return temp.path() / "update.zip"; }

    qorvel::testing::TempFolder temp{"qorvel-download"};
    // Declared before log, which is constructed from it and must be destroyed first.
    UpdateChannel channel{updateChannelCapacity};
    MessageLog log{channel};
    std::stop_source stop;
};

TEST_F(WindowsDownloadTest, KnownSizeGivesPercentMessagesEveryHalfSecond) {
    const std::string body = pattern(2 * 1024 * 1024);
    // 16 pauses of 100 ms stretch the transfer to at least 1.6 s, enough for about three reports
    // at the default half-second interval.
    LoopbackServer server(paced(body, 16, 100ms, true));

    const auto start = Clock::now();
    const auto path = download(server.url("/releases/v0.2.0.zip"));
    const auto took = Clock::now() - start;

    ASSERT_TRUE(path) << path.error().text();
    EXPECT_EQ(*path, archive());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two megabytes.
    EXPECT_TRUE(readFile(*path) == body);
    const auto messages = log.closeAndCollect();
    // Asks for two per-cent messages, one fewer than expected, and also keeps the size() - 2 below
    // from wrapping round.
    ASSERT_GE(messages.size(), 4U);
    EXPECT_EQ(messages.front(), statusAndProgress("正在下载更新...", 0));
    EXPECT_EQ(messages.back(), onlyProgress(1));
    expectPercentMessagesBetweenFirstAndLast(messages);
    // At most one per-cent message per half second.
    EXPECT_LE(messages.size() - 2, static_cast<std::size_t>(took / 500ms));
}

TEST_F(WindowsDownloadTest, UnknownSizeGivesNoPercentMessages) {
    const std::string body = pattern(512 * 1024);
    // At least 1.2 s in total, so two report intervals pass and a per-cent message would have had
    // its chance to appear.
    LoopbackServer server(paced(body, 8, 150ms, false));

    const auto path = download(server.url("/r.zip"));

    ASSERT_TRUE(path) << path.error().text();
    EXPECT_TRUE(readFile(*path) == body);
    EXPECT_EQ(log.closeAndCollect(),
              (std::vector<updateMessage>{statusAndProgress("正在下载更新...", 0),
                                          onlyStatus("正在下载更新 (大小未知)..."), onlyProgress(1)}));
}

TEST_F(WindowsDownloadTest, FastDownloadAfterARedirectSendsOnlyTheFinalProgress) {
    const std::string body = pattern(200 * 1024 + 5);
    LoopbackServer server([&](ServerConnection& connection) {
        if (connection.request().target() == "/latest") {
            // The relative Location leads back to this server, so the redirect target is again a
            // local address, which the source policy accepts over plain HTTP.
            connection.send(answer("302 Found", {{"Location", "/releases/v0.2.0.zip"}}));
        } else {
            connection.send(answer("200 OK", {}, body));
        }
    });

    const auto path = download(server.url("/latest"));

    ASSERT_TRUE(path) << path.error().text();
    EXPECT_TRUE(readFile(*path) == body);
    EXPECT_EQ(log.closeAndCollect(),
              (std::vector<updateMessage>{statusAndProgress("正在下载更新...", 0), onlyProgress(1)}));
    // One request for /latest and one for its target.
    EXPECT_EQ(server.requests().size(), 2U);
}

TEST_F(WindowsDownloadTest, ErrorStatusCarriesItsBody) {
    LoopbackServer server([](ServerConnection& connection) {
        connection.send(answer("404 Not Found", {}, "no such release"));
    });
    const std::string url = server.url("/releases/v9.zip");

    const auto path = download(url);

    ASSERT_FALSE(path);
    // The number appears twice because the status code is followed by the status line, which
    // starts with 404 itself.
    EXPECT_EQ(path.error().text(),
              "下载服务器返回错误状态码: 404 404 Not Found (URL: " + url + ", 响应: no such release)");
    // The file is created before the answer is known; the error body goes into the message and not
    // into the archive.
    EXPECT_EQ(fs::file_size(archive()), 0U);
}

// 192.0.2.1 is a documentation address: the policy refuses it before any connection is tried.
TEST_F(WindowsDownloadTest, PlainTextAddressOfAnotherHostIsRefusedBeforeAnyConnection) {
    const auto path = download("http://192.0.2.1/releases/v0.2.0.zip");
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().text(),
              "下载地址不安全 (只允许 HTTPS 或本机地址): http://192.0.2.1/releases/v0.2.0.zip");
    EXPECT_FALSE(fs::exists(archive()));
    EXPECT_TRUE(log.closeAndCollect().empty());
}

TEST_F(WindowsDownloadTest, RedirectToAPlainTextAddressOfAnotherHostIsRefused) {
    LoopbackServer server([](ServerConnection& connection) {
        connection.send(answer("302 Found", {{"Location", "http://192.0.2.1/releases/v0.2.0.zip"}}));
    });
    const std::string url = server.url("/latest");

    const auto path = download(url);

    ASSERT_FALSE(path);
    // The first address is local and passes the policy, so the refusal comes while the redirect is
    // followed and is wrapped in the request's failure text, which names the original address.
    EXPECT_EQ(path.error().text(), "请求下载链接失败 " + url +
                                       ": 下载地址不安全 (只允许 HTTPS 或本机地址): "
                                       "http://192.0.2.1/releases/v0.2.0.zip");
    EXPECT_EQ(server.requests().size(), 1U);
}

// A server that sends the head and a quarter of `body`, then nothing until the test ends.
auto sendsAQuarterThenStalls(const std::string& body) {
    // Refers to body without copying it, as paced does.
    return [&body](ServerConnection& connection) {
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n");
        // For the 1 MiB bodies used below this is 262144 bytes, or 25%.
        connection.send(std::string_view(body).substr(0, body.size() / 4));
        connection.waitForStop(forever);
    };
}

// The download's own limit, carried to WinHTTP: a server that sends part of the body and then stalls
// ends the download when the limit is reached, not at the platform's idle limits.
TEST_F(WindowsDownloadTest, TimeLimitEndsABodyThatStalls) {
    const std::string body = pattern(1024 * 1024);
    LoopbackServer server(sendsAQuarterThenStalls(body));

    const auto start = Clock::now();
    // The head and first bytes arrive at once, so the limit runs out while the body is read; that
    // is why the error carries the write-phase prefix.
    const auto path = download(server.url("/r.zip"), {.timeLimit = 1500ms});
    const auto took = Clock::now() - start;

    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().text(), "下载过程中写入文件失败: 请求超时 (限时 1500 毫秒)");
    EXPECT_EQ(path.error().code(), ErrorCode::timeout);
    EXPECT_GE(took, 1500ms);
    // One second of slack above the limit, yet far below the 60 s for which the server may hold
    // the connection.
    EXPECT_LT(took, 2500ms);
}

TEST_F(WindowsDownloadTest, CancellationMidTransferEndsAtOnce) {
    const std::string body = pattern(1024 * 1024);
    LoopbackServer server(sendsAQuarterThenStalls(body));
    Clock::time_point stoppedAt;
    std::jthread canceller([&] {
        // Long enough for two half-second reports before the stop, so the last message can carry
        // the stalled progress.
        std::this_thread::sleep_for(1200ms);
        stoppedAt = Clock::now();
        stop.request_stop();
    });

    const auto path = download(server.url("/r.zip"));
    // Read before join, so the time the thread needs to finish is left out of the measurement.
    const auto ended = Clock::now();
    canceller.join();

    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().text(), "下载被取消: 操作已取消");
    EXPECT_LT(ended - stoppedAt, 1s);
    const auto messages = log.closeAndCollect();
    ASSERT_GE(messages.size(), 2U);
    // The reporter told what had arrived (up to a quarter) and stopped; no final progress.
    ASSERT_TRUE(messages.back().progress);
    // The server stops at exactly a quarter, so 0.25 is the ceiling; the lower bound leaves room
    // for bytes not yet counted at the last report.
    EXPECT_GT(*messages.back().progress, 0.2F);
    EXPECT_LE(*messages.back().progress, 0.25F);
    // rfind with position 0 looks at the beginning alone, so a result of 0 means that the text
    // starts with this prefix. The trailing space rules out the plain start message.
    EXPECT_EQ(messages.back().status->rfind("正在下载更新... ", 0), 0U);
}

}  // namespace
}  // namespace qorvel::updater
