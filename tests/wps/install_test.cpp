/*
 * Runs installPlugins from start to finish with its outside effects replaced, then compares what
 * it printed, what it logged and which requests it sent. A test scripts the replies by endpoint,
 * sets `startResult` if the start is to fail, and creates a LogRecorder if it checks the log; all
 * of this must come before `run`. Afterwards `printed`, `startedFor` and the client's request list
 * hold the outcome. The last two tests cover failures that end the flow; the failures after the
 * version is known are reported and passed over.
 */
#include "assistant/wps/install.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "assistant/wps/operations.h"
#include "assistant/wps/relay_client.h"
#include "assistant/wps/server_id.h"
#include "fakes/http/fake_http_client.h"
#include "fakes/log/log_recorder.h"
#include "platform/random.h"
#include "support/temp_folder.h"

namespace qorvel::wps {
namespace {

using http::FakeHttpClient;
using log::Level;
using testing::EventSummary;

// Has to equal the address the flow sends to, because replies are looked up by the full URL.
const std::string relay = "http://127.0.0.1:58890";
// Also written out inside the expected body of the enable request below, so the two must change
// together.
constexpr const char* storedId = "5b3c1e9a-0f4d-4a7b-9c2e-1d2f3a4b5c6d";

// `Online` is text, not a bool, and decides what a valid reply looks like: "true" expects a body
// starting with `<customUI`, "false" one starting with `7z`.
const consts::AddonInfo builtIn{
    .Name = "qorvel_wps_ai", .AddonType = "et", .Online = "true", .URL = "https://h/ai/"};
const consts::AddonInfo offline{
    .Name = "pkg", .AddonType = "wps", .Online = "false", .URL = "https://h/p.7z"};

// The flow against a scripted relay, with the relay's start recorded instead of performed.
class InstallFlow : public ::testing::Test {
protected:
    // With the file in place the flow reads this ID, so the output and the request bodies can be
    // compared with fixed text.
    InstallFlow() { folder.write(serverIdFileName, storedId); }

    // Captures stdout around the call alone and leaves the text in `printed`. The capture must be
    // ended before another begins, so nothing may return between the two. `addons` is a view: a
    // temporary vector passed by a test lives until the call is over.
    Status run(std::span<const consts::AddonInfo> addons) {
        ::testing::internal::CaptureStdout();
        // The wait is cut to one millisecond, but the printed line still speaks of three seconds,
        // as the expected output below shows.
        Status status = installPlugins({
            .serverIdFile = folder.path() / serverIdFileName,
            .random = platform::secureRandom,
            .startRelay =
                [this](const std::string& serverId) {
                    // Records the ID before giving the result, so a failed start is noted too.
                    startedFor.push_back(serverId);
                    return startResult;
                },
            .relayStartWait = std::chrono::milliseconds(1),
            .makeClient =
                [this] {
                    // The flow gets a forwarder of its own to destroy, while the scripted replies
                    // and recorded requests stay in the fixture's `client`.
                    return Result<std::unique_ptr<http::HttpClient>>(std::make_unique<Forwarder>(client));
                },
            .addons = addons,
        });
        printed = ::testing::internal::GetCapturedStdout();
        return status;
    }

    // The flow owns its client; this one hands requests to the test's scripted client.
    class Forwarder final : public http::HttpClient {
    public:
        explicit Forwarder(FakeHttpClient& target) : target_(target) {}
        Result<std::unique_ptr<http::Response>> send(const http::Request& request) override {
            return target_.send(request);
        }

    private:
        // Not owned; the fixture's client outlives the flow that holds this forwarder.
        FakeHttpClient& target_;
    };

    // A reply isn't used up by one request: the first test scripts `/redirect/runParams` once and
    // gets it for both add-ins.
    void answer(const std::string& endpoint, FakeHttpClient::Reply reply) {
        client.answer("POST", relay + endpoint, std::move(reply));
    }

