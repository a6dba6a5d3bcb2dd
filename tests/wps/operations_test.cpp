/*
 * Exercises the operations built on the WPS relay: asking for the version, reading the published
 * list, deploying an add-in and checking its URL. A fake HTTP client holds one reply per method
 * and URL and keeps the requests, so a test can compare both the result and the exact body sent.
 * The bodies are envelopes, the inner ones in Base64, which is why the expected values are spelled
 * out byte for byte. Log events are compared too, since some answers are accepted or refused with
 * only a log line to tell why.
 */
#include "assistant/wps/operations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "assistant/wps/relay_client.h"
#include "fakes/http/fake_http_client.h"
#include "fakes/log/log_recorder.h"

namespace qorvel::wps {
namespace {

using http::FakeHttpClient;
using log::Level;
using ::testing::HasSubstr;

// Replies are registered under this base plus the endpoint, so it has to equal the address the
// operations use.
const std::string relay = "http://127.0.0.1:58890";

class RelayOperations : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so request 0 is the first one of that test.
    // Tests that loop over cases make a client per case for the same reason.
    FakeHttpClient client;
};

TEST_F(RelayOperations, VersionSendsTheServerIdAndGivesTheAnswerUntrimmed) {
    client.answer("POST", relay + "/version", {.body = " 12.1 \n"});
    EXPECT_EQ(getServerVersion(client, "a<b"), " 12.1 \n");
    EXPECT_EQ(client.requests().at(0).body, R"({"serverId":"a\u003cb"})");

    FakeHttpClient refusing;
    refusing.answer("POST", relay + "/version", {.status = 404, .body = "no"});
    auto failed = getServerVersion(refusing, "s");
    ASSERT_FALSE(failed);
    // The operation puts its own context in front of the transport's message, which carries the
    // full URL, the status and the body.
    EXPECT_EQ(failed.error().text(),
              "获取版本 POST 请求失败: WPS 服务返回错误状态 (" + relay + "/version): 404 - no");
}

TEST_F(RelayOperations, PublishedListAnswers) {
    struct Case {
        const char* body;
        std::vector<AddonInfo> list;
        bool parseFailureLogged;
        bool blankLogged;
    };
    // A blank body is no valid JSON, so it is logged as a parse failure first and then accepted as
    // an empty list, while null and [] pass without a log line. The last row shows that unknown
    // keys are ignored and that a null version leaves the field empty.
    const Case cases[] = {
        {"null", {}, false, false},
        {"[]", {}, false, false},
        {"", {}, true, true},
        {" \r\n\t", {}, true, true},
        {R"([{"Name":"a","URL":"https://u/","addonType":"wps","online":"false","extra":1,"version":null}])",
         {{.Name = "a", .AddonType = "wps", .Online = "false", .URL = "https://u/"}},
         false,
         false},
    };
    for (const auto& [body, list, parseFailureLogged, blankLogged] : cases) {
        SCOPED_TRACE(body);
        FakeHttpClient relayClient;
        relayClient.answer("POST", relay + "/publishlist", {.body = body});
        testing::LogRecorder recorder;
        auto read = getPublishedList(relayClient, "s");
        ASSERT_TRUE(read) << read.error().text();
        EXPECT_EQ(json::encode(*read), json::encode(list));
        const auto events = recorder.summaries();
        // Each flag counts as 0 or 1, so a blank body needs two events and the others none.
        // Stopping here on a mismatch keeps the indexing below in range.
        ASSERT_EQ(events.size(), std::size_t{parseFailureLogged} + std::size_t{blankLogged});
        if (parseFailureLogged) {
            EXPECT_EQ(events[0].level, Level::debug);
            EXPECT_THAT(events[0].message, HasSubstr("警告: 解析 /publishlist 响应为 JSON 失败: "));
            EXPECT_TRUE(events[0].message.ends_with(". 原始响应体: " + std::string(body)));
            EXPECT_EQ(events[1],
                      (testing::EventSummary{Level::info, "将空的 /publishlist 响应视为空列表。", ""}));
        }
    }
}

TEST_F(RelayOperations, PublishedListRefusesAnswersThatAreNoListOfTextFields) {
    // Refused are an object in place of a list, a field that is not text, plain text, anything
    // following a complete list, and a byte order mark in front of one.
    for (const char* body : {R"({"name":"a"})", R"([{"name":"a","online":true}])", "not json",
                             R"([{"name":"a"}]<html><body>500</body></html>)", "[] x", "\xEF\xBB\xBF[]"}) {
        SCOPED_TRACE(body);
        FakeHttpClient relayClient;
        relayClient.answer("POST", relay + "/publishlist", {.body = body});
        testing::LogRecorder recorder;
        auto read = getPublishedList(relayClient, "s");
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().context(), "解析插件列表响应失败");
        // Only the parse failure is logged; the line about treating the answer as empty must not
        // appear.
        EXPECT_EQ(recorder.summaries().size(), 1U);
    }
}

