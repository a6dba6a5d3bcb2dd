/*
 * Feeds canned HTTP answers to checkForUpdates and checks what each one comes to. An outcome has
 * three shapes: an error, a success holding no release (nothing newer), or a success holding the
 * newer release. Most answers sit in one table, and a single parameterized test turns each row
 * into a test of its own. The remaining tests cover what a row can't express: the request that is
 * sent, an empty current version, failures below HTTP, and the building of the address.
 */
#include "update/check.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "fakes/http/fake_http_client.h"

namespace qorvel::update {
namespace {

using http::FakeHttpClient;

const std::string url = "https://update.example/api/apps/update?app_id=1";
// The installed version that the table rows are compared with. Changing it changes which rows
// count as newer.
constexpr const char* current = "v0.1.3";

bool startsWith(const std::string& text, const std::string& start) {
    return text.starts_with(start);
}

// What one answer of the service comes to: a newer version, "not newer", or a failure text.
struct AnswerCase {
    // Becomes the end of the test's name, so GoogleTest needs it unique within the table and made
    // of letters and digits.
    const char* name = "";
    int status = 200;
    std::string body{};
    std::string newerVersion{};    // set: the check finds this release
    std::string failure{};         // set: the exact failure text
    std::string failureStart{};    // set: the failure text starts so (the decoder's wording follows)
    bool bareVersionInfo = false;  // the fallback decoding was taken
};

// GoogleTest finds this overload through the type's namespace and shows the row's name in place of
// a dump of its bytes.
void PrintTo(const AnswerCase& c, std::ostream* out) {
    *out << c.name;
}

// %V marks the place of the version. This text and url must stay above answerCases: the table is
// filled during static initialization, which runs in order of definition within a source file.
const std::string release =
    R"({"code":200,"message":"ok","data":{"version":"%V","download_url":"https://h/r.zip",)"
    R"("release_date":"2024-05-01","changelog":"修复"}})";

// Swaps the two characters %V for the version, so releaseOf("v0.2.0") holds "version":"v0.2.0".
// Without the mark in the template, replace would throw std::out_of_range.
std::string releaseOf(const std::string& version) {
    std::string body = release;
    body.replace(body.find("%V"), 2, version);
    return body;
}

const std::vector<AnswerCase> answerCases = {
    {.name = "NewerRelease", .status = 200, .body = releaseOf("v0.2.0"), .newerVersion = "v0.2.0"},
    {.name = "LongerVersionIsNewer",
     .status = 200,
     .body = releaseOf("v0.1.3.1"),
     .newerVersion = "v0.1.3.1"},
    {.name = "SameVersion", .status = 200, .body = releaseOf("v0.1.3")},
    {.name = "TenSortsBeforeThree", .status = 200, .body = releaseOf("v0.1.10")},
    {.name = "UpperCaseSortsFirst", .status = 200, .body = releaseOf("V0.2.0")},
    {.name = "KeysInAnyCase",
     .status = 200,
     .body = R"({"CODE":200,"Data":{"VERSION":"v0.2.0","Download_Url":"https://h/r.zip"}})",
     .newerVersion = "v0.2.0"},
    {.name = "MessageIgnoredWithCode200",
     .status = 200,
     .body =
         R"({"code":200,"message":"服务维护中","data":{"version":"v0.2.0","download_url":"https://h/r.zip"}})",
     .newerVersion = "v0.2.0"},
    {.name = "ServiceErrorWithMessage",
     .status = 200,
     .body = R"({"code":500,"message":"服务维护中","data":{"version":"v0.2.0"}})",
     .failure = "API错误: 服务维护中"},
    {.name = "ServiceErrorWithoutMessage",
     .status = 200,
     .body = R"({"code":403,"data":{"version":"v0.2.0"}})",
     .failure = "API错误: API返回非200状态码: 403"},
    {.name = "BareVersionObjectIsAnEnvelopeWithCode0",
     .status = 200,
     .body = R"({"version":"v0.2.0"})",
     .failure = "API错误: API返回非200状态码: 0"},
    {.name = "NullBodyIsAnEmptyEnvelope",
     .status = 200,
     .body = "null",
     .failure = "API错误: API返回非200状态码: 0"},
    {.name = "VersionWithNonObjectDataFallsBack",
     .status = 200,
     .body = R"({"version":"v0.2.0","download_url":"https://h/r.zip","data":[1]})",
     .newerVersion = "v0.2.0",
     .bareVersionInfo = true},
    {.name = "CodeAsTextFallsBackToTheVersion",
     .status = 200,
     .body = R"({"code":"200","version":"v0.1.3"})",
     .bareVersionInfo = true},
    {.name = "CodeAsTextWithoutVersion",
     .status = 200,
     .body = R"({"code":"200","data":{"version":"v0.2.0"}})",
     .failureStart = "解析版本信息JSON失败: "},
    {.name = "CodeAsFraction",
     .status = 200,
     .body = R"({"code":200.0,"data":{"version":"v0.2.0"}})",
     .failureStart = "解析版本信息JSON失败: "},
    {.name = "CodeBeyond64Bits",
     .status = 200,
     .body = R"({"code":9223372036854775808,"data":{"version":"v0.2.0"}})",
     .failureStart = "解析版本信息JSON失败: "},
    {.name = "FallbackNeedsAVersion",
     .status = 200,
     .body = R"({"version":"","data":"x"})",
     .failureStart = "解析版本信息JSON失败: "},
    {.name = "EmptyBody", .status = 200, .body = "", .failureStart = "解析版本信息JSON失败: "},
    {.name = "TextAfterTheEnvelope",
     .status = 200,
     .body = R"({"code":200,"data":{"version":"v0.2.0"}}<!--x-->)",
     .failureStart = "解析版本信息JSON失败: "},
    {.name = "TextAfterABareVersion",
     .status = 200,
     .body = R"({"version":"v0.2.0","data":"x"} <html>)",
     .failureStart = "解析版本信息JSON失败: "},
    {.name = "ByteOrderMark",
     .status = 200,
     .body = "\xEF\xBB\xBF" + releaseOf("v0.2.0"),
     .failureStart = "解析版本信息JSON失败: "},
    {.name = "WhiteSpaceAfterTheEnvelope",
     .status = 200,
     .body = releaseOf("v0.2.0") + " \r\n\t",
     .newerVersion = "v0.2.0"},
    {.name = "NoData",
     .status = 200,
     .body = R"({"code":200,"message":"ok"})",
     .failure = "API返回的版本信息无效 (版本号为空)"},
    {.name = "NullData",
     .status = 200,
     .body = R"({"code":200,"data":null})",
     .failure = "API返回的版本信息无效 (版本号为空)"},
    {.name = "NotFoundPageIsNeverDecoded",
     .status = 404,
     .body = "<html><body>Not Found</body></html>",
     .failure = "服务器返回错误状态码: 404 404 Not Found (URL: " + url +
                ", 响应: <html><body>Not Found</body></html>)"},
    {.name = "ServerErrorWithAValidRelease",
     .status = 500,
     .body = releaseOf("v0.2.0"),
     .failure = "服务器返回错误状态码: 500 500 Internal Server Error (URL: " + url +
                ", 响应: " + releaseOf("v0.2.0") + ")"},
};

class AnswerTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerTest, ComesToItsOutcome) {
    const AnswerCase& c = GetParam();
    FakeHttpClient client;
    client.answer("GET", url, {.status = c.status, .body = c.body});
    // The hook gets a view, so each line is copied into a string that can still be read after the
    // check has returned.
    std::vector<std::string> statusLines;
    bool bareAccepted = false;
    const CheckHooks hooks{
        .responseRead = [&](std::string_view line) { statusLines.emplace_back(line); },
        .bareVersionInfoAccepted = [&] { bareAccepted = true; },
    };

