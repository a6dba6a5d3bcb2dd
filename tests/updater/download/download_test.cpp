/*
 * Runs downloadUpdate against in-memory HTTP clients and checks what comes out: the returned path
 * or error, the update.zip in a temporary folder, and the messages sent through an UpdateChannel.
 * A typical fixture test scripts an answer for a URL, calls download on its own thread, then
 * closes the log and compares the messages in order. The fixture's objects live for a whole test,
 * so repeated downloads share one archive path, one message list and one stop state. The reporter
 * tests at the end use a client whose body arrives slowly, so that several report intervals pass.
 */
#include "updater/download/download.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "fakes/http/fake_http_client.h"
#include "message_log.h"
#include "support/read_file.h"
#include "support/temp_folder.h"

// The download's steps over the scripted client: messages, the file, every failure text.

namespace qorvel::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using http::FakeHttpClient;
using testing::expectPercentMessagesBetweenFirstAndLast;
using testing::MessageLog;
using testing::onlyProgress;
using testing::onlyStatus;
using testing::statusAndProgress;
using Clock = std::chrono::steady_clock;

const std::string releaseUrl = "https://dl.qorvel.com/releases/v0.2.0.zip";

using qorvel::testing::readFile;

// The i / 251 term makes neighbouring 256-byte blocks differ: i * 7 alone repeats after 256 bytes,
// while here byte 0 is 0 and byte 256 is 1792 + 1, cut to 1. Swapped neighbours therefore show up
// when the file is compared.
std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    }
    return bytes;
}

class DownloadTest : public ::testing::Test {
protected:
    // The token comes from the fixture's stop source, so once a test has requested a stop, its
    // later calls start out cancelled.
    Result<fs::path> download(const std::string& url, const DownloadLimits& limits = {}) {
        return downloadUpdate(stop.get_token(), channel, client, url, temp.path(), limits);
    }

    [[nodiscard]] fs::path archive() const { return temp.path() / "update.zip"; }

    qorvel::testing::TempFolder temp{"qorvel-download"};
    // Must be declared before log, which is constructed from it: members are built in this order
    // and destroyed in reverse.
    UpdateChannel channel{updateChannelCapacity};
    MessageLog log{channel};
    FakeHttpClient client;
    std::stop_source stop;
};

TEST_F(DownloadTest, FastDownloadOfKnownSizeSendsTheStartAndTheFinalProgressOnly) {
    // 307217 bytes are no multiple of the chunk size 5000: 61 full chunks leave a last one of 2217
    // bytes.
    const std::string body = pattern(300 * 1024 + 17);
    client.answer("GET", releaseUrl, {.body = body, .chunkSize = 5000});

    const auto path = download(releaseUrl);

    ASSERT_TRUE(path) << path.error().text();
    EXPECT_EQ(*path, archive());
    EXPECT_EQ(readFile(*path), body);
    // The exact comparison also fails on a stray per-cent message, so the transfer has to end
    // before the default report interval does.
    EXPECT_EQ(log.closeAndCollect(),
              (std::vector<updateMessage>{statusAndProgress("正在下载更新...", 0), onlyProgress(1)}));
    const auto requests = client.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].timeLimit, 600s);
    EXPECT_TRUE(requests[0].redirects.follow);
    EXPECT_TRUE(requests[0].redirects.refuseHttpsToHttp);
    // No stop is requested here; a token that could be stopped shows that the caller's token
    // reached the request.
    EXPECT_TRUE(requests[0].cancellation.stop_possible());
}

TEST_F(DownloadTest, UnknownSizeIsAnnouncedAndAnExistingArchiveIsReplaced) {
    // The old file is far longer than the six new bytes, so writing over it without truncating
    // would leave a tail that the content check finds.
    temp.write("update.zip", pattern(100000));
    client.answer("GET", releaseUrl, {.body = "PK new", .declareLength = false});

    const auto path = download(releaseUrl);

    ASSERT_TRUE(path) << path.error().text();
    EXPECT_EQ(readFile(*path), "PK new");
    EXPECT_EQ(log.closeAndCollect(),
              (std::vector<updateMessage>{statusAndProgress("正在下载更新...", 0),
                                          onlyStatus("正在下载更新 (大小未知)..."), onlyProgress(1)}));
}

