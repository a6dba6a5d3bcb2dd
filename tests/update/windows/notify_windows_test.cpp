// The periodic check against a stand-in update service on loopback, with the real HTTP client and a
// real tray icon on a running event loop.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "assistant/images/images.h"
#include "assistant/update/notify.h"
#include "fakes/log/log_recorder.h"
#include "http/loopback_server.h"
#include "platform/shell/application.h"
#include "platform/shell/tray_icon.h"
#include "platform/shell/win32/tray_impl.h"

namespace qorvel {
namespace {

using namespace std::chrono_literals;
using http::testing::answer;
using http::testing::LoopbackServer;
using http::testing::ServerConnection;
using log::Level;

// The current version is v0.1.3, so v0.2.0 counts as newer and the answer below as equal.
const std::string newer = R"({"code":200,"message":"ok","data":{"version":"v0.2.0","download_url":"x"}})";
const std::string same = R"({"code":200,"message":"ok","data":{"version":"v0.1.3"}})";

// std::span has no operator==, so the image is copied into a vector that can be compared with
// shownImage().
std::vector<std::uint8_t> bytes(std::span<const std::uint8_t> image) {
    return {image.begin(), image.end()};
}

// Each test has its own application, tray icon and log recorder. The tray starts with the plain
// logo, so a swap to the update image and an untouched icon can be told apart.
class NotifyWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = shell::Application::create({.name = "notify-test", .description = "notify-test"});
        ASSERT_TRUE(created) << created.error().text();
        app = std::move(*created);
        auto madeTray = app->newTrayIcon();
        ASSERT_TRUE(madeTray) << madeTray.error().text();
        tray = *madeTray;
        ASSERT_TRUE(tray->setIcon(images::logo));
    }

    // Runs one check on a task of its own while this thread runs the event loop, as in the assistant.
    // Answers how long the check took.
    std::chrono::milliseconds check(const std::string& url) {
        // The promise carries the duration from the timer thread to this one. Tests call check
        // several times on one Application, so run() must be able to start again after quit().
        std::promise<std::chrono::milliseconds> took;
        std::thread timerTask([&] {
            const auto start = std::chrono::steady_clock::now();
            checkAndNotifyTray(url, *tray, images::updateLogo);
            took.set_value(std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start));
            // Quits only once the check is over, so the event loop keeps running for as long as
            // the check may touch the tray. Without this call run() would not return and the test
            // would hang.
            app->quit();
        });
        EXPECT_TRUE(app->run());
        // The lambda holds references to locals of this function, so the thread must end before
        // they go out of scope. After the join the value is already set and get() does not wait.
        timerTask.join();
        return took.get_future().get();
    }

    // Reads the image bytes held by the Windows implementation of the tray, not pixels from the
    // screen.
    [[nodiscard]] std::vector<std::uint8_t> shownImage() { return tray->impl().png; }

    // Declared before the application, so it is destroyed after it and can still record while the
    // application shuts down.
    testing::LogRecorder recorder;
    std::unique_ptr<shell::Application> app;
    shell::TrayIcon* tray = nullptr;
};

// "/hops/N" redirects to "/hops/N-1"; "/hops/0" answers with a newer release.
void redirectingService(ServerConnection& connection) {
    // The number after the last slash is the count of redirects left: "/hops/11" gives 11. A
    // target without a number there makes std::stoi throw.
    const std::string target = connection.request().target();
    const int left = std::stoi(target.substr(target.rfind('/') + 1));
    if (left == 0) {
        connection.send(answer("200 OK", {}, newer));
    } else {
        // The Location is relative: "10" resolved against "/hops/11" becomes "/hops/10".
        connection.send(answer("302 Found", {{"Location", std::to_string(left - 1)}}));
    }
}

TEST_F(NotifyWindowsTest, NewerReleaseSwapsTheTrayIcon) {
    LoopbackServer service(
        [](ServerConnection& connection) { connection.send(answer("200 OK", {}, newer)); });
    check(service.url("/api/apps/update?app_id=1"));
    EXPECT_EQ(shownImage(), bytes(images::updateLogo));
    EXPECT_EQ(tray->label(), "发现新版需要升级");
    EXPECT_EQ(recorder.messages(),
              (std::vector<std::string>{"开始检查更新", "收到更新检查响应: 200 OK", "发现新版本: v0.2.0"}));
}

