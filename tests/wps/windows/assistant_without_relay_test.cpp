// The whole assistant when the WPS relay never comes up: the URL protocol opens, but nothing listens on
// 127.0.0.1:58890 and no WPS is installed. The assistant logs the failure and keeps serving.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "assistant/process/assistant_process.h"
#include "platform/http/http_client.h"
#include "platform/shell/tray_icon.h"
#include "support/read_file.h"
#include "support/temp_folder.h"
#include "wps/windows/protocol_registration.h"

namespace qorvel::wps {
namespace {

using namespace std::chrono_literals;
using qorvel::testing::AssistantProcess;
using qorvel::testing::readFile;
using qorvel::testing::waitUntil;

// Passed to chooseMenuEntry at the end of the test; choosing this entry must end the process with
// exit code 0.
constexpr std::size_t exitEntry = 1;

// Reads the log again on each call, so it can be polled from waitUntil. The first event whose
// message matches exactly is returned as a copy that outlives the list; an event without a message
// compares as an empty string.
std::optional<nlohmann::json> findEvent(const std::filesystem::path& folder, const std::string& message) {
    for (const auto& event : qorvel::testing::logEvents(folder)) {
        if (event.value("message", "") == message) {
            return event;
        }
    }
    return std::nullopt;
}

// Only whether send yields a result counts; the answer's status and body are not looked at.
bool localServiceAnswers() {
    auto client = http::makePlatformHttpClient();
    if (!client) {
        return false;
    }
    http::Request request;
    request.url = "http://127.0.0.1:9566/read/path";
    request.timeLimit = 5s;
    return (*client)->send(request).has_value();
}

TEST(AssistantWithoutRelay, LogsTheFailedVersionAndKeepsItsTrayAndLocalService) {
    const qorvel::testing::TempFolder folder;
    const qorvel::testing::SavedRunValue savedRunValue;
    // Locals are destroyed in reverse order, so the protocol is registered before the assistant
    // starts and stays registered until the assistant object is gone.
    const testing::ProtocolRegistration protocol(testing::standInCommand(folder.path().wstring(), L""));
    ASSERT_TRUE(protocol.ok());

    AssistantProcess assistant(qorvel::testing::builtAssistant(), folder.path());
    ASSERT_TRUE(assistant.waitUntilServing(30s)) << "the tray did not come up";
    // The launch URL and the failure events below are read once without waiting, so the test
    // relies on this event being logged after them.
    ASSERT_TRUE(waitUntil([&] { return findEvent(folder.path(), "应用程序启动完成").has_value(); }, 30s));

    // The relay was launched with this installation's id, and then never answered.
    const std::string id = readFile(folder.path() / "wps_server_id.txt");
    EXPECT_EQ(readFile(folder.path() / "launch-url.txt"),
              "ksowpscloudsvr://start=RelayHttpServer&serverId=" + id);
    const auto failed = findEvent(folder.path(), "安装WPS应用失败");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->value("level", ""), "error");
    const std::string error = failed->value("error", "");
    EXPECT_TRUE(
        error.starts_with("获取版本 POST 请求失败: 无法连接到 WPS 服务 (http://127.0.0.1:58890)。错误: "))
        << error;
    // The error text of the first event is spliced into this message, so both events must carry
    // exactly the same wording, including the part after the prefix checked above.
    const auto logged = findEvent(folder.path(), "错误: 无法获取服务器版本: " + error);
    ASSERT_TRUE(logged);
    EXPECT_EQ(logged->value("level", ""), "error");

    EXPECT_TRUE(assistant.running());
    EXPECT_TRUE(assistant.waitUntilServing(5s));
    EXPECT_NE(assistant.findWindow(shell::trayWindowClassName), nullptr);
    EXPECT_TRUE(localServiceAnswers());

    assistant.chooseMenuEntry(exitEntry);
    // An empty optional fails this comparison just as a nonzero exit code does.
    EXPECT_EQ(assistant.exitCode(15s), std::optional<DWORD>(0));
}

}  // namespace
}  // namespace qorvel::wps