TEST_F(RelayOperations, DeployPostsTheEnvelopeOfTheCommand) {
    client.answer("POST", relay + "/deployaddons/runParams", {.body = "ok"});
    // Version and custom domain are left unset, and the command's JSON then has no keys for them.
    const consts::AddonInfo addon{.Name = "n", .AddonType = "et", .Online = "true", .URL = "https://h/"};
    EXPECT_EQ(deployAddon(client, addon, "enable", "sid"), "ok");
    // Base64 of {"cmd":"enable","name":"n","url":"https://h/","addonType":"et","online":"true"}
    EXPECT_EQ(
        client.requests().at(0).body,
        R"({"serverId":"sid","data":"eyJjbWQiOiJlbmFibGUiLCJuYW1lIjoibiIsInVybCI6Imh0dHBzOi8vaC8iLCJhZGRvblR5cGUiOiJldCIsIm9ubGluZSI6InRydWUifQ=="})");
}

TEST(CheckUrl, OnlineAddinsAreCheckedThroughTheirRibbonDocument) {
    struct Case {
        const char* online;
        const char* url;
        const char* checked;
    };
    // Only the exact text "true" adds the document name. A slash is put in when the URL does not
    // end in one, and existing slashes stay, so a// becomes a//ribbon.xml. A URL that already ends
    // in ribbon.xml is kept even without a slash before the name.
    const Case cases[] = {
        {"true", "https://h/a/", "https://h/a/ribbon.xml"},
        {"true", "https://h/a", "https://h/a/ribbon.xml"},
        {"true", "https://h/a//", "https://h/a//ribbon.xml"},
        {"true", "https://h/a/ribbon.xml", "https://h/a/ribbon.xml"},
        {"true", "https://h/aribbon.xml", "https://h/aribbon.xml"},
        {"TRUE", "https://h/a/", "https://h/a/"},
        {"false", "https://h/a.7z", "https://h/a.7z"},
        {"", "https://h/a/", "https://h/a/"},
    };
    for (const auto& [online, url, checked] : cases) {
        EXPECT_EQ(checkUrlFor({.Online = online, .URL = url}), checked) << online << " " << url;
    }
}

