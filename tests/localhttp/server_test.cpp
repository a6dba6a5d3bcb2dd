// The local service end to end: the real server on a free loopback port, a temporary data directory
// and a scripted companion service.

#include "assistant/localhttp/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "assistant/localhttp/local_routes.h"
#include "common/json.h"
#include "fakes/http/fake_http_client.h"
#include "localhttp/support/http_test_client.h"
#include "localhttp/support/process_memory.h"
#include "localhttp/support/test_support.h"
#include "platform/executable.h"

namespace qorvel::localhttp {
namespace {

using namespace testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Optional;
using ::testing::StartsWith;

// What a response says, or the error instead, so that a failed exchange fails the comparison.
std::string bodyOf(const Result<TestResponse>& response) {
    return response ? response->body : "<" + response.error().text() + ">";
}
unsigned statusOf(const Result<TestResponse>& response) {
    // 0 is no HTTP status, so a failed exchange cannot match an expected one.
    return response ? response->status : 0;
}

const char* const fakeProgramFolder = "/opt/kiru";

// Runs the service inside the test process, and the helpers below talk to it over a socket as a
// client would. Each test gets its own server and folders, so nothing stored by one is seen by
// another. The scripted companion stands behind /read/path, and its replies are set by the tests
// that need them.
class LocalServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        LocalServices services;
        // The folder is named here but not created, so tests can tell whether a request made it.
        services.dataDir = dataDir;
        services.tempDir = [this] { return tempDir; };
        services.pathRelay.executablePath = [] {
            return fs::path(fakeProgramFolder) / "qorvel-office-app.exe";
        };
        services.pathRelay.companion = companion;
        services.pathRelay.companionTimeLimit = std::chrono::seconds(3);
        // Port 0 lets the system choose a free port, which port() reports afterwards. The limits
        // are handed over at this point, so a derived fixture has to change them in its
        // constructor; a change made in a test body would come too late.
        auto started = LocalHttpServer::start({"127.0.0.1", 0}, makeLocalRoutes(std::move(services)), limits);
        ASSERT_TRUE(started) << started.error().text();
        server = std::move(*started);
    }

    [[nodiscard]] std::uint16_t port() const { return server->port(); }

    TestResponse call(std::string_view method, std::string_view target, std::string_view body = "") {
        auto response = httpRequest(port(), method, target, body);
        // A failed exchange is recorded here and an empty response is returned in its place, so
        // the caller can go on to compare fields without checking for an error first.
        EXPECT_TRUE(response) << (response ? "" : response.error().text());
        return response ? *response : TestResponse{};
    }
    TestResponse post(std::string_view target, std::string_view body) { return call("POST", target, body); }

    // Builds the request body. names("doc", "task_id", "t1", "abc") gives
    // {"type":"doc","task_id":"t1","data":"abc"}, and empty data leaves the key out altogether.
    // The texts go through the JSON encoder, so backslashes and quotes in a name reach the server
    // as given.
    static std::string names(std::string_view type, std::string_view idKey, std::string_view id,
                             std::string_view data = "") {
        std::string body = "{\"type\":" + json::encodeString(type) + ",\"" + std::string(idKey) +
                           "\":" + json::encodeString(id);
        if (!data.empty()) {
            body += ",\"data\":" + json::encodeString(data);
        }
        return body + "}";
    }
    TestResponse write(std::string_view type, std::string_view id, std::string_view data) {
        return post("/backup/write", names(type, "task_id", id, data));
    }
    TestResponse list(std::string_view type, std::string_view id) {
        // Listing names the backup by file_id, where writing and downloading use task_id; the
        // value is the same.
        return post("/backup/list", names(type, "file_id", id));
    }
    TestResponse download(std::string_view type, std::string_view id) {
        return post("/backup/download", names(type, "task_id", id));
    }

    LogRecorder log;  // first in, last out: it outlives the server's threads
    // Declared before the two paths below, which are built from it when the fixture is
    // constructed.
    TempFolder root;
    fs::path dataDir = root.path() / "data" / "kiru-agent";
    fs::path tempDir = root.path() / "tmp";
    std::shared_ptr<http::FakeHttpClient> companion = std::make_shared<http::FakeHttpClient>();
    ServerLimits limits;  // set before SetUp
    // Declared last and so destroyed first: the lookup given to the routes reads tempDir through
    // the fixture, which has to outlive the server's threads.
    std::unique_ptr<LocalHttpServer> server;
};

// The backup routes allow POST and OPTIONS, while the read routes also allow GET, so the two
// groups need separate checks.
void expectBackupCrossOriginHeaders(const TestResponse& response) {
    EXPECT_THAT(response.header("Access-Control-Allow-Origin"), Optional(std::string("*")));
    EXPECT_THAT(response.header("Access-Control-Allow-Methods"), Optional(std::string("POST, OPTIONS")));
    EXPECT_THAT(response.header("Access-Control-Allow-Headers"), Optional(std::string("Content-Type")));
}

struct AnswerCase {
    const char* method;
    const char* target;
    std::string body;
    unsigned status;
    std::string answer;
    // No value means that the header has to be absent, which differs from an empty one.
    std::optional<std::string> contentType;
};

const std::string textPlain = "text/plain; charset=utf-8";
const std::string writeT1 = R"({"task_id":"t1","type":"doc","data":"abc"})";