TEST_F(NotifyWindowsTest, NotNewerLeavesTheTrayAlone) {
    LoopbackServer service([](ServerConnection& connection) { connection.send(answer("200 OK", {}, same)); });
    check(service.url("/api/apps/update?app_id=1"));
    EXPECT_EQ(shownImage(), bytes(images::logo));
    // A newer release also sets the label, so an empty label is a second sign that the tray was
    // not touched.
    EXPECT_EQ(tray->label(), "");
    EXPECT_EQ(recorder.messages().back(), "当前已是最新版本或更高版本。");
}

TEST_F(NotifyWindowsTest, TenRedirectsAreFollowedAndAnEleventhFails) {
    LoopbackServer service(redirectingService);
    // Starting at 11 takes eleven redirects to reach "/hops/0", one more than the client follows;
    // starting at 10 takes exactly ten.
    check(service.url("/hops/11"));
    EXPECT_EQ(shownImage(), bytes(images::logo));
    const auto events = recorder.events();
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(events[1].level, Level::error);
    // The message names the URL that was asked for, not the hop at which the client gave up.
    EXPECT_EQ(events[1].message,
              "请求更新接口失败: " + events[1].error() + " (URL: " + service.url("/hops/11") + ")");

    // Drops the events of the failed check, so that the last message below can only come from the
    // second one.
    recorder.clear();
    check(service.url("/hops/10"));
    EXPECT_EQ(shownImage(), bytes(images::updateLogo));
    EXPECT_EQ(recorder.messages().back(), "发现新版本: v0.2.0");
}

TEST_F(NotifyWindowsTest, FailuresAreLoggedAndLeaveTheTrayAlone) {
    LoopbackServer service([](ServerConnection& connection) {
        const std::string target = connection.request().target();
        if (target == "/missing") {
            connection.send(answer("404 Not Found", {}, "<html>missing</html>"));
        } else if (target == "/garbled") {
            connection.send(answer("200 OK", {}, "<html>"));
        } else {
            connection.send(answer("200 OK", {}, R"({"code":500,"message":"维护中"})"));
        }
    });
    // `errorAttached` tells whether the event carries an underlying error. It does when the
    // connection or the JSON parsing fails, and does not when the service itself answers with a
    // bad status or code.
    struct Case {
        std::string url;
        std::string messageStart;
        bool errorAttached;
    };
    // The doubled number in "404 404 Not Found" is expected: the status code is followed by the
    // full status text, which begins with the code again.
    const Case cases[] = {
        {"http://127.0.0.1:" + std::to_string(http::testing::closedPort()) + "/api",
         "请求更新接口失败: ", true},
        {service.url("/missing"),
         "服务器返回错误状态码: 404 404 Not Found (URL: " + service.url("/missing") +
             ", 响应: <html>missing</html>)",
         false},
        {service.url("/garbled"), "解析版本信息JSON失败: ", true},
        {service.url("/down"), "API错误: 维护中", false},
    };
    for (const Case& c : cases) {
        recorder.clear();
        check(c.url);
        const auto events = recorder.events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().level, Level::error);
        EXPECT_TRUE(events.back().message.starts_with(c.messageStart)) << events.back().message;
        EXPECT_EQ(!events.back().error().empty(), c.errorAttached) << events.back().message;
        // The icon is not reset between cases, so a swap in one case would also show in the
        // following ones.
        EXPECT_EQ(shownImage(), bytes(images::logo)) << c.url;
    }
}

TEST_F(NotifyWindowsTest, SlowServiceIsCutAfterFifteenSeconds) {
    // The head comes at once, the body never ends: the limit covers reading the body too.
    LoopbackServer service([](ServerConnection& connection) {
        // Promises 1000 bytes and sends 8, so the client has its head and goes on waiting for the
        // rest of the body.
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n{\"code\":");
        // Far longer than the client's limit, so it is the client and not the server that ends the
        // exchange.
        connection.waitForStop(60s);
    });
    const auto took = check(service.url("/slow"));
    // The bounds leave slack around fifteen seconds for timers and a busy machine, yet stay well
    // below the server's sixty.
    EXPECT_GE(took, 14s);
    EXPECT_LT(took, 25s);
    const auto events = recorder.events();
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(events[1].level, Level::error);
    // The status is part of the message because the head had already arrived when reading the body
    // failed.
    EXPECT_EQ(events[1].message, "读取响应体失败: " + events[1].error() + " (状态: 200 OK)");
    EXPECT_EQ(shownImage(), bytes(images::logo));
}

}  // namespace
}  // namespace qorvel
