/*
 * Pins down how a manifest is fetched, has its development origins replaced by the public office
 * URL and is stored in the share folder. The plain text functions are tested directly; the
 * download tests script one answer in a fake HTTP client and then compare the returned status, the
 * log events and the file on disk. The target folder is the global ShareDirectoryPath, which the
 * fixture points at a temporary folder before each test and clears afterwards. In the failure
 * cases an earlier manifest must come through unchanged.
 */
#include "assistant/office/manifest_download.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "assistant/office/share.h"
#include "fakes/http/fake_http_client.h"
#include "fakes/log/log_recorder.h"
#include "support/read_file.h"
#include "support/temp_folder.h"

namespace qorvel {
namespace {

using qorvel::testing::readFile;

using namespace std::chrono_literals;
using http::FakeHttpClient;
using log::Level;
using testing::EventSummary;

const std::string manifestUrl = "https://office.example.test/office/manifest.xml";

// No time limit is set here, so downloads made with these settings run under the default one,
// which the first download test expects to be 60 seconds.
ManifestSettings settings() {
    return {.officeUrl = "https://office.example.test/office",
            .developmentOrigins = {"https://192.168.1.100:9800", "http://localhost:3000",
                                   "http://localhost:3001"}};
}

TEST(OfficeUrl, IsTheManifestHostsHttpsOriginWithTheOfficePath) {
    EXPECT_EQ(officeUrlFor("https://office.qorvel.com/office/manifest.xml"),
              "https://office.qorvel.com/office");
    // Scheme and port of the manifest's address are not carried over: http becomes https, and port
    // 9580 is dropped.
    EXPECT_EQ(officeUrlFor("http://127.0.0.1:9580/office/manifest.xml"), "https://127.0.0.1/office");
}

struct RewriteCase {
    const char* manifest;
    const char* stored;
};

class Rewrite : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(Rewrite, ReplacesEachOriginInOrderAsPlainText) {
    EXPECT_EQ(rewriteOrigins(GetParam().manifest, settings()), GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(
    Manifests, Rewrite,
    ::testing::Values(
        RewriteCase{"<a>https://cdn.example.test/x</a>", "<a>https://cdn.example.test/x</a>"},
        RewriteCase{"<SourceLocation DefaultValue=\"https://192.168.1.100:9800/taskpane.html\"/>",
                    "<SourceLocation DefaultValue=\"https://office.example.test/office/taskpane.html\"/>"},
        RewriteCase{"http://localhost:3000/a http://localhost:3001 http://localhost:3000",
                    "https://office.example.test/office/a https://office.example.test/office "
                    "https://office.example.test/office"},
        // A longer port keeps its extra digit behind the public origin.
        RewriteCase{"http://localhost:30001/x", "https://office.example.test/office1/x"},
        // Case-sensitive: only the exact text counts.
        RewriteCase{"HTTP://LOCALHOST:3000 https://192.168.1.100:98",
                    "HTTP://LOCALHOST:3000 https://192.168.1.100:98"},
        RewriteCase{"", ""}));

class DownloadXmlTest : public ::testing::Test {
protected:
    // ShareDirectoryPath is global, so a value left behind would reach the next test; TearDown
    // therefore clears it even when a test has changed it.
    void SetUp() override { ShareDirectoryPath = folder.path().string(); }
    void TearDown() override { ShareDirectoryPath.clear(); }

    Status download() { return downloadManifest(client, settings(), manifestUrl, "manifest.xml"); }
    [[nodiscard]] std::filesystem::path manifest() const { return folder.path() / "manifest.xml"; }

    testing::TempFolder folder{"qorvel-manifest"};
    FakeHttpClient client;
    testing::LogRecorder recorder;
};

TEST_F(DownloadXmlTest, StoresTheRewrittenManifestWithinOneTimeLimit) {
    folder.write("manifest.xml", "an earlier, longer manifest");
    client.answer("GET", manifestUrl, {.body = "<Url>http://localhost:3001/commands.html</Url>"});

    ASSERT_TRUE(download());
    EXPECT_EQ(readFile(manifest()), "<Url>https://office.example.test/office/commands.html</Url>");
    EXPECT_EQ(recorder.summaries(), (std::vector<EventSummary>{{Level::info, "文件写入成功", ""}}));
    const auto requests = client.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].timeLimit, 60s);
    EXPECT_TRUE(requests[0].headers.empty());
    EXPECT_TRUE(requests[0].redirects.follow);
    // Nothing is left beside the manifest.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

struct FailureCase {
    const char* name;
    FakeHttpClient::Reply reply;
    const char* error;  // how the returned error begins
    EventSummary event;