TEST_F(LocalServiceTest, AnswersEveryRowOfTheTable) {
    // The rows run in order against one server, and the later ones need the earlier. Listing and
    // downloading t1 give 500 while nothing is stored, and the same bodies give 200 after the
    // first write that succeeds. A value of the wrong type is invalid JSON, while null or an empty
    // text counts as a missing field. Keys are matched without regard to case, unknown keys are
    // ignored, and text behind the first JSON value is accepted here, unlike in a companion's
    // answer.
    const std::vector<AnswerCase> cases = {
        {"OPTIONS", "/backup/write", "", 200, "", std::nullopt},
        {"OPTIONS", "/backup/list", "", 200, "", std::nullopt},
        {"OPTIONS", "/backup/download", writeT1, 200, "", std::nullopt},
        {"GET", "/backup/write", "", 405, "Method Not Allowed", textPlain},
        {"GET", "/backup/list", "", 405, "Method Not Allowed", textPlain},
        {"PUT", "/backup/download", "", 405, "Method Not Allowed", textPlain},
        {"FROBNICATE", "/backup/write", writeT1, 405, "Method Not Allowed", textPlain},
        {"post", "/backup/write", writeT1, 405, "Method Not Allowed", textPlain},
        {"POST", "/backup/write", "", 400, "Invalid JSON", textPlain},
        {"POST", "/backup/write", R"({"task_id":"t1","type":"doc","data":{"a":1}})", 400, "Invalid JSON",
         textPlain},
        {"POST", "/backup/write", R"({"task_id":1,"type":"doc","data":"abc"})", 400, "Invalid JSON",
         textPlain},
        {"POST", "/backup/write", "[]", 400, "Invalid JSON", textPlain},
        {"POST", "/backup/list", "{", 400, "Invalid JSON", textPlain},
        {"POST", "/backup/download", "not json", 400, "Invalid JSON", textPlain},
        {"POST", "/backup/write", "{}", 400, "Missing required fields", textPlain},
        {"POST", "/backup/write", "null", 400, "Missing required fields", textPlain},
        {"POST", "/backup/write", R"({"task_id":"t1","type":"doc","data":""})", 400,
         "Missing required fields", textPlain},
        {"POST", "/backup/write", R"({"task_id":"t1","type":"doc","data":null})", 400,
         "Missing required fields", textPlain},
        {"POST", "/backup/list", R"({"type":"doc"})", 400, "Missing file_id or type", textPlain},
        {"POST", "/backup/download", R"({"task_id":"t1","file_id":"x"})", 400,
         "Missing file_id, type or filename", textPlain},
        {"POST", "/backup/list", R"({"file_id":"t1","type":"doc"})", 500, "Read dir error", textPlain},
        {"POST", "/backup/download", R"({"task_id":"t1","type":"doc"})", 500, "Read file error", textPlain},
        {"POST", "/backup/write", writeT1 + " trailing garbage", 200, "ok", textPlain},
        {"POST", "/backup/write?from=query", R"({"TASK_ID":"t2","Type":"doc","DATA":"x","extra":[1]})", 200,
         "ok", textPlain},
        {"POST", "/backup/list", R"({"file_id":"t1","type":"doc"})", 200, "[\"t1.json\"]\n", textPlain},
        // Routed on the decoded path, from an absolute address too.
        {"POST", "http://127.0.0.1:9566/backup/%6Cist?x=%zz", R"({"file_id":"t1","type":"doc"})", 200,
         "[\"t1.json\"]\n", textPlain},
        {"POST", "/backup/%77rit%65", writeT1, 200, "ok", textPlain},
        {"POST", "/backup/download", R"({"task_id":"t1","type":"doc"})", 200, "abc", "application/json"},
    };
    for (const auto& c : cases) {
        // The trace names the row, since the expectations below look alike for all of them.
        SCOPED_TRACE(std::string(c.method) + " " + c.target + " " + c.body);
        const auto response = call(c.method, c.target, c.body);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, c.answer);
        EXPECT_EQ(response.header("Content-Type"), c.contentType);
        // Checked for errors as well, because a browser hides a response without these headers
        // from the page, its status and text included.
        expectBackupCrossOriginHeaders(response);
    }
}

TEST_F(LocalServiceTest, UnknownPathsGetTheStandard404WithoutCrossOriginHeaders) {
    // The path is decoded once and then compared exactly: "/backup/write%2F" becomes
    // "/backup/write/", which is no route, and a broken escape such as %zz in the path matches
    // nothing. In a query the same escape does no harm, as the table above shows.
    for (const char* target :
         {"/backup/write/", "/", "/backup", "/backup/Write", "/read/path/", "/backup/write%2F",
          "http://127.0.0.1:9566/backup/write/", "/backup/%zzrite", "*"}) {
        const auto response = post(target, writeT1);
        EXPECT_EQ(response.status, 404u) << target;
        EXPECT_EQ(response.body, "404 page not found\n") << target;
        EXPECT_THAT(response.header("Content-Type"), Optional(textPlain)) << target;
        EXPECT_EQ(response.header("Access-Control-Allow-Origin"), std::nullopt) << target;
    }
    // The body was a valid write, so a folder here would mean that a request without a route had
    // still been carried out.
    EXPECT_FALSE(fs::exists(dataDir));
}

TEST_F(LocalServiceTest, WriteListAndDownloadMeetOnDisk) {
    EXPECT_EQ(write("doc", "t1", "abc").body, "ok");
    EXPECT_EQ(readFile(dataDir / "doc" / "t1" / "t1.json"), "abc");
    EXPECT_EQ(list("doc", "t1").body, "[\"t1.json\"]\n");
    const auto downloaded = download("doc", "t1");
    EXPECT_EQ(downloaded.body, "abc");
    EXPECT_THAT(downloaded.header("Content-Type"), Optional(std::string("application/json")));

    // The second text is longer than the first and the third is shorter, so a write that did not
    // replace the whole file would leave the tail of the longer one behind "short".
    EXPECT_EQ(write("doc", "t1", "a second, longer text").body, "ok");
    EXPECT_EQ(download("doc", "t1").body, "a second, longer text");
    EXPECT_EQ(write("doc", "t1", "short").body, "ok");
    EXPECT_EQ(download("doc", "t1").body, "short");
    // The full listing also shows that repeated writes leave no other files behind.
    EXPECT_THAT(treeOf(dataDir), ElementsAre("doc", "doc/t1", "doc/t1/t1.json"));
}

TEST_F(LocalServiceTest, DataIsStoredAsItsUtf8Text) {
    // Quotes, markup, control characters and a character of four UTF-8 bytes need escaping in JSON
    // or tempt an encoder to do more. The file has to hold the decoded text and not its escaped
    // form.
    const std::string data = "{\"标题\":\"<b>&amp;\"}\n\t\xF0\x9F\x98\x80";
    EXPECT_EQ(write("文档", "任务1", data).body, "ok");
    EXPECT_EQ(readFile(dataDir / fs::path(u8"文档") / fs::path(u8"任务1") / fs::path(u8"任务1.json")), data);
    EXPECT_EQ(download("文档", "任务1").body, data);
    EXPECT_EQ(list("文档", "任务1").body, "[\"任务1.json\"]\n");
}

