/*
 * Covers the layer that talks to the WPS relay: building the envelope and the deploy command,
 * cutting texts for messages, and sending the POST. The envelope tests compare complete JSON,
 * because key order, escaping and left-out fields are all part of what is sent. The transport
 * tests go through a fake HTTP client that returns a prepared reply or failure and records the
 * request. Sending prints to standard output, so most transport tests capture it around the call.
 */
#include "assistant/wps/relay_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "assistant/wps/operations.h"
#include "fakes/http/fake_http_client.h"
#include "fakes/log/log_recorder.h"

namespace qorvel::wps {
namespace {

using http::FakeHttpClient;
using log::Level;
using testing::EventSummary;

const std::string versionUrl = "http://127.0.0.1:58890/version";

TEST(Envelope, CarriesTheServerIdAndTheBase64OfTheCompactInnerJson) {
    const RedirectData inner{.Method = "get", .URL = "https://a.example/x?a=1&b=<2>", .Data = ""};
    const std::string envelope = formatSendData(inner, "id-1");
    // Base64 of {"method":"get","url":"https://a.example/x?a=1\u0026b=\u003c2\u003e","data":""}
    EXPECT_EQ(
        envelope,
        R"({"serverId":"id-1","data":"eyJtZXRob2QiOiJnZXQiLCJ1cmwiOiJodHRwczovL2EuZXhhbXBsZS94P2E9MVx1MDAyNmI9XHUwMDNjMlx1MDAzZSIsImRhdGEiOiIifQ=="})");
}

TEST(Envelope, DeployCommandsLeaveEmptyFieldsOutExceptTheCommand) {
    // The Enable field is set here to show that it never reaches the command's JSON.
    const consts::AddonInfo addon{.Name = "qorvel_wps_ai",
                                  .AddonType = "et",
                                  .Online = "true",
                                  .URL = "https://h/a/",
                                  .Enable = "true"};
    struct Case {
        const char* command;
        const char* json;
    };
    // "disableall" drops every field of the add-in although the same one is passed in. An empty
    // command keeps its key, while other empty fields lose theirs.
    const Case cases[] = {
        {"enable",
         R"({"cmd":"enable","name":"qorvel_wps_ai","url":"https://h/a/","addonType":"et","online":"true"})"},
        {"disableall", R"({"cmd":"disableall"})"},
        {"", R"({"cmd":"","name":"qorvel_wps_ai","url":"https://h/a/","addonType":"et","online":"true"})"},
    };
    for (const auto& [command, expected] : cases) {
        EXPECT_EQ(json::encode(commandFor(addon, command)), expected);
    }
    // Here every field is set, which fixes the order of all the keys; Enable is again missing from
    // the result.
    const consts::AddonInfo full{.Name = "n",
                                 .AddonType = "wps",
                                 .Online = "false",
                                 .URL = "u",
                                 .Version = "1.2",
                                 .CustomDomain = "d",
                                 .Enable = "x"};
    EXPECT_EQ(
        json::encode(commandFor(full, "enable")),
        R"({"cmd":"enable","name":"n","url":"u","addonType":"wps","online":"false","version":"1.2","customDomain":"d"})");
}

TEST(FirstN, KeepsShortTextsAndCutsLongOnesAtTheByteCount) {
    EXPECT_EQ(firstN("abc", 50), "abc");
    // A text exactly as long as the limit is returned whole.
    EXPECT_EQ(firstN("abc", 3), "abc");
    EXPECT_EQ(firstN("", 50), "");
    const std::string sixty = std::string(49, 'a') + "中" + std::string(8, 'b');
    ASSERT_EQ(sixty.size(), 60U);
    // The limit counts bytes, not characters: after 49 letters one byte is left, so the three-byte
    // character is cut to \xe4 and the result is no longer valid UTF-8. Code that passes it on has
    // to cope with that.
    EXPECT_EQ(firstN(sixty, 50), std::string(49, 'a') + "\xe4");
}

TEST(Transport, SendsThePostWithTheBrowserHeaderSetAndTheFiveSecondLimit) {
    FakeHttpClient client;
    client.answer("POST", versionUrl, {.body = "12.1.0"});
    // Sixteen bytes long, which is where the expected Content-Length of 16 comes from; changing
    // this text means changing that header.
    const std::string body = R"({"serverId":"s"})";
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(sendWpsPostRequest(client, "/version", body), "12.1.0");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "----- Sending POST Request -----\nURL: POST " + versionUrl + "\n-------------------------\n");

    const auto requests = client.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, body);
    EXPECT_EQ(requests[0].timeLimit, std::chrono::milliseconds(5000));
    // The whole set is compared, so a header added to or dropped from the request fails the test.
    // Accept-Encoding offers compressed answers, and the transport does not unpack them, as the
    // last test shows.
    const http::Headers expected{
        {"Host", "127.0.0.1:58890"},
        {"User-Agent",
         "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/135.0.0.0 "
         "Safari/537.36"},
        {"Content-Length", "16"},
        {"Accept", "*/*"},
        {"Accept-Encoding", "gzip, deflate, br, zstd"},
        {"Accept-Language", "zh-CN,zh;q=0.9"},
        {"Cache-Control", "no-cache"},
        {"Connection", "keep-alive"},
        {"Content-Type", "text/plain;charset=UTF-8"},
        {"Origin", "null"},
        {"Pragma", "no-cache"},
        {"Sec-Ch-Ua", "\"Google Chrome\";v=\"135\", \"Not-A.Brand\";v=\"8\", \"Chromium\";v=\"135\""},
        {"Sec-Ch-Ua-Mobile", "?0"},
        {"Sec-Ch-Ua-Platform", "\"Windows\""},
        {"Sec-Fetch-Dest", "empty"},
        {"Sec-Fetch-Mode", "cors"},
        {"Sec-Fetch-Site", "cross-site"},
    };
    EXPECT_EQ(requests[0].headers, expected);
}

TEST(Transport, WithoutABodyTheLengthIsZero) {
    FakeHttpClient client;
    client.answer("POST", versionUrl, {});
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(sendWpsPostRequest(client, "/version", ""), "");
    ::testing::internal::GetCapturedStdout();
    // The header is still sent for an empty body, with the value 0, rather than being left out.
    EXPECT_EQ(http::findHeader(client.requests().at(0).headers, "Content-Length"), "0");
}

TEST(Transport, FailuresNameTheBaseUrlWhenRefusedAndTheFullUrlOtherwise) {
    struct Case {
        FakeHttpClient::Reply reply;
        std::string context;
    };
    // A refused connection means nothing is listening, so its message names only the base address.
    // A timeout or other failure names the full URL. In the last row the request itself succeeds
    // and reading the body fails, which has its own wording.
    const Case cases[] = {
        {FakeHttpClient::failure(ErrorCode::connectionRefused),
         "无法连接到 WPS 服务 (http://127.0.0.1:58890)。错误"},
        {FakeHttpClient::failure(ErrorCode::timeout), "请求 WPS 服务失败 (" + versionUrl + ")"},
        {FakeHttpClient::failure(ErrorCode::other), "请求 WPS 服务失败 (" + versionUrl + ")"},
        {{.readError = Error("连接被重置")}, "读取响应体失败 (" + versionUrl + ")"},
    };
    for (const auto& [reply, context] : cases) {
        SCOPED_TRACE(context);
        FakeHttpClient client;
        client.answer("POST", versionUrl, reply);
        ::testing::internal::CaptureStdout();
        auto sent = sendWpsPostRequest(client, "/version", "{}");
        ::testing::internal::GetCapturedStdout();
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error().context(), context);
        // The underlying error stays attached, so callers can still see why the request failed
        // beneath the context.
        ASSERT_NE(sent.error().cause(), nullptr);
    }
}

TEST(Transport, AnotherStatusIsAnErrorWithTheBodyAndTwoDebugLines) {
    FakeHttpClient client;
    client.answer("POST", versionUrl, {.status = 500, .body = "x"});
    // Created before the request, so that it receives both events the failure logs.
    testing::LogRecorder recorder;
    ::testing::internal::CaptureStdout();
    auto sent = sendWpsPostRequest(client, "/version", "{}");
    ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(sent);
    // The status and the body are both part of the error text, so the text grows with the answer
    // of the relay.
    EXPECT_EQ(sent.error().text(), "WPS 服务返回错误状态 (" + versionUrl + "): 500 - x");
    // Status and body are logged as separate events, and the status comes first.
    const std::vector<EventSummary> expected{
        {Level::debug, "错误: POST 请求 " + versionUrl + " 返回状态 500", ""},
        {Level::debug, "错误 POST 响应体: x", ""},
    };
    EXPECT_EQ(recorder.summaries(), expected);
}

TEST(Transport, CompressedAnswersComeBackAsReceived) {
    // The length is given because the data contains zero bytes; built from the literal alone, the
    // string would end after the third byte.
    const std::string gzipBytes("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x33\x34\x02\x00", 14);
    FakeHttpClient client;
    client.answer("POST", versionUrl, {.headers = {{"Content-Encoding", "gzip"}}, .body = gzipBytes});
    ::testing::internal::CaptureStdout();
    // The answer must come back byte for byte even though its header says gzip, so unpacking is
    // left to the caller.
    EXPECT_EQ(sendWpsPostRequest(client, "/version", "{}"), gzipBytes);
    ::testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace qorvel::wps
