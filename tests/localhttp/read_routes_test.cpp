// /read/phoneinput and /read/path as plain functions, with a scripted companion service.

#include "assistant/localhttp/read_routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/http/fake_http_client.h"
#include "localhttp/support/test_support.h"

namespace qorvel::localhttp {
namespace {

using namespace testing;
using ::testing::HasSubstr;
using ::testing::Pointee;
using ::testing::SizeIs;

constexpr const char* companionUrl = "http://127.0.0.1:9567/read/path";

// header() gives a pointer, and Pointee fails on a null one, so a missing header is reported as a
// failed expectation.
void expectReadHeaders(const HttpResponse& response) {
    EXPECT_THAT(response.header("Access-Control-Allow-Origin"), Pointee(std::string("*")));
    EXPECT_THAT(response.header("Access-Control-Allow-Methods"), Pointee(std::string("GET, POST, OPTIONS")));
    EXPECT_THAT(response.header("Access-Control-Allow-Headers"), Pointee(std::string("Content-Type")));
    EXPECT_THAT(response.header("Content-Type"), Pointee(std::string("application/json")));
}

class PhoneInputTest : public ::testing::Test {
protected:
    HttpResponse get(std::string method = "GET") {
        // The lookup gives the test's own folder, so the handler looks for phoneinput.json there
        // and not in the temporary folder of the machine.
        return handlePhoneInput([this] { return tempDir.path(); }, {method, "/", ""});
    }

    TempFolder tempDir;
    LogRecorder log;
};

TEST_F(PhoneInputTest, PassesTheFileOnUnchangedForEveryMethod) {
    // The content mixes UTF-8 text, markup characters, a CRLF and the byte FF, which is not valid
    // UTF-8. Parsing, escaping or converting line ends on the way would change at least one of
    // them.
    const std::string content = "{\"text\":\"\xE4\xBD\xA0\xE5\xA5\xBD <&>\"}\r\nnot even JSON \xFF";
    writeFile(tempDir.path() / "phoneinput.json", content);
    for (const char* method : {"GET", "POST", "OPTIONS", "BREW"}) {
        const auto response = get(method);
        EXPECT_EQ(response.status, 200u);
        EXPECT_EQ(response.body, content);
        expectReadHeaders(response);
    }
    EXPECT_TRUE(log.events().empty());
}

TEST_F(PhoneInputTest, AnEmptyFileGivesAnEmptyBody) {
    writeFile(tempDir.path() / "phoneinput.json", "");
    EXPECT_EQ(get().body, "");
}

TEST_F(PhoneInputTest, AMissingFileGivesAnEmptyObjectAndNoLog) {
    const auto response = get();
    EXPECT_EQ(response.status, 200u);
    EXPECT_EQ(response.body, "{}");
    expectReadHeaders(response);
    EXPECT_TRUE(log.events().empty());
}

TEST_F(PhoneInputTest, TheTemporaryFolderIsAskedForEveryRequest) {
    // The lookup captures this variable by reference, so the assignment below changes what the
    // next request sees. An empty path and a lookup without a function both lead to the same
    // answer as a missing file.
    fs::path folder;  // not known at first
    const FolderLookup lookup = [&folder] { return folder; };
    EXPECT_EQ(handlePhoneInput(lookup, {"GET", "/", ""}).body, "{}");
    folder = tempDir.path();
    writeFile(folder / "phoneinput.json", "later");
    EXPECT_EQ(handlePhoneInput(lookup, {"GET", "/", ""}).body, "later");
    EXPECT_EQ(handlePhoneInput(FolderLookup(), {"GET", "/", ""}).body, "{}");
}

TEST_F(PhoneInputTest, AFileThatCannotBeReadGivesAnEmptyObjectAndIsLogged) {
    // A folder under the file's name exists but cannot be read as a file, which separates a failed
    // read from a missing file. The body is the same for both, and just the failed read is logged.
    fs::create_directories(tempDir.path() / "phoneinput.json");
    EXPECT_EQ(get().body, "{}");
    const auto events = log.events();
    ASSERT_THAT(events, SizeIs(1));
    EXPECT_EQ(events[0].level, log::Level::error);
    EXPECT_EQ(events[0].message, "[read/phoneinput] 读取文件失败");
    EXPECT_EQ(events[0].fields["file"], (tempDir.path() / "phoneinput.json").string());
    EXPECT_TRUE(events[0].fields.contains("error"));
}

class ReadPathTest : public ::testing::Test {
protected:
    ReadPathTest() {
        relay.executablePath = [] { return fs::path("/opt/kiru <&> app") / "qorvel-office-app.exe"; };
        relay.companion = companion;
    }
    HttpResponse get(std::string method = "GET") { return handleReadPath(relay, {method, "/read/path", ""}); }
    // The reply goes to the fake that `companion` points to at the time of the call, so a test
    // that replaces the fake has to do so first, and has to hand the new one to the relay as well.
    void companionAnswers(int status, std::string body) {
        http::FakeHttpClient::Reply reply;
        reply.status = status;
        reply.body = std::move(body);
        companion->answer("GET", companionUrl, std::move(reply));
    }