TEST_F(LocalServiceTest, ListGivesTheFilesInByteOrderEscapedAndNullWhenEmpty) {
    const fs::path folder = dataDir / "doc" / "t1";
    fs::create_directories(folder);
    // A folder that exists but is empty gives null and not [], while a folder that does not exist
    // is an error of status 500.
    EXPECT_EQ(list("doc", "t1").body, "null\n");

    // Names that differ in case only would be one file on Windows, and < > are not allowed there.
    for (const char* name : {"b.json", "\xC3\xA9.json", "A.json", "t1.json", "a&b.txt"}) {
        // Going through u8string makes the path read the bytes as UTF-8 on each platform; a plain
        // char string would be taken in the local encoding on Windows.
        writeFile(folder / fs::path(std::u8string(name, name + std::strlen(name))), "x");
    }
    // A folder among the files must not be listed.
    fs::create_directories(folder / "a folder");
    const auto response = list("doc", "t1");
    EXPECT_EQ(response.status, 200u);
    EXPECT_EQ(response.body, "[\"A.json\",\"a\\u0026b.txt\",\"b.json\",\"t1.json\",\"\xC3\xA9.json\"]\n");
    EXPECT_THAT(response.header("Content-Type"), Optional(textPlain));
}

TEST_F(LocalServiceTest, NamesLeadingOutsideTheDataDirectoryTouchNothing) {
    // This file lies just where type ".." and id "x" would lead: dataDir/../x/x.json is
    // data/x/x.json. A climb that worked would therefore find something to download.
    writeFile(root.path() / "data" / "x" / "x.json", "secret");
    fs::create_directories(dataDir);
    // Taken from the root and not from the data directory, so that a file written beside it is
    // noticed too.
    const auto before = treeOf(root.path());
    // Besides plain climbs, the list has names that Windows reads in a special way: drive letters,
    // shares, a colon inside a name, device names such as nul and CON, and a trailing dot. They
    // are refused on every platform, and a backslash counts as a separator everywhere, so
    // "doc\\..\\.." climbs on Linux as well.
    const std::vector<std::pair<std::string, std::string>> outside = {
        {"..", "x"},
        {"..\\..", "x"},
        {"../..", "data"},
        {"doc", "..\\..\\..\\x"},
        {"doc\\..\\..", "x"},
        {"doc/..\\../x", "x"},
        {"\\Windows", "x"},
        {"/tmp", "x"},
        {"C:\\Windows\\Temp", "x"},
        {"C:", "x"},
        {"c:relative", "x"},
        {"\\\\server\\share", "x"},
        {"\\\\?\\C:\\x", "x"},
        {root.path().string(), "x"},
        {(root.path() / "data").string(), "x"},
        {"doc", "t1:stream"},
        {"nul", "x"},
        {"doc", "CON"},
        {"doc.", "x"},
    };
    for (const auto& [type, id] : outside) {
        SCOPED_TRACE("type=" + type + " id=" + id);
        // A refused name gets the same status and text as a missing field on each of the three
        // routes, so the answer does not tell the two apart.
        const auto written = write(type, id, "payload");
        EXPECT_EQ(written.status, 400u);
        EXPECT_EQ(written.body, "Missing required fields");
        const auto listed = list(type, id);
        EXPECT_EQ(listed.status, 400u);
        EXPECT_EQ(listed.body, "Missing file_id or type");
        const auto downloaded = download(type, id);
        EXPECT_EQ(downloaded.status, 400u);
        EXPECT_EQ(downloaded.body, "Missing file_id, type or filename");
    }
    // Escaped in JSON, the same dots are the same climb.
    EXPECT_EQ(post("/backup/download", R"({"type":"\u002e\u002e","task_id":"x"})").status, 400u);
    // Comparing the tree after all the requests shows that none of the writes left a file or an
    // empty folder.
    EXPECT_EQ(treeOf(root.path()), before);
}

TEST_F(LocalServiceTest, OddNamesThatStayInsideAreStoredThere) {
    // Percent signs in a name are not decoded, so this is a folder literally called %2e%2e and not
    // a climb.
    EXPECT_EQ(write("%2e%2e", "t1", "a").body, "ok");
    // The climb ends inside the data directory and is resolved before anything is created: the
    // text lands in doc/t1 and no folder "a" appears in the tree below.
    EXPECT_EQ(write("a\\..\\doc", "t1", "b").body, "ok");
    EXPECT_EQ(write("doc/sub", "t1", "c").body, "ok");
    EXPECT_EQ(download("doc", "t1").body, "b");
    // Written with a slash and read with a backslash, the name leads to the same folder.
    EXPECT_EQ(download("doc\\sub", "t1").body, "c");
    EXPECT_THAT(treeOf(dataDir), ElementsAre("%2e%2e", "%2e%2e/t1", "%2e%2e/t1/t1.json", "doc", "doc/sub",
                                             "doc/sub/t1", "doc/sub/t1/t1.json", "doc/t1", "doc/t1/t1.json"));
}

// A payload that names itself, so a reader can tell whether it got one whole.
std::string payload(int id) {
    // The head counts towards the size, so each payload has 131072 bytes. payload(3), for example,
    // is "3:" followed by 131070 times the letter d.
    const std::string head = std::to_string(id) + ":";
    return head + std::string(128 * 1024 - head.size(), static_cast<char>('a' + id % 26));
}

bool isWholePayload(const std::string& body) {
    const auto colon = body.find(':');
    // The id is read from the body and the payload is built again from it, so a body that is cut
    // short or mixed from two writes does not compare equal. The limit on the colon's position
    // keeps the number to seven characters, which fit an int.
    return colon != std::string::npos && colon < 8 && body == payload(std::stoi(body.substr(0, colon)));
}