    // GoogleTest finds this through argument-dependent lookup and prints the case's name instead
    // of the bytes of the struct.
    friend void PrintTo(const FailureCase& testCase, std::ostream* out) { *out << testCase.name; }
};

// Deriving from the plain fixture and adding WithParamInterface gives these cases the same folder,
// client, recorder and download().
class DownloadFailure : public DownloadXmlTest, public ::testing::WithParamInterface<FailureCase> {};

// A 201 counts as a failure just like a 404, although it comes with a body. In BodyCutShort the
// text "new" arrives before the read fails, and it must not reach the file either.
TEST_P(DownloadFailure, LeavesTheEarlierManifest) {
    folder.write("manifest.xml", "earlier");
    client.answer("GET", manifestUrl, GetParam().reply);

    const Status status = download();
    ASSERT_FALSE(status);
    // Compared by its start, because for Refused the text after the colon is the transport's own
    // description.
    EXPECT_TRUE(status.error().text().starts_with(GetParam().error)) << status.error().text();
    const auto events = recorder.summaries();
    ASSERT_EQ(events.size(), 1U);
    // Level and message are compared; the event's error text is not.
    EXPECT_EQ(events[0].level, GetParam().event.level);
    EXPECT_EQ(events[0].message, GetParam().event.message);
    EXPECT_EQ(readFile(manifest()), "earlier");
}

INSTANTIATE_TEST_SUITE_P(Answers, DownloadFailure,
                         ::testing::Values(FailureCase{"Created",
                                                       {.status = 201, .body = "new"},
                                                       "服务器响应错误: 201 Created",
                                                       {Level::error, "服务器响应错误", ""}},
                                           FailureCase{"NotFound",
                                                       {.status = 404},
                                                       "服务器响应错误: 404 Not Found",
                                                       {Level::error, "服务器响应错误", ""}},
                                           FailureCase{"Refused",
                                                       FakeHttpClient::failure(ErrorCode::connectionRefused),
                                                       "下载文件失败: ",
                                                       {Level::error, "下载文件失败", ""}},
                                           FailureCase{"BodyCutShort",
                                                       {.body = "new", .readError = Error("连接被重置")},
                                                       "读取响应内容失败: 连接被重置",
                                                       {Level::error, "读取响应内容失败", "连接被重置"}}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(DownloadXmlTest, StatusTextIsLoggedInItsField) {
    client.answer("GET", manifestUrl, {.status = 404});
    ASSERT_FALSE(download());
    EXPECT_EQ(recorder.events().at(0).fields.value("status", ""), "404 Not Found");
}

TEST_F(DownloadXmlTest, ABodyThatStallsEndsAtTheTimeLimit) {
    // The body starts and then stalls, so it is the 200 ms limit that ends the read. The part
    // already received must not show up as a manifest.
    client.answer("GET", manifestUrl, {.body = "<part", .stallAfterBody = true});
    const Status status =
        downloadManifest(client, {.officeUrl = "x", .timeLimit = 200ms}, manifestUrl, "manifest.xml");
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().is(ErrorCode::timeout)) << status.error().text();
    EXPECT_FALSE(std::filesystem::exists(manifest()));
}

TEST_F(DownloadXmlTest, WithoutAShareFolderNothingIsFetched) {
    // Undoes what SetUp has set. The path is checked before the request goes out, so the client
    // has seen no request at all when the error comes back.
    ShareDirectoryPath.clear();
    const Status status = download();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().text(), "共享文件夹路径未初始化");
    EXPECT_TRUE(client.requests().empty());
    EXPECT_EQ(recorder.summaries(),
              (std::vector<EventSummary>{{Level::error, "共享文件夹路径未初始化", ""}}));
}

TEST_F(DownloadXmlTest, AMissingFolderFailsToCreateTheFile) {
    // The download does not make the share folder itself: the answer is fetched, and creating the
    // file is what fails.
    ShareDirectoryPath = (folder.path() / "gone").string();
    client.answer("GET", manifestUrl, {.body = "new"});
    const Status status = download();
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().text().starts_with("创建文件失败: ")) << status.error().text();
    EXPECT_EQ(recorder.summaries().at(0).message, "创建文件失败");
}

}  // namespace
}  // namespace qorvel