TEST_F(DownloadTest, RedirectsAreCheckedByTheSourcePolicy) {
    client.answer("GET", releaseUrl, {});
    ASSERT_TRUE(download(releaseUrl));
    // Takes the check out of the recorded request and calls it directly, so the redirect rule is
    // tested without scripting a redirect.
    const auto check = client.requests().at(0).redirects.checkTarget;
    ASSERT_TRUE(check);
    EXPECT_TRUE(check(*http::parseUrl("https://cdn.example/r.zip")));
    // Plain HTTP passes here because the host is the local machine; the same scheme with another
    // host is refused below.
    EXPECT_TRUE(check(*http::parseUrl("http://127.0.0.1:8000/r.zip")));
    const Status refused = check(*http::parseUrl("http://cdn.example/r.zip"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "下载地址不安全 (只允许 HTTPS 或本机地址): http://cdn.example/r.zip");
}

// Failures before anything is sent: no message, no file, no request.
TEST_F(DownloadTest, EmptyOrPlainTextAddressesAreRefusedFirst) {
    const struct {
        std::string url;
        std::string error;
    } cases[] = {
        {"", "下载地址无效 (为空)"},
        {"http://dl.qorvel.com/releases/v0.2.0.zip",
         "下载地址不安全 (只允许 HTTPS 或本机地址): http://dl.qorvel.com/releases/v0.2.0.zip"},
        {"http://192.0.2.1:8080/r.zip",
         "下载地址不安全 (只允许 HTTPS 或本机地址): http://192.0.2.1:8080/r.zip"},
    };
    for (const auto& [url, error] : cases) {
        SCOPED_TRACE(url);
        const auto path = download(url);
        ASSERT_FALSE(path);
        EXPECT_EQ(path.error().text(), error);
    }
    // Checked once after the loop: the three calls share the client and the log, so a request or
    // message from any of them would still be there.
    EXPECT_TRUE(client.requests().empty());
    EXPECT_FALSE(fs::exists(archive()));
    EXPECT_TRUE(log.closeAndCollect().empty());
}

TEST_F(DownloadTest, FailuresAfterTheStartCarryTheirCause) {
    const std::string ftpUrl = "ftp://dl.qorvel.com/r.zip";
    const std::string refusedUrl = "https://dl.qorvel.com/refused.zip";
    const std::string missingUrl = "https://dl.qorvel.com/missing.zip";
    const std::string resetUrl = "https://dl.qorvel.com/reset.zip";
    const std::string shortUrl = "https://dl.qorvel.com/short.zip";
    client.answer("GET", refusedUrl, FakeHttpClient::failure(ErrorCode::connectionRefused));
    client.answer("GET", missingUrl, {.status = 404, .body = "release not found"});
    client.answer("GET", resetUrl, {.body = "PK\3\4", .readError = Error("连接被重置")});
    // Declares 10 bytes but delivers three (P, K and \3), which are the two numbers in the
    // expected text.
    client.answer("GET", shortUrl, {.headers = {{"Content-Length", "10"}}, .body = "PK\3"});

    // Order matters. The ftp case comes first, so the archive found after it can only come from
    // that call, and the short body comes last, so its three bytes are what the size check after
    // the loop sees. The ftp text is taken from parseUrl itself, so the test follows the parser's
    // wording.
    const struct {
        std::string url;
        std::string error;
    } cases[] = {
        {ftpUrl, "创建下载请求失败: " + http::parseUrl(ftpUrl).error().text()},
        {refusedUrl, "请求下载链接失败 " + refusedUrl + ": 发送请求失败: 无法连接到服务器"},
        {missingUrl,
         "下载服务器返回错误状态码: 404 404 Not Found (URL: " + missingUrl + ", 响应: release not found)"},
        {resetUrl, "下载过程中写入文件失败: 连接被重置"},
        {shortUrl, "下载过程中写入文件失败: 响应内容不完整 (收到 3 字节, 声明 10 字节)"},
    };
    for (const auto& [url, error] : cases) {
        SCOPED_TRACE(url);
        const auto path = download(url);
        ASSERT_FALSE(path);
        EXPECT_EQ(path.error().text(), error);
        // The archive is created before the request is built, which is why it exists even for an
        // address that cannot be parsed.
        EXPECT_TRUE(fs::exists(archive()));
    }
    // A refused status leaves the archive empty.
    EXPECT_EQ(fs::file_size(archive()), 3U);
    // Asks for the 404 again because the file now holds three bytes: a size of zero afterwards
    // proves that the new attempt emptied it.
    ASSERT_FALSE(download(missingUrl));
    EXPECT_EQ(fs::file_size(archive()), 0U);

    // Five cases and the repeated 404 give six equal start messages; a failed download sends no
    // final progress.
    EXPECT_EQ(log.closeAndCollect(),
              std::vector<updateMessage>(std::size(cases) + 1, statusAndProgress("正在下载更新...", 0)));
}

TEST_F(DownloadTest, ArchiveThatCannotBeCreated) {
    // This answer is there to stay unused: the empty request list at the end shows that the file
    // is opened before the client is asked.
    client.answer("GET", releaseUrl, {});
    const fs::path missingFolder = temp.path() / "gone";
    const auto path = downloadUpdate(stop.get_token(), channel, client, releaseUrl, missingFolder);
    ASSERT_FALSE(path);
    const std::string prefix = "创建本地下载文件失败 " + (missingFolder / "update.zip").string() + ": ";
    // The rest of the text is the system's reason, which varies, so it is only required to be
    // non-empty.
    EXPECT_EQ(path.error().text().substr(0, prefix.size()), prefix);
    EXPECT_GT(path.error().text().size(), prefix.size());
    EXPECT_TRUE(client.requests().empty());
}

TEST_F(DownloadTest, TimeLimitCoversTheBody) {
    // Two of the 100 declared bytes arrive and then nothing more, so the time limit has to end the
    // read.
    client.answer("GET", releaseUrl,
                  {.headers = {{"Content-Length", "100"}}, .body = "PK", .stallAfterBody = true});
    const auto start = Clock::now();
    const auto path = download(releaseUrl, {.timeLimit = 300ms});
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().text(), "下载过程中写入文件失败: 请求超时");
    EXPECT_EQ(path.error().code(), ErrorCode::timeout);
    EXPECT_GE(Clock::now() - start, 300ms);
}

