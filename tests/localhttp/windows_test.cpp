// What only Windows shows: replacing a backup that another program holds open, listing names that
// are not valid UTF-16, and /read/path through WinHTTP against companion services on the loopback
// interface.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "assistant/localhttp/backup_routes.h"
#include "assistant/localhttp/file_io.h"
#include "assistant/localhttp/local_routes.h"
#include "assistant/localhttp/server.h"
#include "localhttp/support/http_test_client.h"
#include "localhttp/support/test_support.h"
#include "platform/executable.h"
#include "platform/win32/handle.h"

namespace qorvel::localhttp {
namespace {

using namespace testing;
using ::testing::AnyOf;
using ::testing::ElementsAre;

class ReplaceWhileReadTest : public ::testing::Test {
protected:
    HttpResponse post(HttpResponse (*route)(BackupStore&, const HttpRequest&), std::string body) {
        return route(store, HttpRequest{"POST", "/", std::move(body)});
    }
    win32::UniqueHandle openBackup(DWORD share) {
        return win32::UniqueHandle(CreateFileW(backup.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                               FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    static std::string readAll(const win32::UniqueHandle& file) {
        char buffer[64];
        DWORD count = 0;
        EXPECT_TRUE(ReadFile(file.get(), buffer, sizeof buffer, &count, nullptr));
        return std::string(buffer, count);
    }

    LogRecorder log;
    TempFolder root;
    BackupStore store{root.path()};
    fs::path backup = root.path() / "doc" / "t1" / "t1.json";
};

// Whether Windows lets a file that another program holds open be replaced depends on its share mode
// and on the Windows version. Either way the backup stays one whole version, the reader keeps the
// bytes it opened, and no temporary file is left behind.
TEST_F(ReplaceWhileReadTest, AnotherProgramReadingTheBackupNeverSeesOrLeavesAMix) {
    const DWORD shareModes[] = {FILE_SHARE_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE};
    for (const DWORD share : shareModes) {
        SCOPED_TRACE("share mode " + std::to_string(share));
        ASSERT_EQ(post(handleBackupWrite, R"({"task_id":"t1","type":"doc","data":"old"})").body, "ok");
        std::string expected;
        {
            const auto reader = openBackup(share);
            ASSERT_TRUE(reader);
            const auto response = post(handleBackupWrite, R"({"task_id":"t1","type":"doc","data":"new"})");
            EXPECT_THAT(response.body, AnyOf("ok", "Write file error"));
            expected = response.status == 200 ? "new" : "old";
            EXPECT_EQ(readAll(reader), "old");
        }
        EXPECT_EQ(post(handleBackupDownload, R"({"task_id":"t1","type":"doc"})").body, expected);
        EXPECT_THAT(treeOf(root.path() / "doc" / "t1"), ElementsAre("t1.json"));
    }
    // A program that doesn't share deletion always keeps the old version in place.
    ASSERT_EQ(post(handleBackupWrite, R"({"task_id":"t1","type":"doc","data":"old"})").body, "ok");
    const auto reader = openBackup(FILE_SHARE_READ);
    EXPECT_EQ(post(handleBackupWrite, R"({"task_id":"t1","type":"doc","data":"new"})").status, 500u);
}

// Another program can give a file a name that is not valid UTF-16 (an unpaired surrogate). The list
// turns each entry's name into UTF-8 through utf8Text, which must give U+FFFD for the bad unit rather
// than throw. Wine itself refuses such names and shows undecodable Unix names as U+FFFD, so the
// conversion is checked on the name alone.
TEST(BackupListOnWindowsTest, ANameThatIsNotValidUtf16GetsAReplacementCharacter) {
    const struct {
        std::wstring name;
        std::string utf8;
    } cases[] = {
        {L"a\xD800"
         L"b.json",
         "a\xEF\xBF\xBD"
         "b.json"},
        {L"\xDC00\xD83D\xDE00\xD83D", "\xEF\xBF\xBD\xF0\x9F\x98\x80\xEF\xBF\xBD"},
        {L"\x4E2D.json", "\xE4\xB8\xAD.json"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8Text(fs::path(c.name).filename()), c.utf8);
    }
}

// A stand-in for the companion service: answers /read/path as told, or not at all until it is
// dropped.
class FakeCompanion {
public:
    FakeCompanion() {
        Router router;
        router.add({"/read/path", [this](const HttpRequest&) { return reply(); }, Runs::whileWaiting});
        auto started = LocalHttpServer::start({"127.0.0.1", 0}, std::move(router));
        if (!started) {
            throw std::runtime_error(started.error().text());
        }
        server_ = std::move(*started);
    }
    ~FakeCompanion() {
        {
            const std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }
    FakeCompanion(const FakeCompanion&) = delete;
    FakeCompanion& operator=(const FakeCompanion&) = delete;

    void answer(unsigned status, std::string body) {
        const std::lock_guard lock(mutex_);
        status_ = status;
        body_ = std::move(body);
    }
    void keepSilent() {
        const std::lock_guard lock(mutex_);
        silent_ = true;
    }
    [[nodiscard]] std::string url() const {
        return "http://127.0.0.1:" + std::to_string(server_->port()) + "/read/path";
    }

private:
    HttpResponse reply() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(30), [this] { return !silent_ || released_; });
        HttpResponse response;
        response.status = status_;
        response.body = body_;
        return response;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    unsigned status_ = 200;
    std::string body_;
    bool silent_ = false;
    bool released_ = false;
    std::unique_ptr<LocalHttpServer> server_;  // last: stopped before the rest goes
};

class ReadPathThroughWinHttpTest : public ::testing::Test {
protected:
    std::unique_ptr<LocalHttpServer> serve(std::string companionUrl) {
        auto client = http::makePlatformHttpClient();
        EXPECT_TRUE(client);
        LocalServices services;
        services.dataDir = root.path();
        services.pathRelay.executablePath = platform::executablePath;
        services.pathRelay.companion = std::move(*client);
        services.pathRelay.companionUrl = std::move(companionUrl);
        auto started = LocalHttpServer::start({"127.0.0.1", 0}, makeLocalRoutes(std::move(services)));
        EXPECT_TRUE(started);
        return std::move(*started);
    }
    std::string phonePathVia(const std::string& companionUrl) {
        const auto server = serve(companionUrl);
        const auto response = httpRequest(server->port(), "GET", "/read/path");
        EXPECT_TRUE(response);
        if (!response) {
            return "<no answer>";
        }
        EXPECT_EQ(response->status, 200u);
        const auto answer = nlohmann::json::parse(response->body);
        EXPECT_EQ(response->body.back(), '\n');
        return answer.at("phone_path").get<std::string>();
    }

    LogRecorder log;
    TempFolder root;
    FakeCompanion companion;
};

TEST_F(ReadPathThroughWinHttpTest, RelaysThePathOfA200Answer) {
    companion.answer(200, R"({"path":"D:\\x <&>"})");
    EXPECT_EQ(phonePathVia(companion.url()), "D:\\x <&>");
}

TEST_F(ReadPathThroughWinHttpTest, IgnoresOtherStatusesAndNonTextPaths) {
    companion.answer(404, R"({"path":"D:\\x"})");
    EXPECT_EQ(phonePathVia(companion.url()), "");
    companion.answer(200, R"({"path":5})");
    EXPECT_EQ(phonePathVia(companion.url()), "");
}

TEST_F(ReadPathThroughWinHttpTest, GivesUpOnASilentCompanionAfterFiveSeconds) {
    companion.keepSilent();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(phonePathVia(companion.url()), "");
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(4500));
    EXPECT_LT(waited, std::chrono::seconds(15));
}

TEST_F(ReadPathThroughWinHttpTest, WithoutACompanionThePathAnswerStillComesWithTheProgramsFolder) {
    // A port that was free a moment ago and has no listener now.
    std::uint16_t freePort = 0;
    {
        auto probe = LocalHttpServer::start({"127.0.0.1", 0}, Router{});
        ASSERT_TRUE(probe);
        freePort = (*probe)->port();
    }
    const auto server = serve("http://127.0.0.1:" + std::to_string(freePort) + "/read/path");
    const auto response = httpRequest(server->port(), "POST", "/read/path");
    ASSERT_TRUE(response);
    const auto answer = nlohmann::json::parse(response->body);
    EXPECT_EQ(answer.at("phone_path"), "");
    const std::string folder = answer.at("kiru_path");
    EXPECT_EQ(folder, utf8Text(platform::executablePath()->parent_path()));
    EXPECT_TRUE(fs::path(folder).is_absolute()) << folder;
    EXPECT_NE(folder.back(), '\\');
    EXPECT_TRUE(log.events().empty());
}

}  // namespace
}  // namespace qorvel::localhttp