TEST_F(LocalServiceTest, ConcurrentWritersAndReadersOfOneBackupSeeWholePayloadsOnly) {
    constexpr int writers = 4;
    constexpr int readers = 4;
    constexpr int writesEach = 12;
    // A first write before the threads start means that a reader has something to find from its
    // first request on.
    ASSERT_EQ(write("doc", "t1", payload(0)).body, "ok");

    std::mutex mutex;
    std::vector<std::string> problems;
    // Several threads report problems, so the list is guarded. It is read without the lock further
    // down, once the threads have ended.
    const auto report = [&](std::string problem) {
        const std::lock_guard lock(mutex);
        problems.push_back(std::move(problem));
    };
    std::atomic<int> writersLeft = writers;
    std::atomic<int> downloads = 0;
    std::vector<std::jthread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            // Each thread keeps one connection for all its requests, so these requests meet in the
            // routes and not in the setting up of connections.
            TestConnection connection(port());
            for (int k = 1; k <= writesEach; ++k) {
                // The ids run from 1 to 48 without a repeat: writer 0 sends 1 to 12 and writer 3
                // sends 37 to 48, while 0 is the first write above.
                const auto body = names("doc", "task_id", "t1", payload(w * writesEach + k));
                const auto response = connection.exchange(rawRequest("POST", "/backup/write", body));
                if (!response || response->status != 200 || response->body != "ok") {
                    report("write failed: " + (response ? response->body : response.error().text()));
                }
            }
            --writersLeft;
        });
    }
    for (int r = 0; r < readers; ++r) {
        threads.emplace_back([&] {
            TestConnection connection(port());
            // Readers go on for as long as a writer is at work, so the writes are met by reads up
            // to the end.
            while (writersLeft > 0) {
                const auto got = connection.exchange(
                    rawRequest("POST", "/backup/download", names("doc", "task_id", "t1")));
                // Any whole payload will do, as the order of the writes is open. An error status
                // is a problem too: the file must not be missing while it is replaced.
                if (!got || got->status != 200 || !isWholePayload(got->body)) {
                    report("download: " + (got ? std::to_string(got->status) + " " + got->body.substr(0, 40)
                                               : got.error().text()));
                }
                ++downloads;
                const auto listed =
                    connection.exchange(rawRequest("POST", "/backup/list", names("doc", "file_id", "t1")));
                if (!listed || listed->body != "[\"t1.json\"]\n") {
                    report("list: " + (listed ? listed->body : listed.error().text()));
                }
            }
        });
    }
    // Destroying the threads joins them, which has to happen before the log and the list of
    // problems are looked at.
    threads.clear();
    // A failure that the server logged but hid from its client counts as well.
    for (const auto& event : log.events()) {
        if (event.level == log::Level::error) {
            problems.push_back(event.message + " " + event.fields.dump());
        }
    }
    EXPECT_THAT(problems, IsEmpty());
    // Without a single download the empty list of problems would prove nothing.
    EXPECT_GT(downloads.load(), 0);
    EXPECT_TRUE(isWholePayload(readFile(dataDir / "doc" / "t1" / "t1.json")));
    // Temporary files left by writers that met would show up here.
    EXPECT_THAT(treeOf(dataDir / "doc" / "t1"), ElementsAre("t1.json"));
}

TEST_F(LocalServiceTest, KeepsTheConnectionAliveAndAnswersInOrder) {
    TestConnection connection(port());
    // Two requests in one go: the second waits in the buffer until the first is answered.
    ASSERT_TRUE(connection.send(rawRequest("POST", "/backup/write", writeT1) +
                                rawRequest("POST", "/backup/download", R"({"task_id":"t1","type":"doc"})")));
    EXPECT_EQ(bodyOf(connection.receive()), "ok");
    EXPECT_EQ(bodyOf(connection.receive()), "abc");
    // An unknown path is an ordinary answer and does not end the connection, as the request after
    // it shows.
    EXPECT_EQ(statusOf(connection.exchange(rawRequest("GET", "/nowhere", ""))), 404u);

    const auto last = connection.exchange(rawRequest("OPTIONS", "/backup/list", "", "Connection: close\r\n"));
    EXPECT_EQ(statusOf(last), 200u);
    // The server keeps a connection open by itself, so it is the header in the last request that
    // ends this one.
    EXPECT_TRUE(connection.closedByServer());
}

TEST_F(LocalServiceTest, BytesAfterARequestThatAreNotHttpGetABadRequestAndTheConnectionEnds) {
    TestConnection connection(port());
    ASSERT_TRUE(connection.send(rawRequest("POST", "/backup/write", writeT1) + "\x01\x02 garbage\r\n\r\n"));
    // The declared length ends the first request, which is complete and is carried out in spite of
    // what follows. The rest is then parsed as the next request and fails there.
    EXPECT_EQ(bodyOf(connection.receive()), "ok");
    const auto rejected = connection.receive();
    ASSERT_TRUE(rejected);
    EXPECT_EQ(rejected->status, 400u);
    // After broken input there is no telling where another request would begin, so the connection
    // cannot be used again.
    EXPECT_TRUE(connection.closedByServer());
    EXPECT_EQ(readFile(dataDir / "doc" / "t1" / "t1.json"), "abc");
}

TEST_F(LocalServiceTest, AClientThatAsksBeforeSendingTheBodyIsToldToGoOn) {
    TestConnection connection(port());
    const std::string head =
        "POST /backup/write HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: " +
        std::to_string(writeT1.size()) + "\r\n\r\n";
    ASSERT_TRUE(connection.send(head));
    // The interim answer is a head without a body, so it is read by itself. The body is held back
    // until it has come; a server that waited for the body first would leave both sides waiting.
    const auto interim = connection.receiveHead();
    EXPECT_THAT(interim ? *interim : interim.error().text(), StartsWith("HTTP/1.1 100 Continue\r\n"));
    ASSERT_TRUE(connection.send(writeT1));
    EXPECT_EQ(bodyOf(connection.receive()), "ok");
}