TEST_F(DownloadTest, CancellationEndsTheTransferAtOnceAndStopsTheReporter) {
    client.answer("GET", releaseUrl,
                  {.headers = {{"Content-Length", "1000"}}, .body = pattern(500), .stallAfterBody = true});
    // Written by the canceller thread and read here only after join, which orders the two
    // accesses. It is declared before the thread, so it outlives it.
    Clock::time_point stoppedAt;
    std::jthread canceller([&] {
        // Leaves room for several 100 ms report intervals, so the reporter can tell 500 of 1000
        // bytes as 50% before the stop.
        std::this_thread::sleep_for(700ms);
        stoppedAt = Clock::now();
        stop.request_stop();
    });
    const auto path = download(releaseUrl, {.reportInterval = 100ms});
    // Taken before join, so that waiting for the thread is not counted as cancellation time.
    const auto ended = Clock::now();
    canceller.join();

    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().text(), "下载被取消: 操作已取消");
    EXPECT_EQ(path.error().code(), ErrorCode::cancelled);
    EXPECT_LT(ended - stoppedAt, 500ms);
    // The reporter told the half that had arrived, and nothing came after the function returned.
    const auto messages = log.closeAndCollect();
    ASSERT_GE(messages.size(), 2U);
    EXPECT_EQ(messages.front(), statusAndProgress("正在下载更新...", 0));
    EXPECT_EQ(messages.back(), statusAndProgress("正在下载更新... 50%", 0.5F));

    // Cancelled before the request: no answer is waited for.
    const auto early = download(releaseUrl);
    // The stop source keeps its stopped state, so this second call is cancelled from the start.
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().text(), "下载被取消: 操作已取消");
}