    testing::TempFolder folder;
    FakeHttpClient client;
    // Success by default; a test that wants the start to fail assigns it before `run`.
    Status startResult{};
    std::vector<std::string> startedFor;
    std::string printed;
};

// The address is spelled out here as well as in `relay`, so a change has to be made in both.
std::string request(const std::string& endpoint) {
    return "----- Sending POST Request -----\nURL: POST http://127.0.0.1:58890" + endpoint +
           "\n-------------------------\n";
}

TEST_F(InstallFlow, ShowsVersionAndListThenEnablesTheFirstAddinAndChecksEach) {
    // The space and line break around the version must be gone from the printed line.
    answer("/version", {.body = " 12.1.0\n"});
    answer("/publishlist", {.body = R"([{"name":"x","addonType":"et","online":"true","url":"https://x/"}])"});
    answer("/deployaddons/runParams", {.body = "done"});
    // The same body is valid for the online add-in and invalid for the offline one, so this reply
    // covers both outcomes.
    answer("/redirect/runParams", {.body = "<customUI/>"});
    testing::LogRecorder recorder;
    const std::vector<consts::AddonInfo> addons{builtIn, offline};
    ASSERT_TRUE(run(addons));

    EXPECT_EQ(startedFor, std::vector<std::string>{storedId});
    EXPECT_EQ(
        printed,
        "从 " + (folder.path() / serverIdFileName).string() + " 读取 ServerID: " + storedId + "\n" +
            "等待 3 秒让 WPS 服务准备就绪...\n"
            "--- 1. 获取 WPS 服务版本 (使用 POST) ---\n" +
            request("/version") +
            "WPS 服务版本: 12.1.0\n\n"
            "--- 2. 获取当前已安装/启用的加载项列表 (使用 POST) ---\n" +
            request("/publishlist") +
            "当前启用的加载项:\n"
            "  - 名称: x, 类型: et, Online: true, URL: https://x/\n"
            "--- 3. 示例：尝试启用/安装第一个示例加载项 (使用 POST) ---\n"
            "正在尝试启用: Name=qorvel_wps_ai, Type=et, Online=true, URL=https://h/ai/\n" +
            request("/deployaddons/runParams") +
            "启用应用 qorvel_wps_ai 的结果: 'done'\n"
            "--- 4. 示例：检查所有示例加载项的 URL 状态 (使用 POST) ---\n"
            "正在检查插件: qorvel_wps_ai (https://h/ai/, Online: true)\n" +
            request("/redirect/runParams") +
            "  状态: 有效 (在线, 响应以 '<customUI' 开头)\n"
            "正在检查插件: pkg (https://h/p.7z, Online: false)\n" +
            request("/redirect/runParams") +
            "  状态: 无效 (离线, 期望 '7z' 开头, 实际响应前缀: <customUI/>...) (URL: https://h/p.7z)\n");
    // The results go to stdout; the log gets the opening line alone.
    EXPECT_EQ(recorder.summaries(), (std::vector<EventSummary>{{Level::info, "启动 WPS 应用管理器...", ""}}));

    const auto requests = client.requests();
    // One for the version, one for the list, one to enable the first add-in and two checks. The
    // second add-in is checked but not enabled.
    ASSERT_EQ(requests.size(), 5U);
    EXPECT_EQ(requests[0].body, R"({"serverId":")" + std::string(storedId) + R"("})");
    // Base64 of
    // {"cmd":"enable","name":"qorvel_wps_ai","url":"https://h/ai/","addonType":"et","online":"true"}
    EXPECT_EQ(
        requests[2].body,
        R"({"serverId":"5b3c1e9a-0f4d-4a7b-9c2e-1d2f3a4b5c6d","data":"eyJjbWQiOiJlbmFibGUiLCJuYW1lIjoicW9ydmVsX3dwc19haSIsInVybCI6Imh0dHBzOi8vaC9haS8iLCJhZGRvblR5cGUiOiJldCIsIm9ubGluZSI6InRydWUifQ=="})");
}

TEST_F(InstallFlow, FailuresAfterTheVersionAreReportedAndTheFlowGoesOn) {
    answer("/version", {.body = "1"});
    // An object where an array is expected: the parse error is logged, and the flow then prints
    // the same line as for an empty list.
    answer("/publishlist", {.body = R"({"name":"x"})"});
    answer("/deployaddons/runParams", {.status = 500, .body = "x"});
    answer("/redirect/runParams", FakeHttpClient::failure(ErrorCode::timeout));
    testing::LogRecorder recorder;
    ASSERT_TRUE(run(std::vector<consts::AddonInfo>{builtIn}));

    EXPECT_THAT(printed, ::testing::HasSubstr("当前没有已启用的加载项。\n--- 3."));
    // The failed enable goes to the log, so no result line may be printed for it. The failed
    // check, by contrast, is reported on stdout.
    EXPECT_THAT(printed, ::testing::Not(::testing::HasSubstr("的结果")));
    EXPECT_THAT(printed, ::testing::HasSubstr("  检查时发生错误: 请求检查失败: 请求 WPS 服务失败 (" + relay +
                                              "/redirect/runParams): "));
    const auto messages = recorder.messages();
    EXPECT_THAT(messages,
                ::testing::Contains(::testing::StartsWith("获取已发布列表时出错: 解析插件列表响应失败: ")));
    EXPECT_THAT(messages, ::testing::Contains("启用应用 qorvel_wps_ai 时出错: WPS 服务返回错误状态 (" +
                                              relay + "/deployaddons/runParams): 500 - x\n"));
}

TEST_F(InstallFlow, AnEmptyAddinListPrintsTheHeadingsOnly) {
    answer("/version", {.body = "1"});
    answer("/publishlist", {.body = "[]"});
    ASSERT_TRUE(run({}));
    EXPECT_TRUE(
        printed.ends_with("当前没有已启用的加载项。\n"
                          "--- 3. 示例：尝试启用/安装第一个示例加载项 (使用 POST) ---\n"
                          "--- 4. 示例：检查所有示例加载项的 URL 状态 (使用 POST) ---\n"))
        << printed;
    // Version and list only: without a first add-in the last two steps have nothing to send.
    EXPECT_EQ(client.requests().size(), 2U);
}

TEST_F(InstallFlow, ARelayThatCannotBeStartedEndsTheFlowWithItsError) {
    startResult = fail("ShellExecuteW 调用失败，错误码: 31 (没有关联的应用程序)");
    testing::LogRecorder recorder;
    auto status = run(std::vector<consts::AddonInfo>{builtIn});
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().text(), "ShellExecuteW 调用失败，错误码: 31 (没有关联的应用程序)");
    // The start failure is logged at info level as a warning with advice, while the caller gets
    // the error text without that prefix.
    const std::vector<EventSummary> expected{
        {Level::info, "启动 WPS 应用管理器...", ""},
        {Level::info,
         "警告: 尝试通过系统命令触发 WPS 失败: ShellExecuteW 调用失败，错误码: 31 (没有关联的应用程序)", ""},
        {Level::info, "请确保 WPS Office 及其后台服务已手动启动。", ""},
    };
    EXPECT_EQ(recorder.summaries(), expected);
    EXPECT_TRUE(client.requests().empty());
}

// The relay was started but does not answer: an error for StartApp, not the end of the assistant.
TEST_F(InstallFlow, AVersionThatCannotBeReadIsAnErrorAndNothingElseIsSent) {
    // Unlike the later requests, a failed version request ends the flow, so the replies for the
    // other endpoints aren't scripted.
    answer("/version", FakeHttpClient::failure(ErrorCode::connectionRefused));
    testing::LogRecorder recorder;
    auto status = run(std::vector<consts::AddonInfo>{builtIn});
    ASSERT_FALSE(status);
    const std::string error = status.error().text();
    EXPECT_TRUE(
        error.starts_with("获取版本 POST 请求失败: 无法连接到 WPS 服务 (http://127.0.0.1:58890)。错误: "))
        << error;
    // Logged at error level, with the returned text both inside the message and as the event's
    // error.
    const std::vector<EventSummary> expected{
        {Level::info, "启动 WPS 应用管理器...", ""},
        {Level::error, "错误: 无法获取服务器版本: " + error, error},
    };
    EXPECT_EQ(recorder.summaries(), expected);
    EXPECT_EQ(client.requests().size(), 1U);
    EXPECT_FALSE(printed.contains("--- 2."));
}

}  // namespace
}  // namespace qorvel::wps