    std::shared_ptr<http::FakeHttpClient> companion = std::make_shared<http::FakeHttpClient>();
    PathRelay relay;
    LogRecorder log;
};

// The whole answer when no phone path could be had, with the newline that ends it. The program's
// folder is still given, so a failing companion costs one field and not the response.
constexpr const char* emptyPhonePath =
    "{\"kiru_path\":\"/opt/kiru \\u003c\\u0026\\u003e app\",\"phone_path\":\"\"}\n";

struct CompanionCase {
    const char* name;
    int status;
    std::string body;
    std::string phonePathJson;  // as it appears in the answer
};

TEST_F(ReadPathTest, RelaysTheCompanionsPathOnlyFromAWellFormedAnswer) {
    // A path is taken from an answer with status exactly 200 whose body is one JSON object and
    // nothing behind it. A null counts as an empty text, so beside the path it does no harm, but a
    // number under any key discards the whole object: {"path":"D:\\x","n":1} gives an empty phone
    // path. Keys are matched by case, so "Path" is not found.
    const std::vector<CompanionCase> cases = {
        {"backslashes", 200, R"({"path":"D:\\x"})", R"("D:\\x")"},
        {"other text keys", 200, R"({"name":"phone","path":"<&>"})", R"("\u003c\u0026\u003e")"},
        {"last of repeated keys", 200, R"({"path":"a","path":"b"})", R"("b")"},
        {"invalid UTF-8 replaced", 200, "{\"path\":\"a\xFF\"}", "\"a\xEF\xBF\xBD\""},
        {"status 404", 404, R"({"path":"D:\\x"})", R"("")"},
        {"status 201", 201, R"({"path":"D:\\x"})", R"("")"},
        {"path a number", 200, R"({"path":5})", R"("")"},
        {"a null beside the path", 200, R"({"path":"D:\\x","err":null})", R"("D:\\x")"},
        {"a null path", 200, R"({"path":null,"name":"phone"})", R"("")"},
        {"another value not a text", 200, R"({"path":"D:\\x","n":1})", R"("")"},
        {"no path", 200, R"({"Path":"D:\\x"})", R"("")"},
        {"an array", 200, R"(["D:\\x"])", R"("")"},
        {"null", 200, "null", R"("")"},
        {"not JSON", 200, "<html>", R"("")"},
        {"something behind the object", 200, R"({"path":"D:\\x"} {})", R"("")"},
        {"empty body", 200, "", R"("")"},
    };
    for (const auto& c : cases) {
        // A fresh fake for each case keeps the reply scripted for the case before from answering
        // this one.
        companion = std::make_shared<http::FakeHttpClient>();
        relay.companion = companion;
        companionAnswers(c.status, c.body);
        const auto response = get();
        EXPECT_EQ(response.status, 200u) << c.name;
        EXPECT_EQ(response.body, "{\"kiru_path\":\"/opt/kiru \\u003c\\u0026\\u003e app\",\"phone_path\":" +
                                     c.phonePathJson + "}\n")
            << c.name;
        expectReadHeaders(response);
    }
    // None of the refused answers is logged: an unusable companion counts as a normal state.
    EXPECT_TRUE(log.events().empty());
}

TEST_F(ReadPathTest, EveryMethodAsksTheCompanionWithAGetAndATimeLimit) {
    // One scripted reply serves all four requests below.
    companionAnswers(200, R"({"path":"p"})");
    for (const char* method : {"GET", "POST", "OPTIONS", "PATCH"}) {
        EXPECT_THAT(get(method).body, HasSubstr(R"("phone_path":"p")")) << method;
    }
    const auto requests = companion->requests();
    ASSERT_THAT(requests, SizeIs(4));
    // The method of the incoming request is not passed on, and neither a body nor headers are
    // added. The limit of 5000 ms is the relay's default, as this test sets none.
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.url, companionUrl);
        EXPECT_TRUE(request.body.empty());
        EXPECT_TRUE(request.headers.empty());
        EXPECT_EQ(request.timeLimit, std::chrono::milliseconds(5000));
    }
}

TEST_F(ReadPathTest, AnUnreachableOrStalledCompanionLeavesThePhonePathEmpty) {
    companion->answer("GET", companionUrl, http::FakeHttpClient::failure(ErrorCode::connectionRefused));
    EXPECT_EQ(get().body, emptyPhonePath);

    companion = std::make_shared<http::FakeHttpClient>();
    relay.companion = companion;
    // The stalled reply below would otherwise hold the test for the default limit of 5 s.
    relay.companionTimeLimit = std::chrono::milliseconds(200);
    http::FakeHttpClient::Reply stalled;
    // The body breaks off inside the object, without a declared length and without an end, so the
    // time limit alone can finish the exchange. The part that did arrive must not be used.
    stalled.body = R"({"path":)";
    stalled.declareLength = false;
    stalled.stallAfterBody = true;
    companion->answer("GET", companionUrl, stalled);
    EXPECT_EQ(get().body, emptyPhonePath);

    // A relay without a client gives the same answer as one whose companion cannot be reached.
    relay.companion = nullptr;
    EXPECT_EQ(get().body, emptyPhonePath);
    EXPECT_TRUE(log.events().empty());
}

TEST_F(ReadPathTest, WithoutTheExecutablesPathAnswers500WithTheFixedBody) {
    relay.executablePath = []() -> Result<fs::path> { return fail("获取可执行文件路径失败"); };
    const auto response = get();
    EXPECT_EQ(response.status, 500u);
    EXPECT_EQ(response.body,
              "{\"error\": \"\xE6\x97\xA0\xE6\xB3\x95\xE8\x8E\xB7\xE5\x8F\x96\xE5\x8F\xAF\xE6\x89\xA7"
              "\xE8\xA1\x8C\xE6\x96\x87\xE4\xBB\xB6\xE8\xB7\xAF\xE5\xBE\x84\"}");
    // 11 bytes up to the opening quote of the text, 11 characters of 3 bytes each and 2 closing
    // bytes make 46. There is no newline at the end, unlike in the answer with status 200.
    EXPECT_EQ(response.body.size(), 46u);
    expectReadHeaders(response);
    // The executable's path is settled before the companion is asked, so a failure there costs no
    // outside request.
    EXPECT_TRUE(companion->requests().empty());
}

}  // namespace
}  // namespace qorvel::localhttp
