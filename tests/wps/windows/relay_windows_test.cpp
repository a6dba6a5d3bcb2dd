// The relay client and the installation flow through WinHTTP and the shell against the stand-in relay on
// 127.0.0.1:58890 (run inside a private network namespace) and the stand-in URL protocol handler.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "assistant/process/assistant_process.h"
#include "assistant/wps/install.h"
#include "assistant/wps/os.h"
#include "assistant/wps/relay_client.h"
#include "assistant/wps/server_id.h"
#include "fakes/log/log_recorder.h"
#include "platform/random.h"
#include "support/build_output.h"
#include "support/read_file.h"
#include "support/temp_folder.h"
#include "wps/stand_in/relay.h"
#include "wps/windows/protocol_registration.h"

namespace qorvel::wps {
namespace {

using qorvel::testing::readFile;

using namespace std::chrono_literals;
using qorvel::testing::TempFolder;
using qorvel::testing::waitUntil;
using ::testing::HasSubstr;
using testing::RelayAnswer;
using testing::StandInRelay;

// Has no trailing slash because the endpoints appended to it start with one.
const std::string relayUrl = "http://127.0.0.1:58890";

std::unique_ptr<http::HttpClient> relayClient() {
    auto client = os::makeRelayHttpClient();
    EXPECT_TRUE(client) << client.error().text();
    return client ? std::move(*client) : nullptr;
}

// Sends with the printed lines kept out of the test's output.
Result<std::string> post(const std::string& endpoint, const std::string& body = "{}") {
    // Made before the capture starts: GoogleTest prints failures to stdout, and a failure reported
    // by relayClient would otherwise be thrown away with the captured text.
    auto client = relayClient();
    ::testing::internal::CaptureStdout();
    auto answer = sendWpsPostRequest(*client, endpoint, body);
    ::testing::internal::GetCapturedStdout();
    return answer;
}

TEST(RelayTransport, TheRelayReceivesExactlyTheBrowserHeaderSetInOrder) {
    const StandInRelay relay({{"/version", {.body = "1"}}});
    const std::string body = R"({"serverId":"s"})";
    EXPECT_EQ(post("/version", body), "1");
    const auto received = relay.requests();
    ASSERT_EQ(received.size(), 1U);
    EXPECT_EQ(received[0].requestLine, "POST /version HTTP/1.1");
    // Compares whole lists, so a missing, extra or reordered header fails. The body is 16 bytes
    // long, which is the size relayHeaders gets here.
    EXPECT_EQ(received[0].headers, relayHeaders(body.size()));
    EXPECT_EQ(received[0].body, body);
}

TEST(RelayTransport, AnswersAndFailures) {
    // The explicit length of 14 is needed because the data contains zero bytes; built from the
    // literal alone, the string would end after 3 bytes.
    const std::string gzipBytes("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x33\x34\x02\x00", 14);
    const StandInRelay relay({
        {"/error", {.status = "500 Internal Server Error", .body = "x"}},
        {"/gzip", {.headers = {{"Content-Encoding", "gzip"}}, .body = gzipBytes}},
        {"/hang-up", {.hangUp = true}},
    });
    // The body must come back byte for byte, still compressed, although the answer declares a gzip
    // encoding.
    EXPECT_EQ(post("/gzip"), gzipBytes);

    auto failed = post("/error");
    ASSERT_FALSE(failed);
    // The error is built from the full URL, the numeric status and the answer's body; the reason
    // phrase "Internal Server Error" does not appear in it.
    EXPECT_EQ(failed.error().text(), "WPS 服务返回错误状态 (" + relayUrl + "/error): 500 - x");

    auto hungUp = post("/hang-up");
    ASSERT_FALSE(hungUp);
    // Compares only the context, which leaves the wording of the underlying cause open.
    EXPECT_EQ(hungUp.error().context(), "请求 WPS 服务失败 (" + relayUrl + "/hang-up)");
}

// No StandInRelay is created here, so the connection itself fails. That error names the base URL
// without the endpoint, whereas a failure after connecting, as with the hang-up, names the full
// URL.
TEST(RelayTransport, NothingListeningNamesTheRelayBaseUrl) {
    auto failed = post("/version");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().context(), "无法连接到 WPS 服务 (http://127.0.0.1:58890)。错误");
}

TEST(RelayTransport, AnAnswerLaterThanFiveSecondsFailsWithTheFullUrl) {
    const StandInRelay relay({{"/version", {.body = "late", .delay = 8s}}});
    const auto started = std::chrono::steady_clock::now();
    auto failed = post("/version");
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().context(), "请求 WPS 服务失败 (" + relayUrl + "/version)");
    EXPECT_TRUE(failed.error().is(ErrorCode::timeout)) << failed.error().text();
    // The bounds enclose the five-second limit: 100 ms of tolerance below it, and an upper bound
    // under the relay's 8 s delay, so a client that waited for the late answer would fail.
    EXPECT_GE(took, 4900ms);
    EXPECT_LT(took, 7s);
}