    const CheckOutcome outcome = checkForUpdates(client, url, current, hooks);

    // Holds for the 404 and 500 rows too: the status line is reported before the status is judged
    // or the body decoded.
    EXPECT_EQ(statusLines.size(), 1U) << "the status line is reported once the body is read";
    EXPECT_EQ(bareAccepted, c.bareVersionInfo);
    // The row's filled fields pick the branch: an exact failure first, then a failure start, then
    // a newer version. A row with none of them expects success without a release.
    if (!c.failure.empty() || !c.failureStart.empty()) {
        // ASSERT ends the test here, because error() may not be read from an outcome that
        // succeeded.
        ASSERT_FALSE(outcome.has_value());
        const std::string text = outcome.error().text();
        if (!c.failure.empty()) {
            EXPECT_EQ(text, c.failure);
            // These failures are found by the check itself, so there is no underlying error to
            // attach.
            EXPECT_EQ(outcome.error().cause(), nullptr);
        } else {
            EXPECT_TRUE(startsWith(text, c.failureStart)) << text;
            // The decoder's wording in the middle is left open, but the text must end with the
            // whole body. For the empty body that end is " (原始响应: )".
            EXPECT_TRUE(text.ends_with(" (原始响应: " + c.body + ")")) << text;
            EXPECT_NE(outcome.error().cause(), nullptr) << "the decoding error stays attached";
        }
        return;
    }
    ASSERT_TRUE(outcome.has_value()) << outcome.error().text();
    if (c.newerVersion.empty()) {
        // The streamed version is evaluated only when the expectation fails, which is when there
        // is a release to read it from.
        EXPECT_FALSE(outcome->has_value()) << (*outcome)->Version;
        return;
    }
    ASSERT_TRUE(outcome->has_value());
    EXPECT_EQ((*outcome)->Version, c.newerVersion);
    // Every row that sets newerVersion must therefore carry this link in its body.
    EXPECT_EQ((*outcome)->DownloadURL, "https://h/r.zip");
}

// Gives names such as Answers/AnswerTest.ComesToItsOutcome/NewerRelease, which can be used to run
// one row.
INSTANTIATE_TEST_SUITE_P(Answers, AnswerTest, ::testing::ValuesIn(answerCases),
                         [](const auto& test) { return std::string(test.param.name); });

// The hooks are left out, so this also shows that a check works without them.
TEST(CheckForUpdates, SendsOnePlainGetBoundedInTimeAndRedirects) {
    FakeHttpClient client;
    client.answer("GET", url, {.body = releaseOf("v0.1.3")});
    ASSERT_TRUE(checkForUpdates(client, url, current).has_value());
    const auto requests = client.requests();
    // Must hold before requests[0] is read, as indexing an empty vector is undefined.
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].url, url);
    EXPECT_TRUE(requests[0].headers.empty());
    EXPECT_TRUE(requests[0].body.empty());
    EXPECT_EQ(requests[0].timeLimit, std::chrono::seconds(15));
    EXPECT_TRUE(requests[0].redirects.follow);
    EXPECT_EQ(requests[0].redirects.maxRedirects, 10);
}