// A body that arrives in timed parts, for the reporter's pace.
class PacedResponse final : public http::Response {
public:
    // The base is initialised first, so head sees the full size before body is moved from;
    // partSize_ must then use body_, not the emptied parameter. parts has to lie between 1 and the
    // body size: a larger value makes partSize_ zero, and readSome would report the end too early.
    PacedResponse(std::string body, std::size_t parts, std::chrono::milliseconds pause, bool declareLength)
        : http::Response(head(body.size(), declareLength), "GET"),
          body_(std::move(body)),
          partSize_(body_.size() / parts),
          pause_(pause) {}

protected:
    // Sleeps before handing out data but not before the final 0 that marks the end. A buffer
    // smaller than a part means more reads, and so more pauses.
    Result<std::size_t> readSome(std::span<char> buffer) override {
        if (offset_ == body_.size()) {
            return 0;
        }
        std::this_thread::sleep_for(pause_);
        const std::size_t count = std::min({buffer.size(), partSize_, body_.size() - offset_});
        std::copy_n(body_.data() + offset_, count, buffer.data());
        offset_ += count;
        return count;
    }

private:
    // Static because it runs before the base class exists. Leaving contentLength unset is what
    // makes the size unknown to the download.
    static http::ResponseHead head(std::size_t size, bool declareLength) {
        http::ResponseHead head{.status = 200, .statusLine = "200 OK"};
        if (declareLength) {
            head.contentLength = size;
        }
        return head;
    }

    // Must stay before partSize_, whose initialiser reads it.
    std::string body_;
    std::size_t partSize_;
    std::chrono::milliseconds pause_;
    std::size_t offset_ = 0;
};

class PacedClient final : public http::HttpClient {
public:
    explicit PacedClient(bool declareLength) : declareLength_(declareLength) {}
    Result<std::unique_ptr<http::Response>> send(const http::Request&) override {
        // 20000 bytes in 20 parts are 1000 bytes per 40 ms, so the body takes at least 800 ms,
        // several times the 100 ms report interval used below.
        return std::make_unique<PacedResponse>(pattern(20 * 1000), 20, 40ms, declareLength_);
    }

private:
    bool declareLength_;
};

std::vector<updateMessage> pacedDownload(bool declareLength) {
    qorvel::testing::TempFolder temp{"qorvel-download"};
    UpdateChannel channel{updateChannelCapacity};
    MessageLog log{channel};
    PacedClient client(declareLength);
    // The empty stop token can never be triggered, so this transfer runs to its end.
    const auto path = downloadUpdate({}, channel, client, releaseUrl, temp.path(), {.reportInterval = 100ms});
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(path) << path.error().text();
    return log.closeAndCollect();
}

TEST(DownloadReporter, PercentMessagesAtItsPaceWhileTheSizeIsKnown) {
    const auto messages = pacedDownload(true);
    // Five messages mean at least three per-cent ones between the start and the final progress,
    // fewer than 800 ms would allow, which tolerates a slow machine.
    ASSERT_GE(messages.size(), 5U);
    EXPECT_EQ(messages.front(), statusAndProgress("正在下载更新...", 0));
    EXPECT_EQ(messages.back(), onlyProgress(1));
    expectPercentMessagesBetweenFirstAndLast(messages);
}

TEST(DownloadReporter, NoPercentMessagesWithoutASize) {
    // The body is as slow as in the test above, so the missing per-cent messages are due to the
    // unknown size, not to a quick finish.
    EXPECT_EQ(pacedDownload(false),
              (std::vector<updateMessage>{statusAndProgress("正在下载更新...", 0),
                                          onlyStatus("正在下载更新 (大小未知)..."), onlyProgress(1)}));
}

}  // namespace
}  // namespace qorvel::updater