// Runs each test with a fresh temporary folder as the current directory, because InstallWPSPlugin
// takes no path and the stored server id is put in that folder for it to find. TearDown switches
// back before the folder member is destroyed, since Windows does not remove a directory that is
// still a process's current one.
class InstallAgainstStandIns : public ::testing::Test {
protected:
    void SetUp() override {
        previousDirectory_ = std::filesystem::current_path();
        std::filesystem::current_path(folder.path());
    }
    void TearDown() override { std::filesystem::current_path(previousDirectory_); }

    TempFolder folder;

private:
    std::filesystem::path previousDirectory_;
};

// The whole flow as the assistant runs it: the launch URL through the shell to the registered handler,
// which starts the relay program; then the relay's four endpoints.
TEST_F(InstallAgainstStandIns, LaunchesTheRelayThroughItsUrlProtocolAndTalksToIt) {
    const std::string storedId = "{5B3C1E9A-0F4D-4A7B-9C2E-1D2F3A4B5C6D}";
    // The file ends in a line break, while the launch URL and request bodies below must hold the
    // bare id, so this also checks that the line ending is dropped.
    folder.write(serverIdFileName, storedId + "\r\n");
    const testing::ProtocolRegistration protocol(testing::standInCommand(
        folder.path().wstring(), qorvel::testing::buildOutput(QORVEL_STAND_IN_RELAY_EXE).wstring()));
    ASSERT_TRUE(protocol.ok());

    ::testing::internal::CaptureStdout();
    const Status installed = InstallWPSPlugin();
    const std::string printed = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(installed) << installed.error().text() << "\n" << printed;

    EXPECT_EQ(readFile(folder.path() / "launch-url.txt"),
              "ksowpscloudsvr://start=RelayHttpServer&serverId=" + storedId);
    EXPECT_THAT(printed, HasSubstr("ShellExecuteW 调用成功，已发送命令触发 WPS。\n"));
    EXPECT_THAT(printed, HasSubstr("WPS 服务版本: 12.1.0.stand-in\n\n"));
    EXPECT_THAT(printed, HasSubstr("启用应用 qorvel_wps_ai 的结果: 'ok'\n"));
    EXPECT_THAT(printed, HasSubstr("  状态: 有效 (在线, 响应以 '<customUI' 开头)\n"));

    (void)post("/stand-in/stop");
    // The relay runs as its own process and looks for new requests every 100 ms, so its file lags
    // behind the answer to the stop request. It writes the list before it ends, so the stop
    // request is the last entry.
    ASSERT_TRUE(
        waitUntil([&] { return readFile(folder.path() / "requests.json").contains("/stand-in/stop"); }, 5s));
    const auto requests = nlohmann::json::parse(readFile(folder.path() / "requests.json"));
    // Four requests from the installation plus the stop request. Asserted rather than expected,
    // since the indexing below needs all five entries.
    ASSERT_EQ(requests.size(), 5U);
    const std::vector<std::string> targets{"/version", "/publishlist", "/deployaddons/runParams",
                                           "/redirect/runParams", "/stand-in/stop"};
    for (std::size_t i = 0; i < targets.size(); ++i) {
        EXPECT_EQ(requests[i]["target"], targets[i]);
    }
    EXPECT_EQ(requests[0]["body"], R"({"serverId":")" + storedId + R"("})");
    EXPECT_EQ(requests[1]["body"], R"({"serverId":")" + storedId + R"("})");

    // The two runParams bodies wrap the server id and an inner JSON text. That text is compared as
    // a string, so the order of its keys matters too.
    const auto enable = testing::openEnvelope(requests[2]["body"]);
    ASSERT_TRUE(enable);
    EXPECT_EQ(enable->serverId, storedId);
    const auto& addon = consts::PlusList().front();
    EXPECT_EQ(enable->innerJson, R"({"cmd":"enable","name":"qorvel_wps_ai","url":")" + addon.URL +
                                     R"(","addonType":"et","online":"true"})");

    const auto check = testing::openEnvelope(requests[3]["body"]);
    ASSERT_TRUE(check);
    EXPECT_EQ(check->serverId, storedId);
    // The last character of the add-on's URL is cut off before "/ribbon.xml" is appended: "a/b/"
    // becomes "a/b/ribbon.xml" without a double slash. The enable request above carries the URL
    // unchanged.
    EXPECT_EQ(check->innerJson, R"({"method":"get","url":")" + addon.URL.substr(0, addon.URL.size() - 1) +
                                    R"(/ribbon.xml","data":""})");
}

// Registers no protocol, so the launch fails in the shell itself and the installation ends with
// that error. The recorder is created first so that it sees the messages logged on the way.
TEST_F(InstallAgainstStandIns, WithoutAProtocolHandlerOrWpsTheShellReportsNoAssociation) {
    qorvel::testing::LogRecorder recorder;
    ::testing::internal::CaptureStdout();
    const Status installed = InstallWPSPlugin();
    ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(installed);
    // ShellExecuteW reports success with values above 32; 31 is SE_ERR_NOASSOC.
    EXPECT_EQ(installed.error().text(), "ShellExecuteW 调用失败，错误码: 31 (没有关联的应用程序)");
    EXPECT_THAT(recorder.messages(), ::testing::Contains("请确保 WPS Office 及其后台服务已手动启动。"));
}

}  // namespace
}  // namespace qorvel::wps