// v0.0.1 sorts before v0.1.3 and would lose to it, yet it is reported when the current version is
// empty.
TEST(CheckForUpdates, WithoutACurrentVersionAnyReleaseIsNewer) {
    FakeHttpClient client;
    client.answer("GET", url, {.body = releaseOf("v0.0.1")});
    const auto outcome = checkForUpdates(client, url, "");
    ASSERT_TRUE(outcome.has_value());
    ASSERT_TRUE(outcome->has_value());
    EXPECT_EQ((*outcome)->Version, "v0.0.1");
}

TEST(CheckForUpdates, TransportFailuresKeepTheirCause) {
    struct Case {
        FakeHttpClient::Reply reply;
        std::string expected;
        ErrorCode code;
        bool responseRead;
    };
    // The answer has both an error status and a broken body. The read failure wins: the expected
    // text names the status but is not the one for a bad status code.
    FakeHttpClient::Reply cutShort{.status = 404, .body = "partial"};
    cutShort.readError = Error("连接被重置");
    const Case cases[] = {
        {FakeHttpClient::failure(ErrorCode::connectionRefused),
         "请求更新接口失败: 发送请求失败: 无法连接到服务器 (URL: " + url + ")", ErrorCode::connectionRefused,
         false},
        {FakeHttpClient::failure(ErrorCode::timeout),
         "请求更新接口失败: 发送请求失败: 请求超时 (URL: " + url + ")", ErrorCode::timeout, false},
        {cutShort, "读取响应体失败: 连接被重置 (状态: 404 Not Found)", ErrorCode::other, false},
    };
    // A new client for each case keeps the answer of one case from reaching the next.
    for (const Case& c : cases) {
        FakeHttpClient client;
        client.answer("GET", url, c.reply);
        bool responseRead = false;
        const auto outcome = checkForUpdates(
            client, url, current, {.responseRead = [&](std::string_view) { responseRead = true; }});
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error().text(), c.expected);
        ASSERT_NE(outcome.error().cause(), nullptr);
        // The wrapped error's own text must appear inside the full text, so wrapping adds context
        // without losing the reason.
        EXPECT_TRUE(c.expected.find(outcome.error().cause()->text()) != std::string::npos);
        EXPECT_EQ(outcome.error().code(), c.code);
        // False in all three cases: the status hook stays silent unless the body was read
        // completely.
        EXPECT_EQ(responseRead, c.responseRead);
    }
}

// The base address is set at build time through the macro. Zero and negative ids go into the query
// unchanged, so no range check happens here.
TEST(CheckForUpdates, AddressJoinsTheServiceBaseAndTheId) {
    EXPECT_EQ(updateCheckUrl(1), std::string(QORVEL_UPDATE_SERVICE_URL) + "/api/apps/update?app_id=1");
    EXPECT_EQ(updateCheckUrl(0), std::string(QORVEL_UPDATE_SERVICE_URL) + "/api/apps/update?app_id=0");
    EXPECT_EQ(updateCheckUrl(-7), std::string(QORVEL_UPDATE_SERVICE_URL) + "/api/apps/update?app_id=-7");
}

}  // namespace
}  // namespace qorvel::update