TEST_F(LocalServiceTest, AHeadRequestGetsTheHeadOnly) {
    TestConnection connection(port());
    ASSERT_TRUE(connection.send(rawRequest("HEAD", "/read/phoneinput", "")));
    // The client has to know that no body follows, or it would wait for the two bytes that the
    // length announces.
    const auto response = connection.receive(/*toHead=*/true);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200u);
    // The length is that of the "{}" which a GET would have brought.
    EXPECT_THAT(response->header("Content-Length"), Optional(std::string("2")));
    EXPECT_THAT(response->body, IsEmpty());
    // Asking again on the same connection shows that no body was sent after the head: its bytes
    // would be taken for the start of this response.
    EXPECT_EQ(bodyOf(connection.exchange(rawRequest("OPTIONS", "/read/phoneinput", ""))), "{}");
}

TEST_F(LocalServiceTest, IdleAndSlowConnectionsHoldUpNobody) {
    // The list keeps the connections open until the test ends. Each declares 100 bytes and sends 4
    // of them, so a server that gave a thread to each unfinished request would have 16 of them
    // tied up.
    std::vector<std::unique_ptr<TestConnection>> idle;
    for (int i = 0; i < 16; ++i) {
        idle.push_back(std::make_unique<TestConnection>(port()));
        // Half a request, the rest never comes.
        ASSERT_TRUE(idle.back()->send("POST /backup/write HTTP/1.1\r\nContent-Length: 100\r\n\r\n{\"ta"));
    }
    EXPECT_EQ(write("doc", "t1", "abc").body, "ok");
}

TEST_F(LocalServiceTest, ASlowCompanionHoldsUpOnlyItsOwnRequests) {
    http::FakeHttpClient::Reply stalled;
    // Without a length and without an end, the reply keeps the relay waiting for its full limit,
    // which the fixture sets to 3 s.
    stalled.declareLength = false;
    stalled.stallAfterBody = true;
    companion->answer("GET", "http://127.0.0.1:9567/read/path", stalled);
    std::vector<std::jthread> waiting;
    // Several requests at once, so that one spare thread would not be enough to hide a blocked
    // one.
    for (int i = 0; i < 4; ++i) {
        waiting.emplace_back([this] { (void)call("GET", "/read/path"); });
    }
    // Gives the four requests time to reach the companion before the clock starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(write("doc", "t1", "abc").body, "ok");
    EXPECT_EQ(download("doc", "t1").body, "abc");
    // The pause of 200 ms and this limit of 1 s together stay below the companion's 3 s, so the
    // four requests are still waiting when the backup is answered.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST_F(LocalServiceTest, ReadRoutesAnswerEveryMethodAlike) {
    writeFile(tempDir / "phoneinput.json", R"({"phone":"1"})");
    http::FakeHttpClient::Reply reply;
    reply.body = R"({"path":"D:\\x"})";
    companion->answer("GET", "http://127.0.0.1:9567/read/path", reply);
    const std::string programFolder = fs::path(fakeProgramFolder).string();
    for (const char* method : {"GET", "POST", "OPTIONS", "FROBNICATE"}) {
        SCOPED_TRACE(method);
        // The body has no meaning for these routes and must not get in the way, not even with a
        // GET.
        const auto phone = call(method, "/read/phoneinput", "ignored");
        EXPECT_EQ(phone.status, 200u);
        EXPECT_EQ(phone.body, R"({"phone":"1"})");
        EXPECT_THAT(phone.header("Content-Type"), Optional(std::string("application/json")));
        EXPECT_THAT(phone.header("Access-Control-Allow-Methods"),
                    Optional(std::string("GET, POST, OPTIONS")));
        const auto path = call(method, "/read/path?x=1");
        EXPECT_EQ(path.status, 200u);
        EXPECT_EQ(path.body,
                  "{\"kiru_path\":" + json::encodeString(programFolder) + ",\"phone_path\":\"D:\\\\x\"}\n");
    }
    // One request for each method on /read/path; the phone input comes from a file and does not
    // ask the companion.
    EXPECT_EQ(companion->requests().size(), 4u);
}

// Tens of megabytes of JSON text with escapes and non-ASCII text, as a real backup is, and the write
// request that carries it, escaped here piece by piece: the JSON encoder takes long over that much
// under the sanitizers. Made once.
struct LargeBackup {
    std::string data;
    std::string writeBody;
};

const LargeBackup& largeBackup() {
    // A local static is set up once even when threads arrive together, which matters because one
    // test calls this from a second thread.
    static const LargeBackup backup = [] {
        // The two texts have to change together: the second is the first as it looks inside a JSON
        // string. A quote becomes \", a quote already escaped becomes \\\", and a real tab or
        // newline becomes \t or \n.
        const std::string piece = "{\"段落\":\"a \\\"quoted\\\" line\\n\",\"n\":12345,\"tab\":\"\t\"}\n";
        const std::string escaped = R"({\"段落\":\"a \\\"quoted\\\" line\\n\",\"n\":12345,\"tab\":\"\t\"}\n)";
        LargeBackup made;
        made.writeBody = R"({"type":"doc","task_id":"big","data":")";
        // The length of the decoded text ends the loop, so the data passes 40 MB by less than one
        // piece, while the request body is larger still because of its escapes.
        while (made.data.size() < 40 * 1024 * 1024) {
            made.data += piece;
            made.writeBody += escaped;
        }
        made.writeBody += "\"}";
        return made;
    }();
    return backup;
}

// Long enough for a large backup under the sanitizers on a busy machine.
constexpr std::chrono::seconds largePatience{120};

TEST_F(LocalServiceTest, AFortyMegabyteBackupRoundTripsByteExact) {
    TestConnection connection(port(), largePatience);
    EXPECT_EQ(bodyOf(connection.exchange(rawRequest("POST", "/backup/write", largeBackup().writeBody))),
              "ok");
    // A plain == inside EXPECT_TRUE keeps a mismatch from printing tens of megabytes.
    EXPECT_TRUE(readFile(dataDir / "doc" / "big" / "big.json") == largeBackup().data);
    const auto downloaded =
        connection.exchange(rawRequest("POST", "/backup/download", names("doc", "task_id", "big")));
    ASSERT_TRUE(downloaded);
    EXPECT_EQ(downloaded->status, 200u);
    // The size is checked separately, so that a failure shows whether text was lost or changed.
    EXPECT_EQ(downloaded->body.size(), largeBackup().data.size());
    EXPECT_TRUE(downloaded->body == largeBackup().data);
}

