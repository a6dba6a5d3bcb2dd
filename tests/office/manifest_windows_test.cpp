// The manifest download through WinHTTP from a stand-in manifest host on the loopback interface.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "assistant/office/manifest_download.h"
#include "assistant/office/share.h"
#include "fakes/log/log_recorder.h"
#include "http/loopback_server.h"
#include "support/read_file.h"
#include "support/temp_folder.h"

namespace qorvel {
namespace {

using qorvel::testing::readFile;

using namespace std::chrono_literals;
using http::testing::answer;
using http::testing::LoopbackServer;
using http::testing::ServerConnection;

class ManifestHostTest : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so client is not dereferenced while
    // empty; TearDown still runs and clears the global path.
    void SetUp() override {
        ShareDirectoryPath = folder.path().string();
        auto created = platformHttpClient();
        ASSERT_TRUE(created) << created.error().text();
        client = std::move(*created);
    }
    void TearDown() override { ShareDirectoryPath.clear(); }

    // Takes the program's built-in settings and replaces just the time limit, so the origins
    // rewritten below are the ones the program itself is set up with.
    Status download(const std::string& url, std::chrono::milliseconds timeLimit = 60s) {
        ManifestSettings settings = builtInManifestSettings();
        settings.timeLimit = timeLimit;
        return downloadManifest(*client, settings, url, "manifest.xml");
    }

    testing::TempFolder folder{"qorvel-manifest-host"};
    std::unique_ptr<http::HttpClient> client;
    testing::LogRecorder recorder;
};

TEST_F(ManifestHostTest, FollowsARedirectAndStoresTheRewrittenManifest) {
    // The macro must be a string literal, since it is joined with its neighbours at compile time.
    // The handler holds devOrigin by reference, so devOrigin is declared before the server and
    // outlives it.
    const std::string devOrigin = "https://" QORVEL_MANIFEST_TEST_SERVER ":9800";
    LoopbackServer server([&](ServerConnection& connection) {
        if (connection.request().target() == "/moved") {
            // The relative Location keeps the client on this host and port, so the second request
            // lands in this handler again and takes the other branch.
            connection.send(answer("302 Found", {{"Location", "/office/manifest.xml"}}));
        } else {
            connection.send(
                answer("200 OK", {{"Content-Type", "text/xml"}},
                       "<IconUrl DefaultValue=\"" + devOrigin + "/icon.png\"/><a>http://localhost:3000</a>"));
        }
    });
    folder.write("manifest.xml", "earlier");

    ASSERT_TRUE(download(server.url("/moved")));
    const std::string officeUrl = builtInManifestSettings().officeUrl;
    EXPECT_EQ(readFile(folder.path() / "manifest.xml"),
              "<IconUrl DefaultValue=\"" + officeUrl + "/icon.png\"/><a>" + officeUrl + "</a>");
    // One download makes two requests: the first for /moved, the second for the redirect's target.
    ASSERT_EQ(server.requests().size(), 2U);
    EXPECT_EQ(server.requests()[1].requestLine, "GET /office/manifest.xml HTTP/1.1");
}

TEST_F(ManifestHostTest, ANotFoundAnswerLeavesTheEarlierManifest) {
    LoopbackServer server(
        [](ServerConnection& connection) { connection.send(answer("404 Not Found", {}, "gone")); });
    folder.write("manifest.xml", "earlier");

    const Status status = download(server.url("/office/manifest.xml"));
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().text(), "服务器响应错误: 404 Not Found");
    EXPECT_EQ(readFile(folder.path() / "manifest.xml"), "earlier");
}

TEST_F(ManifestHostTest, AHostThatStallsIsLeftAtTheTimeLimit) {
    LoopbackServer server([](ServerConnection& connection) {
        // The head is complete and promises 100 bytes, but just the 8 of "<partial" are sent and
        // the connection is held open. The status is therefore accepted and the failure falls in
        // reading the body, which the opening words of the error confirm below.
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n<partial");
        connection.waitForStop(60s);
    });
    const auto start = std::chrono::steady_clock::now();
    const Status status = download(server.url("/office/manifest.xml"), 1s);
    ASSERT_FALSE(status);
    // Fifteen seconds leave slack over the 1 second limit, yet stay far below the 60 seconds for
    // which the server would hold the connection.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    EXPECT_TRUE(status.error().is(ErrorCode::timeout)) << status.error().text();
    EXPECT_TRUE(status.error().text().starts_with("读取响应内容失败: ")) << status.error().text();
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "manifest.xml"));
}

// Run by tls_standin.sh, which starts a TLS host with a self-signed certificate on the port it names.
TEST_F(ManifestHostTest, ASelfSignedCertificateIsRefused) {
    // The variable is unset when the test is not started by the script. Without the TLS host the
    // connection would fail for a reason other than its certificate, so the test is skipped.
    const char* port = std::getenv("QORVEL_TLS_STANDIN_PORT");
    if (port == nullptr) {
        GTEST_SKIP() << "needs the TLS stand-in of tls_standin.sh";
    }
    folder.write("manifest.xml", "earlier");

    const Status status = download("https://127.0.0.1:" + std::string(port) + "/office/manifest.xml");
    ASSERT_FALSE(status);
    // Wine refuses the certificate (its trace shows ERROR_INTERNET_INVALID_CA) but reports the
    // handshake as a secure-channel error, 12157; Windows reports a certificate failure.
    EXPECT_TRUE(status.error().is(ErrorCode::certificate) || status.error().text().ends_with("12157"))
        << status.error().text();
    // The handshake fails before any answer arrives, so the error is that of the request, not of
    // the status or the body.
    EXPECT_TRUE(status.error().text().starts_with("下载文件失败: ")) << status.error().text();
    EXPECT_EQ(readFile(folder.path() / "manifest.xml"), "earlier");
}

}  // namespace
}  // namespace qorvel
