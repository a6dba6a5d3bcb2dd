/*
 * Runs checkAndNotify together with the real checkForUpdates, with the network, the tray and the
 * log replaced by fakes. An answer is set on the fake client, one check runs, and then the
 * recorded log events and tray calls are compared with what is expected. Most outcomes are rows of
 * a table with the exact events in order. The other tests cover decoder wording, repeated checks
 * on one tray, and a tray that refuses the icon.
 */
#include "assistant/update/notify.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "fakes/http/fake_http_client.h"
#include "fakes/log/log_recorder.h"

namespace qorvel {
namespace {

using http::FakeHttpClient;
using log::Level;
using testing::EventSummary;

const std::string url = "https://update.example/api/apps/update?app_id=1";
// Compared byte for byte and not drawn, so it needn't be a complete image.
const std::vector<std::uint8_t> updateLogo{0x89, 'P', 'N', 'G', 1};

class RecordingTray final : public UpdateIndicator {
public:
    Status setIcon(std::span<const std::uint8_t> png) override {
        // Recorded before the refusal, so a refused icon still counts as an attempt. The bytes are
        // copied because the span doesn't own them.
        icons.emplace_back(png.begin(), png.end());
        if (refuseIcons) {
            return fail("图像无效");
        }
        return {};
    }
    void setLabel(std::string label) override { labels.push_back(std::move(label)); }