TEST_F(RelayOperations, CheckJudgesTheBeginningOfTheFetchedContent) {
    // The Chinese character takes three bytes in UTF-8, which makes 49 + 3 + 8 = 60 bytes. A cut
    // at 50 bytes falls inside it and keeps only its first byte.
    const std::string sixty = std::string(49, 'a') + "中" + std::string(8, 'b');
    struct Case {
        const char* online;
        std::string answer;
        std::string status;
        std::string sent;
    };
    const std::string online = " (URL: https://h/a/ribbon.xml)";
    // Base64 of {"method":"get","url":"https://h/a/ribbon.xml","data":""}
    const std::string ribbonFetch =
        R"({"serverId":"sid","data":"eyJtZXRob2QiOiJnZXQiLCJ1cmwiOiJodHRwczovL2gvYS9yaWJib24ueG1sIiwiZGF0YSI6IiJ9"})";
    // Base64 of {"method":"get","url":"https://h/a/","data":""}
    const std::string folderFetch =
        R"({"serverId":"sid","data":"eyJtZXRob2QiOiJnZXQiLCJ1cmwiOiJodHRwczovL2gvYS8iLCJkYXRhIjoiIn0="})";
    // "TRUE" is judged as online but its URL is not extended, so the plain folder URL is fetched.
    // Online answers are trimmed before the prefix is compared, whereas a single blank in front of
    // 7z makes an offline answer invalid.
    const Case cases[] = {
        {"true", "\n\n<customUI xmlns=''/>", "有效 (在线, 响应以 '<customUI' 开头)", ribbonFetch},
        {"TRUE", "<customUI/>", "有效 (在线, 响应以 '<customUI' 开头)", folderFetch},
        {"true", "  <html>  ", "无效 (在线, 期望 '<customUI' 开头, 实际响应前缀: <html>...)" + online,
         ribbonFetch},
        {"true", sixty,
         "无效 (在线, 期望 '<customUI' 开头, 实际响应前缀: " + sixty.substr(0, 50) + "...)" + online,
         ribbonFetch},
        {"false", "7z\xbc\xaf", "有效 (离线, 响应以 '7z' 开头)", folderFetch},
        {"false", " 7z", "无效 (离线, 期望 '7z' 开头, 实际响应前缀:  7z...) (URL: https://h/a/)",
         folderFetch},
    };
    for (const auto& [addonOnline, answer, status, sent] : cases) {
        SCOPED_TRACE(answer);
        FakeHttpClient relayClient;
        relayClient.answer("POST", relay + "/redirect/runParams", {.body = answer});
        const consts::AddonInfo addon{.Online = addonOnline, .URL = "https://h/a/"};
        const PluginCheck checked = checkPlugin(relayClient, addon, "sid");
        // The outcome tells whether the request worked, not whether the add-in is valid, so it is
        // a success for the invalid rows too. The verdict is in the status text.
        EXPECT_TRUE(checked.outcome);
        EXPECT_EQ(checked.status, status);
        EXPECT_EQ(relayClient.requests().at(0).body, sent);
    }
}

TEST_F(RelayOperations, AWrongOnlineAnswerIsDebugLoggedWhole) {
    client.answer("POST", relay + "/redirect/runParams", {.body = " nope "});
    testing::LogRecorder recorder;
    (void)checkPlugin(client, {.Online = "true", .URL = "https://h/"}, "sid");
    // The logged answer keeps its blanks, unlike the prefix in the status text, which is trimmed
    // for online add-ins.
    const std::vector<testing::EventSummary> expected{
        {Level::debug,
         "检查 /redirect/runParams 响应 (URL: https://h/ribbon.xml): 期望 '<customUI' 开头，实际响应:  nope ",
         ""}};
    EXPECT_EQ(recorder.summaries(), expected);
}

TEST_F(RelayOperations, AFailedCheckRequestGivesItsErrorAndAStatusWithIt) {
    client.answer("POST", relay + "/redirect/runParams", {.status = 502, .body = "down"});
    const PluginCheck checked = checkPlugin(client, {.Online = "true", .URL = "https://h/"}, "sid");
    ASSERT_FALSE(checked.outcome);
    // The caller gets the failure twice: as the error itself and worked into a status text that
    // ends with the URL checked.
    EXPECT_EQ(checked.status,
              "请求检查失败: " + checked.outcome.error().text() + " (URL: https://h/ribbon.xml)");
    EXPECT_EQ(checked.outcome.error().text(),
              "WPS 服务返回错误状态 (" + relay + "/redirect/runParams): 502 - down");
}

}  // namespace
}  // namespace qorvel::wps