TEST_F(LocalServiceTest, ALargeBackupUnderWayHoldsUpNoOtherClient) {
    ASSERT_EQ(write("doc", "small", "abc").body, "ok");
    // The write above may have logged as well, and its events would end the wait below before the
    // large request had arrived.
    log.clear();
    std::chrono::steady_clock::time_point largeAnswered;
    std::jthread large([&] {
        TestConnection connection(port(), largePatience);
        EXPECT_EQ(bodyOf(connection.exchange(rawRequest("POST", "/backup/write", largeBackup().writeBody))),
                  "ok");
        // Written by the thread and read after join(), which orders the two, so no lock is needed.
        largeAnswered = std::chrono::steady_clock::now();
    });
    // The route logs its first step once the whole request is in; decoding and writing follow.
    const auto givenUp = std::chrono::steady_clock::now() + largePatience;
    while (log.messages().empty() && std::chrono::steady_clock::now() < givenUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(download("doc", "small").body, "abc");
    const auto smallAnswered = std::chrono::steady_clock::now();
    large.join();
    // The small answer has to come while the large request is still being worked on; had it waited
    // behind that request, it would be the later one.
    EXPECT_LT(smallAnswered, largeAnswered);
}

// Short limits, so that a client that stalls is cut off within a second.
class HostileClientTest : public LocalServiceTest {
protected:
    HostileClientTest() {
        // Set in the constructor because SetUp starts the server with the limits as they are then.
        // One limit covers the whole head and the other a pause without progress, and the clients
        // below run into one or the other.
        limits.headTime = shortLimit;
        limits.stallTime = shortLimit;
    }

    static constexpr std::chrono::milliseconds shortLimit{1000};

    // Another client is answered, and quickly.
    void expectAnotherClientAnswered() {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(call("GET", "/read/phoneinput").body, "{}");
        // Quicker than the limit means that the answer did not have to wait for the misbehaving
        // client to be cut off.
        EXPECT_LT(std::chrono::steady_clock::now() - start, shortLimit);
    }
};

// A client that misbehaves on one connection until the server cuts it off.
class HostileClient {
public:
    virtual ~HostileClient() = default;
    // Has to be called before cutOff(), which works on the connection or thread made here. It
    // returns while the client is still misbehaving, so that the test can try another client in
    // the meantime.
    virtual void misbehave(std::uint16_t port) = 0;
    // Succeeds once the server has ended the connection; fails when it is still open a few seconds
    // after the limit.
    [[nodiscard]] virtual Status cutOff() = 0;
};

// Declares a body of 4 GB and sends one byte of it.
class FalseLength : public HostileClient {
public:
    void misbehave(std::uint16_t port) override {
        // The connection is made here and not in a constructor, because the port is passed in at
        // this point.
        connection_.emplace(port);
        ASSERT_TRUE(connection_->send(
            "POST /backup/write HTTP/1.1\r\nHost: x\r\nContent-Length: 4000000000\r\n\r\n{"));
    }
    Status cutOff() override {
        // Reads and drops whatever the server may still say, then waits for the end. The number of
        // bytes does not matter here, just that the connection is closed.
        const auto drained = connection_->drainUntilClosed();
        if (!drained) {
            return std::unexpected(drained.error());
        }
        return {};
    }

private:
    std::optional<TestConnection> connection_;
};

// Sends its head one byte at a time, never ending it: no pause is ever long enough to stall.
class TricklingHead : public HostileClient {
public:
    void misbehave(std::uint16_t port) override {
        trickle_ = std::jthread([this, port](const std::stop_token& stop) {
            TestConnection connection(port);
            const std::string head = "POST /backup/write HTTP/1.1\r\nX-Slow: ";
            for (std::size_t at = 0; !stop.stop_requested(); ++at) {
                // Once the fixed text is used up, the value of the header grows by one x at a
                // time, so the empty line that would end the head does not come.
                const char byte = at < head.size() ? head[at] : 'x';
                if (!connection.send(std::string_view(&byte, 1))) {
                    // A send that fails is how this client notices that the connection has ended;
                    // the promise carries this to the thread that waits in cutOff().
                    cut_.set_value();
                    return;
                }
                // 50 ms is far below the stall limit of 1000 ms, so the limit on the whole head
                // has to be what ends this connection.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    Status cutOff() override {
        // A future can be taken from the promise once, so cutOff() is called a single time. The
        // wait is ten times the head limit, with room for a busy machine.
        if (cut_.get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            trickle_.request_stop();
            return fail("the trickling head is still being taken");
        }
        return {};
    }

private:
    std::promise<void> cut_;
    // Declared after the promise and so destroyed before it: the thread is stopped and joined
    // while the promise it may still set exists.
    std::jthread trickle_;
};

// Asks for a backup larger than the sockets' buffers and never reads the answer.
class UnreadDownload : public HostileClient {
public:
    // Also the size of the file that the test puts in place, so both have to use this constant.
    static constexpr std::size_t size = 24 * 1024 * 1024;

    void misbehave(std::uint16_t port) override {
        connection_.emplace(port);
        ASSERT_TRUE(
            connection_->send(rawRequest("POST", "/backup/download", R"({"task_id":"big","type":"doc"})")));
    }
    Status cutOff() override {
        // Reading would let the answer go on, so the client first waits, unread, until the server has
        // filled the sockets' buffers (however long reading the backup takes on a busy machine) and
        // then out the stall limit, with room.
        waitUntilNothingArrivesFor(std::chrono::milliseconds(2500));
        const auto drained = connection_->drainUntilClosed();
        if (!drained) {
            return std::unexpected(drained.error());
        }
        // Bytes already in the sockets' buffers still arrive after the cut. Fewer than the backup
        // holds means that the server gave up on the rest, while the full number means that it
        // went on sending.
        if (*drained >= size) {
            return fail("the whole answer was kept for the client");
        }
        return {};
    }

private:
    // The client is asked how much lies unread, without taking it. Each change starts the quiet
    // time anew, so with 2500 ms the wait ends 2.5 times the stall limit after the last bytes
    // came. After 60 s it ends in any case.
    void waitUntilNothingArrivesFor(std::chrono::milliseconds quiet) {
        constexpr auto step = std::chrono::milliseconds(100);
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::size_t seen = connection_->unreadBytes();
        auto since = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - since < quiet &&
               std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(step);
            // A changed count means that the server was still sending since the last look, so its
            // stall time cannot have begun before then.
            if (const std::size_t now = connection_->unreadBytes(); now != seen) {
                seen = now;
                since = std::chrono::steady_clock::now();
            }
        }
    }

    std::optional<TestConnection> connection_;
};

TEST_F(HostileClientTest, AStalledOrLyingClientTakesNoMemoryAndIsCutOffWhileOthersAreServed) {
    // Put on disk directly, so that no upload of this size comes before the memory is measured.
    writeFile(dataDir / "doc" / "big" / "big.json", std::string(UnreadDownload::size, 'b'));
    const struct {
        const char* name;
        // A function and not a finished client, so that each one is made after the memory of its
        // own case has been measured.
        std::function<std::unique_ptr<HostileClient>()> make;
    } cases[] = {
        {"4 GB declared, one byte sent", [] { return std::make_unique<FalseLength>(); }},
        {"head trickling", [] { return std::make_unique<TricklingHead>(); }},
        {"large download never read", [] { return std::make_unique<UnreadDownload>(); }},
    };
    // A server that took memory for what was only declared would show gigabytes here.
    constexpr std::uint64_t memoryBound = 512u << 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t before = processMemoryBytes();
        const auto client = c.make();
        client->misbehave(port());
        // Asked between misbehave() and cutOff(), while the other client still holds its
        // connection.
        expectAnotherClientAnswered();
        // The bound is 512 MB above the level before the client came. That leaves room for
        // ordinary use and for the 24 MB download, yet is far below the 4 GB that the first case
        // declares.
        EXPECT_LT(processMemoryBytes(), before + memoryBound);
        const auto cut = client->cutOff();
        EXPECT_TRUE(cut) << cut.error().text();
    }
}

// Far less than the time limits of 60 s, which a client once had to wait out behind idle connections.
constexpr std::chrono::seconds atOnce{5};

// Opens `count` connections one after the other, each sending nothing.
std::vector<std::unique_ptr<TestConnection>> openIdle(std::uint16_t port, std::size_t count) {
    std::vector<std::unique_ptr<TestConnection>> idle;
    for (std::size_t i = 0; i < count; ++i) {
        // Opening them in turn makes the index the order of age, on which the tests rely when they
        // name the connection that gives way.
        idle.push_back(std::make_unique<TestConnection>(port));
    }
    return idle;
}

TEST_F(LocalServiceTest, ThreeHundredIdleConnectionsGiveWayOldestFirstAndTheNextClientIsAnsweredAtOnce) {
    const auto idle = openIdle(port(), 300);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(call("GET", "/read/phoneinput").body, "{}");
    EXPECT_LT(std::chrono::steady_clock::now() - start, atOnce);

    // Each connection past the limit, the client's too, took the place of the one idle longest.
    const std::size_t gaveWay = idle.size() + 1 - limits.maxConnections;
    // With a limit of 200, for example, 300 + 1 - 200 = 101 connections would give way, idle[0] to
    // idle[100].
    for (std::size_t i = 0; i < gaveWay; ++i) {
        const auto drained = idle[i]->drainUntilClosed();
        ASSERT_TRUE(drained) << "connection " << i << ": " << drained.error().text();
        // They are closed without a response, since they had not asked for anything.
        EXPECT_EQ(*drained, 0u);
    }
    // The two ends of the range that is kept: the oldest connection that stayed and the newest
    // one. Both still have to answer.
    for (const std::size_t kept : {gaveWay, idle.size() - 1}) {
        EXPECT_EQ(bodyOf(idle[kept]->exchange(rawRequest("GET", "/read/phoneinput", ""))), "{}")
            << "connection " << kept;
    }
}

// An upload under way: the server has taken its head (it asked for the body) and part of its body.
class UploadUnderWay {
public:
    explicit UploadUnderWay(std::uint16_t port) : connection_(port) {}

    [[nodiscard]] Status begin() {
        const std::string head =
            "POST /backup/write HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
            "Content-Length: " +
            std::to_string(writeT1.size()) + "\r\n\r\n";
        if (auto sent = connection_.send(head); !sent) {
            return sent;
        }
        // Waiting for this answer is what makes the upload count as under way: it shows that the
        // server has read the head. Without it the connection might still look idle when the limit
        // is reached.
        const auto interim = connection_.receiveHead();
        if (!interim || !interim->starts_with("HTTP/1.1 100 Continue\r\n")) {
            return fail("the server did not ask for the body");
        }
        // 10 of the 42 bytes go out here, the text {"task_id", and finish() sends the other 32.
        // The server can therefore not complete the request in between.
        return connection_.send(std::string_view(writeT1).substr(0, half));
    }
    [[nodiscard]] Result<TestResponse> finish() { return connection_.exchange(writeT1.substr(half)); }
    TestConnection& connection() { return connection_; }

private:
    static constexpr std::size_t half = 10;
    TestConnection connection_;
};

class ConnectionLimitTest : public LocalServiceTest {
protected:
    // A small limit can be filled with a few uploads. As with the other limits, it has to be set
    // before SetUp.
    ConnectionLimitTest() { limits.maxConnections = 4; }

    std::unique_ptr<UploadUnderWay> beginUpload() {
        auto upload = std::make_unique<UploadUnderWay>(port());
        const auto begun = upload->begin();
        EXPECT_TRUE(begun) << begun.error().text();
        return upload;
    }
};

TEST_F(ConnectionLimitTest, AtTheLimitTheConnectionIdleLongestGivesWayAndAnUploadUnderWayIsKept) {
    const auto upload = beginUpload();  // the oldest connection, but busy
    // With the upload these make 4 connections, exactly the limit, so the next client is the first
    // to need a place.
    const auto idle = openIdle(port(), limits.maxConnections - 1);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(call("GET", "/read/phoneinput").body, "{}");
    EXPECT_LT(std::chrono::steady_clock::now() - start, atOnce);

    const auto drained = idle.front()->drainUntilClosed();
    ASSERT_TRUE(drained) << drained.error().text();
    // The oldest idle connection was closed without a word.
    EXPECT_EQ(*drained, 0u);
    // The upload is finished after the other client was served, which shows that age alone does
    // not decide who gives way.
    EXPECT_EQ(bodyOf(upload->finish()), "ok");
    EXPECT_EQ(bodyOf(idle[1]->exchange(rawRequest("GET", "/read/phoneinput", ""))), "{}");
}

TEST_F(ConnectionLimitTest, WhileEveryConnectionIsBusyTheNextWaitsUntilOneEndsOrIdles) {
    const struct {
        const char* name;
        // Takes the owning pointer by reference because one way of making room is to destroy the
        // upload and with it the connection.
        std::function<void(std::unique_ptr<UploadUnderWay>&)> free;
    } cases[] = {
        {"an upload given up", [](auto& upload) { upload.reset(); }},
        {"an upload answered, its connection kept alive",
         [](auto& upload) { EXPECT_EQ(bodyOf(upload->finish()), "ok"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<UploadUnderWay>> uploads;
        for (std::size_t i = 0; i < limits.maxConnections; ++i) {
            // Uploads fill the whole limit, so there is no idle connection to close for the next
            // client.
            uploads.push_back(beginUpload());
        }
        auto next =
            std::async(std::launch::async, [this] { return httpRequest(port(), "GET", "/read/phoneinput"); });
        // No answer within half a second shows that the client waits. The check after the upload
        // is freed shows that it was neither refused nor forgotten.
        EXPECT_EQ(next.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
        c.free(uploads.front());
        ASSERT_EQ(next.wait_for(atOnce), std::future_status::ready);
        EXPECT_EQ(bodyOf(next.get()), "{}");
        // Null in the case where the upload was given up. In the other case its connection went
        // idle after the answer, and so became the one to close.
        if (uploads.front()) {
            EXPECT_TRUE(uploads.front()->connection().closedByServer()) << "the idle one gave way";
        }
        // The other uploads were not touched while room was made.
        EXPECT_EQ(bodyOf(uploads.back()->finish()), "ok");
    }
}

TEST(RunningExecutablePath, IsTheAbsolutePathOfThisProgram) {
    const auto path = platform::executablePath();
    ASSERT_TRUE(path) << path.error().text();
    EXPECT_TRUE(path->is_absolute());
    // Just the start is compared, since the name ends in .exe on Windows.
    EXPECT_THAT(path->filename().string(), StartsWith("localhttp_tests"));
}

TEST(LocalHttpServer, AnAddressInUseIsAnError) {
    auto first = LocalHttpServer::start({"127.0.0.1", 0}, Router{});
    ASSERT_TRUE(first);
    // The first server is still alive here and holds the port, so binding to it again has to fail.
    const auto second = LocalHttpServer::start({"127.0.0.1", (*first)->port()}, Router{});
    EXPECT_FALSE(second);
}

TEST(LocalHttpServer, ARouteAnsweredAtOnceWaitsForNoneOfItsThreads) {
    LogRecorder log;
    std::atomic<int> onThreads = 0;
    std::promise<void> release;
    // Shared, because two handler threads wait for the same release.
    const std::shared_future<void> released = release.get_future().share();
    const auto answer = [](std::string body) {
        HttpResponse response;
        response.body = std::move(body);
        return response;
    };
    Router router;
    router.add({"/r",
                [&](const HttpRequest&) {
                    // Counted before the wait, so the test can tell when a thread has entered the
                    // handler and is held there.
                    ++onThreads;
                    released.wait();
                    return answer("threads");
                },
                Runs::withFiles,
                [&](const HttpRequest& request) -> std::optional<HttpResponse> {
                    if (request.body == "fault") {
                        throw std::runtime_error("boom");
                    }
                    // An empty optional leaves the request to the route's threads, while a
                    // response ends the matter here. "later" takes the first way, "now" the
                    // second.
                    return request.body == "now" ? std::optional(answer("now")) : std::nullopt;
                }});
    auto server = LocalHttpServer::start({"127.0.0.1", 0}, std::move(router));
    ASSERT_TRUE(server);
    const std::uint16_t port = (*server)->port();

    // Both of the route's threads wait on requests that were left to them.
    std::vector<std::future<Result<TestResponse>>> later;
    for (int i = 0; i < 2; ++i) {
        later.push_back(
            std::async(std::launch::async, [port] { return httpRequest(port, "POST", "/r", "later"); }));
    }
    const auto givenUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The requests run on threads of their own, so the test has to wait until both have reached
    // the handler; before that a thread might be free and the next check would show little.
    while (onThreads < 2 && std::chrono::steady_clock::now() < givenUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(onThreads, 2);

    // Both threads are held at this moment, so the answer cannot have come from them.
    EXPECT_EQ(bodyOf(httpRequest(port, "POST", "/r", "now")), "now");
    TestConnection faulty(port);
    ASSERT_TRUE(faulty.send(rawRequest("POST", "/r", "fault")));
    // An exception in the quick function ends that connection without an answer. The server itself
    // goes on, as the two waiting requests are still answered below.
    EXPECT_TRUE(faulty.closedByServer());
    // Exactly one message, with the text of the exception in it: the requests that went well log
    // nothing here.
    EXPECT_THAT(log.messages(), ElementsAre("[localhttp] 处理请求失败: boom"));

    // The two requests end after this, and the server needs its threads back before it can be
    // taken down.
    release.set_value();
    for (auto& response : later) {
        EXPECT_EQ(bodyOf(response.get()), "threads");
    }
    EXPECT_EQ(onThreads, 2) << "an answer given at once never reaches the threads";
}

}  // namespace
}  // namespace qorvel::localhttp