    bool refuseIcons = false;
    std::vector<std::vector<std::uint8_t>> icons;
    std::vector<std::string> labels;
};

// checkAndNotify supplies the hooks and the lambda passes them on. Dropping them here would lose
// the log lines for the received response and for the bare version object. The installed version
// is v0.1.3 for every check.
void checkOnce(FakeHttpClient& client, UpdateIndicator& tray) {
    checkAndNotify(
        [&](const update::CheckHooks& hooks) {
            return update::checkForUpdates(client, url, "v0.1.3", hooks);
        },
        tray, updateLogo);
}

struct NotifyCase {
    // Also the end of the test's name, so it must be unique in the table and made of letters and
    // digits.
    const char* name;
    FakeHttpClient::Reply reply;
    std::vector<EventSummary> events;  // after "开始检查更新"
    // Rows that expect an untouched tray leave this out.
    bool notified = false;
};

void PrintTo(const NotifyCase& c, std::ostream* out) {
    *out << c.name;
}

FakeHttpClient::Reply answer(int status, std::string body) {
    return {.status = status, .body = std::move(body)};
}

// The status is 200 but reading the body fails, so the row using it expects a read error and no
// "received" event.
FakeHttpClient::Reply readFails() {
    FakeHttpClient::Reply reply{.status = 200, .body = "{"};
    reply.readError = Error("连接被重置");
    return reply;
}

// Shared by the rows whose body is read with status 200. It must stay above notifyCases, which
// copies it during static initialization.
const EventSummary received{Level::info, "收到更新检查响应: 200 OK", ""};

// An event is its level, its message and the text of the attached error. That last part is filled
// when a lower layer failed, as in NoResponse, and empty when the answer itself was rejected, as
// in ServiceError. The notice about a bare version object is logged at info level although its
// text calls it a warning.
const std::vector<NotifyCase> notifyCases = {
    {"NewerRelease",
     answer(200, R"({"code":200,"data":{"version":"v0.2.0"}})"),
     {received, {Level::info, "发现新版本: v0.2.0", ""}},
     true},
    {"TenIsNotNewerThanThree",
     answer(200, R"({"code":200,"data":{"version":"v0.1.10"}})"),
     {received, {Level::info, "当前已是最新版本或更高版本。", ""}}},
    {"BareVersionInfo",
     answer(200, R"({"version":"v0.2.0","data":"x"})"),
     {received,
      {Level::info, "警告: API响应直接是VersionInfo结构", ""},
      {Level::info, "发现新版本: v0.2.0", ""}},
     true},
    {"NoResponse",
     FakeHttpClient::failure(ErrorCode::connectionRefused),
     {{Level::error, "请求更新接口失败: 发送请求失败: 无法连接到服务器 (URL: " + url + ")",
       "发送请求失败: 无法连接到服务器"}}},
    {"BodyNotReadable",
     readFails(),
     {{Level::error, "读取响应体失败: 连接被重置 (状态: 200 OK)", "连接被重置"}}},
    {"StatusNot200",
     answer(503, "busy"),
     {{Level::info, "收到更新检查响应: 503 Service Unavailable", ""},
      {Level::error, "服务器返回错误状态码: 503 503 Service Unavailable (URL: " + url + ", 响应: busy)",
       ""}}},
    {"ServiceError",
     answer(200, R"({"code":401,"message":"应用不存在"})"),
     {received, {Level::error, "API错误: 应用不存在", ""}}},
    {"EmptyVersion",
     answer(200, R"({"code":200,"data":{"version":""}})"),
     {received, {Level::error, "API返回的版本信息无效 (版本号为空)", ""}}},
};

class NotifyTest : public ::testing::TestWithParam<NotifyCase> {};

TEST_P(NotifyTest, LogsEachOutcomeAndShowsOnlyANewerRelease) {
    const NotifyCase& c = GetParam();
    FakeHttpClient client;
    client.answer("GET", url, c.reply);
    RecordingTray tray;
    testing::LogRecorder recorder;

    checkOnce(client, tray);

    // Every check starts with this event. The whole list is compared, so an extra, missing or
    // reordered event fails the row.
    std::vector<EventSummary> expected{{Level::info, "开始检查更新", ""}};
    expected.insert(expected.end(), c.events.begin(), c.events.end());
    EXPECT_EQ(recorder.summaries(), expected);
    if (c.notified) {
        // Exactly one icon and one label; setting either twice would fail here.
        EXPECT_EQ(tray.icons, std::vector<std::vector<std::uint8_t>>{updateLogo});
        EXPECT_EQ(tray.labels, std::vector<std::string>{"发现新版需要升级"});
    } else {
        // A failed check leaves the tray as untouched as one that finds nothing newer.
        EXPECT_TRUE(tray.icons.empty());
        EXPECT_TRUE(tray.labels.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Outcomes, NotifyTest, ::testing::ValuesIn(notifyCases),
                         [](const auto& test) { return std::string(test.param.name); });

// Kept out of the table because the decoder's wording isn't fixed, while the table needs exact
// texts.
TEST(Notify, DecodingFailureLogsTheDecodersErrorAttached) {
    FakeHttpClient client;
    client.answer("GET", url, answer(200, "<html>"));
    RecordingTray tray;
    testing::LogRecorder recorder;
    checkOnce(client, tray);

    const auto events = recorder.events();
    // The start, the received response and the failure, in that order; the indexes below rely on
    // it.
    ASSERT_EQ(events.size(), 3U);
    EXPECT_EQ(events[2].level, Level::error);
    // The expected message is built from the event's own attached error, so the two must agree
    // whatever the decoder says.
    EXPECT_TRUE(
        events[2].message.starts_with("解析版本信息JSON失败: " + events[2].error() + " (原始响应: <html>)"))
        << events[2].message;
    EXPECT_FALSE(events[2].error().empty());
}

// One tray goes through three checks: a newer release, a server error, then the installed version.
// A single icon and label at the end show that the later two neither repeat nor replace the
// notice.
TEST(Notify, LaterChecksNeverTakeTheUpdateIconBack) {
    FakeHttpClient client;
    client.answer("GET", url, answer(200, R"({"code":200,"data":{"version":"v0.2.0"}})"));
    client.answer("GET", url, answer(500, "down"));
    client.answer("GET", url, answer(200, R"({"code":200,"data":{"version":"v0.1.3"}})"));
    RecordingTray tray;
    testing::LogRecorder recorder;
    for (int check = 0; check < 3; ++check) {
        checkOnce(client, tray);
    }
    EXPECT_EQ(tray.icons, std::vector<std::vector<std::uint8_t>>{updateLogo});
    EXPECT_EQ(tray.labels.size(), 1U);
}

// The two tray updates are independent: a failed icon must not keep the user from seeing the
// label.
TEST(Notify, RefusedIconIsLoggedAndTheLabelStillSet) {
    FakeHttpClient client;
    client.answer("GET", url, answer(200, R"({"code":200,"data":{"version":"v0.2.0"}})"));
    RecordingTray tray;
    tray.refuseIcons = true;
    testing::LogRecorder recorder;
    checkOnce(client, tray);
    const auto summaries = recorder.summaries();
    ASSERT_FALSE(summaries.empty());
    // Being last, it comes after the event that announces the new version, and setting the label
    // logs nothing further.
    EXPECT_EQ(summaries.back(), (EventSummary{Level::error, "设置更新图标失败", "图像无效"}));
    EXPECT_EQ(tray.labels, std::vector<std::string>{"发现新版需要升级"});
}

}  // namespace
}  // namespace qorvel
