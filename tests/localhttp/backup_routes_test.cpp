// The backup routes as plain functions: what they log, their disk failures and their fault guard.

#include "assistant/localhttp/backup_routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

#include "assistant/localhttp/os.h"
#include "localhttp/support/test_support.h"

namespace qorvel::localhttp {
namespace {

using namespace testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pointee;
using Json = nlohmann::json;

class BackupRoutesTest : public ::testing::Test {
protected:
    // Calls a route directly as a function, with no server or socket in between. The path is "/"
    // throughout, as the route was already chosen by the caller.
    HttpResponse post(HttpResponse (*route)(BackupStore&, const HttpRequest&), std::string body,
                      std::string method = "POST") {
        return route(store, HttpRequest{std::move(method), "/", std::move(body)});
    }

    TempFolder root;
    // The fixture doesn't create this folder, so a test starts without any backups unless it
    // writes some. The order of the members matters: the store is built from this path, and the
    // path from `root`.
    fs::path dataDir = root.path() / "kiru-agent";
    BackupStore store{dataDir};
    LogRecorder log;
};

// What one log event should look like. The error text comes from the system and varies, so the
// comparison covers its presence and not its words.
struct ExpectedEvent {
    log::Level level;
    std::string message;
    Json fields;  // the fields other than "error"; an error is expected exactly when `hasError`
    bool hasError = false;
};

void expectEvents(const std::vector<LoggedEvent>& actual, const std::vector<ExpectedEvent>& expected) {
    // ASSERT stops this helper when the counts differ, so the loop can't index past the end of
    // `actual`.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // A copy, because "error" is taken out before the rest is compared as a whole; a field
        // nobody expected therefore fails the test.
        Json fields = actual[i].fields;
        EXPECT_EQ(actual[i].level, expected[i].level) << expected[i].message;
        EXPECT_EQ(actual[i].message, expected[i].message);
        EXPECT_EQ(fields.contains("error"), expected[i].hasError) << expected[i].message;
        fields.erase("error");
        EXPECT_EQ(fields, expected[i].fields) << expected[i].message;
    }
}

// An explicit empty object, since a default Json is null and wouldn't equal the empty fields of an
// event.
const Json noFields = Json::object();

TEST_F(BackupRoutesTest, OptionsAndOtherMethodsLogOnlyTheArrival) {
    for (const char* method : {"OPTIONS", "GET", "DELETE"}) {
        // The recorder keeps collecting, so without this the second method would also see the
        // first one's arrival.
        log.clear();
        (void)post(handleBackupList, "", method);
        expectEvents(log.events(), {{log::Level::info, "[backup/list] 收到请求", noFields}});
    }
}

TEST_F(BackupRoutesTest, WriteLogsTheIncompleteRequestWithoutItsData) {
    (void)post(handleBackupWrite, R"({"type":"doc","data":"abc"})");
    // The logged request shows the missing task_id as an empty text and leaves out `data`, so a
    // backup's content doesn't get into the log.
    expectEvents(log.events(), {{log::Level::info, "[backup/write] 收到请求", noFields},
                                {log::Level::error, "[backup/write] 缺少必要参数",
                                 Json{{"req", {{"task_id", ""}, {"type", "doc"}}}}}});
}

TEST_F(BackupRoutesTest, InvalidJsonIsNotLoggedBeyondTheFirstSteps) {
    (void)post(handleBackupWrite, "");
    (void)post(handleBackupList, "{");
    (void)post(handleBackupDownload, R"({"task_id":1})");
    // The list route logs one step more than the others because it announces the parsing before it
    // tries it. A task_id that is a number counts as invalid JSON input here, not as a missing
    // parameter.
    EXPECT_THAT(log.messages(), ElementsAre("[backup/write] 收到请求", "[backup/list] 收到请求",
                                            "[backup/list] 开始解析参数", "[backup/download] 收到请求"));
}

TEST_F(BackupRoutesTest, ListLogsItsStepsAndTheFiles) {
    writeFile(dataDir / "doc" / "t1" / "t1.json", "abc");
    const auto response = post(handleBackupList, R"({"file_id":"t1","type":"doc"})");
    // The body ends with a line break after the JSON array, and clients get exactly this text.
    EXPECT_EQ(response.body, "[\"t1.json\"]\n");
    const std::string dir = (dataDir / "doc" / "t1").string();
    expectEvents(log.events(),
                 {{log::Level::info, "[backup/list] 收到请求", noFields},
                  {log::Level::info, "[backup/list] 开始解析参数", noFields},
                  {log::Level::info, "[backup/list] 参数", Json{{"file_id", "t1"}, {"type", "doc"}}},
                  {log::Level::info, "[backup/list] 读取目录", Json{{"dir", dir}}},
                  {log::Level::info, "[backup/list] 返回文件列表", Json{{"fileList", {"t1.json"}}}}});
}

TEST_F(BackupRoutesTest, ListLogsAnEmptyFolderAsNull) {
    // The folder exists but holds nothing, which is a success and not the read failure of a
    // missing folder. The list is then logged as null and not as an empty array.
    fs::create_directories(dataDir / "doc" / "t1");
    (void)post(handleBackupList, R"({"file_id":"t1","type":"doc"})");
    // back() on an empty list is undefined, so this has to hold before the next line.
    ASSERT_FALSE(log.events().empty());
    EXPECT_EQ(log.events().back().fields, (Json{{"fileList", nullptr}}));
}

TEST_F(BackupRoutesTest, ListFailureAndIncompleteRequestAreLogged) {
    (void)post(handleBackupList, R"({"file_id":"t1","type":"doc"})");
    const std::string dir = (dataDir / "doc" / "t1").string();
    EXPECT_EQ(log.events().back().message, "[backup/list] 读取目录失败");
    EXPECT_EQ(log.events().back().fields["dir"], dir);
    EXPECT_TRUE(log.events().back().fields.contains("error"));

    log.clear();
    (void)post(handleBackupList, R"({"FILE_ID":"t1"})");
    expectEvents(log.events(), {{log::Level::info, "[backup/list] 收到请求", noFields},
                                {log::Level::info, "[backup/list] 开始解析参数", noFields},
                                {log::Level::error, "[backup/list] 缺少必要参数",
                                 Json{{"req", {{"file_id", "t1"}, {"type", ""}}}}}});
}

TEST_F(BackupRoutesTest, DownloadLogsTheMissingFileAndTheIncompleteRequest) {
    auto response = post(handleBackupDownload, R"({"task_id":"t1","type":"doc"})");
    EXPECT_EQ(response.status, 500u);
    expectEvents(log.events(), {{log::Level::info, "[backup/download] 收到请求", noFields},
                                {log::Level::error, "[backup/download] 读取文件失败",
                                 Json{{"file", (dataDir / "doc" / "t1" / "t1.json").string()}}, true}});

    log.clear();
    // The JSON value null is valid and leaves all parameters empty. It is therefore answered as an
    // incomplete request and not as broken JSON.
    response = post(handleBackupDownload, "null");
    EXPECT_EQ(response.body, "Missing file_id, type or filename");
    EXPECT_EQ(log.events().back().fields, (Json{{"req", {{"task_id", ""}, {"type", ""}}}}));
}

// What the log shows of a sequence of events, for comparing two of them whole.
std::vector<std::string> shownEvents(const std::vector<LoggedEvent>& events) {
    std::vector<std::string> shown;
    for (const LoggedEvent& event : events) {
        // Level, message and all fields go into one text, the error included, so two sequences are
        // equal only if they agree in everything.
        shown.push_back(std::to_string(static_cast<int>(event.level)) + " " + event.message + " " +
                        event.fields.dump());
    }
    return shown;
}

// downloadAtOnce is a shortcut for the same route. For each kind of request it can settle without
// waiting, its status, headers, body and log have to equal those of handleBackupDownload, so a
// client can't tell which one answered.
TEST_F(BackupRoutesTest, ADownloadAtOnceAnswersAndLogsAsTheRouteOnItsThreads) {
    writeFile(dataDir / "doc" / "t1" / "t1.json", R"({"段落":"a"})");
    // Beside a hit, the list covers a missing file, a type and id that lead out of the folder,
    // broken JSON, an empty request and two other methods.
    const HttpRequest requests[] = {
        {"POST", "/", R"({"task_id":"t1","type":"doc"})"},
        {"POST", "/", R"({"task_id":"absent","type":"doc"})"},
        {"POST", "/", R"({"task_id":"../t1","type":"doc"})"},
        {"POST", "/", "{not json"},
        {"POST", "/", "null"},
        {"OPTIONS", "/", ""},
        {"GET", "/", ""},
    };
    for (const HttpRequest& request : requests) {
        log.clear();
        const auto atOnce = downloadAtOnce(store, request);
        const auto loggedAtOnce = shownEvents(log.events());
        log.clear();
        const auto onThreads = handleBackupDownload(store, request);
        // ASSERT, because the lines below read the optional, and reading an empty one is
        // undefined.
        ASSERT_TRUE(atOnce) << request.method << " " << request.body;
        EXPECT_EQ(atOnce->status, onThreads.status) << request.body;
        EXPECT_EQ(atOnce->headers, onThreads.headers) << request.body;
        EXPECT_EQ(atOnce->body, onThreads.body) << request.body;
        EXPECT_EQ(loggedAtOnce, shownEvents(log.events())) << request.body;
    }
}

TEST_F(BackupRoutesTest, ADownloadThatWouldWaitIsLeftUntouchedToTheRouteThreads) {
    // 65537 bytes, one more than 64 KiB: a file of this size is left to the route's threads.
    const std::string large(64 * 1024 + 1, 'x');
    writeFile(dataDir / "doc" / "big" / "big.json", large);
    writeFile(dataDir / "doc" / "t2" / "t2.json", "two");
    // Here the file is tiny, but 5000 spaces in a field the route doesn't need make the request
    // itself large, which is also a reason to decline.
    const std::string padded = R"({"task_id":"t2","type":"doc","pad":")" + std::string(5000, ' ') + R"("})";

    EXPECT_EQ(downloadAtOnce(store, {"POST", "/", R"({"task_id":"big","type":"doc"})"}), std::nullopt);
    EXPECT_EQ(downloadAtOnce(store, {"POST", "/", padded}), std::nullopt);
    // Declining has to leave no trace, because the route handles the request afterwards and logs
    // its arrival itself; otherwise it would appear twice.
    EXPECT_THAT(log.events(), IsEmpty());
    EXPECT_EQ(handleBackupDownload(store, {"POST", "/", R"({"task_id":"big","type":"doc"})"}).body, large);
    EXPECT_EQ(handleBackupDownload(store, {"POST", "/", padded}).body, "two");

    // A write of t1 stopped just before its replace holds t1's folder.
    std::promise<void> replacing;
    // Holds the writer back inside its replace step until the checks in between are done.
    std::promise<void> goOn;
    // The second argument takes the place of the step that puts the finished temporary file over
    // the backup. It signals that it was reached, waits and then does the real replacement. A
    // promise can be set and its future fetched just once, so no more than one write may go
    // through this store.
    BackupStore held(dataDir, [&](const fs::path& from, const fs::path& to) {
        replacing.set_value();
        goOn.get_future().wait();
        return replaceFile(from, to);
    });
    std::jthread writer([&] {
        EXPECT_EQ(
            handleBackupWrite(held, {"POST", "/", R"({"task_id":"t1","type":"doc","data":"new"})"}).body,
            "ok");
    });
    // Waits until the writer is really inside the replace step. Without this, the download below
    // could run before the folder is held and the result would depend on timing.
    replacing.get_future().wait();
    log.clear();
    // Nothing means the call neither waited for the writer nor answered with the old state.
    EXPECT_EQ(downloadAtOnce(held, {"POST", "/", R"({"task_id":"t1","type":"doc"})"}), std::nullopt);
    EXPECT_THAT(log.events(), IsEmpty());
    // t2 lies in another folder, so the write of t1 must not hold it up: the lock is per folder
    // and not for the whole store.
    const auto other = downloadAtOnce(held, {"POST", "/", R"({"task_id":"t2","type":"doc"})"});
    ASSERT_TRUE(other);
    EXPECT_EQ(other->body, "two");
    goOn.set_value();
    // The write has to be over before the next download, which then finds the folder free and
    // reads the new content.
    writer.join();
    const auto after = downloadAtOnce(held, {"POST", "/", R"({"task_id":"t1","type":"doc"})"});
    ASSERT_TRUE(after);
    EXPECT_EQ(after->body, "new");
}

TEST_F(BackupRoutesTest, AFolderThatCannotBeMadeAnswersCreateDirError) {
    // A plain file named doc stands where the folder for the type belongs, so creating doc/t1
    // below it must fail.
    writeFile(dataDir / "doc", "a file where the folder should be");
    const auto response = post(handleBackupWrite, R"({"task_id":"t1","type":"doc","data":"abc"})");
    EXPECT_EQ(response.status, 500u);
    EXPECT_EQ(response.body, "Create dir error");
    expectEvents(log.events(), {{log::Level::info, "[backup/write] 收到请求", noFields},
                                {log::Level::error, "[backup/write] 创建目录失败",
                                 Json{{"dir", (dataDir / "doc" / "t1").string()}}, true}});
}

TEST_F(BackupRoutesTest, AFileThatCannotBeReplacedAnswersWriteFileErrorAndLeavesNoTemporaryFile) {
    // A folder that isn't empty bears the backup's file name, so the temporary file can be written
    // but not put in its place. That makes the last step fail and not the creation of the folder.
    fs::create_directories(dataDir / "doc" / "t1" / "t1.json" / "a folder in the way");
    const auto response = post(handleBackupWrite, R"({"task_id":"t1","type":"doc","data":"abc"})");
    EXPECT_EQ(response.status, 500u);
    EXPECT_EQ(response.body, "Write file error");
    expectEvents(log.events(), {{log::Level::info, "[backup/write] 收到请求", noFields},
                                {log::Level::error, "[backup/write] 写入文件失败",
                                 Json{{"file", (dataDir / "doc" / "t1" / "t1.json").string()}}, true}});
    // The failed write has to remove its own temporary file; the obstacle itself stays as it was.
    EXPECT_THAT(treeOf(dataDir / "doc" / "t1"), ElementsAre("t1.json", "t1.json/a folder in the way"));
}

TEST_F(BackupRoutesTest, AWriteLeftHalfDoneByACrashIsClearedByTheNextWrite) {
    writeFile(dataDir / "doc" / "t1" / "t1.json", "old");
    // Stands for a write cut off in the middle. The download ignores it and gives the old content,
    // and the next write replaces both the leftover and the backup.
    writeFile(dataDir / "doc" / "t1" / "t1.json.tmp", "half a wri");
    EXPECT_EQ(post(handleBackupDownload, R"({"task_id":"t1","type":"doc"})").body, "old");
    EXPECT_EQ(post(handleBackupWrite, R"({"task_id":"t1","type":"doc","data":"new"})").body, "ok");
    EXPECT_THAT(treeOf(dataDir / "doc" / "t1"), ElementsAre("t1.json"));
    EXPECT_EQ(readFile(dataDir / "doc" / "t1" / "t1.json"), "new");
}

#ifndef _WIN32
// The assistant ended between writing the temporary file and putting it in the backup's place, then
// started again on the same data directory.
TEST_F(BackupRoutesTest, AWriteKilledBeforeItsRenameLeavesNoTemporaryFileInTheListing) {
    writeFile(dataDir / "doc" / "k1" / "k1.json", "old");
    // The kill has to hit a separate process, and fork gives one with the same data directory. The
    // parent goes on to check what is left on disk.
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // The kill comes in place of the rename, when the temporary file is complete. SIGKILL
        // can't be caught and runs no destructors, so no cleanup code gets a chance to remove the
        // file.
        BackupStore killedBeforeRename(dataDir, [](const fs::path&, const fs::path&) -> Status {
            std::raise(SIGKILL);
            return {};
        });
        (void)handleBackupWrite(killedBeforeRename,
                                HttpRequest{"POST", "/", R"({"task_id":"k1","type":"doc","data":"new"})"});
        // Reached only if the kill didn't happen. _exit leaves at once, so the child doesn't run
        // the remaining tests or the parent's exit handlers, and the status check below then
        // fails.
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    // Makes sure that the crash left the state this test is about; without the leftover, the
    // checks below would pass without showing anything.
    ASSERT_THAT(treeOf(dataDir / "doc" / "k1"), ElementsAre("k1.json", "k1.json.tmp"));

    // A new store on the same directory plays the restarted program, which knows nothing of the
    // write that was cut off.
    BackupStore restarted{dataDir};
    const HttpRequest list{"POST", "/", R"({"file_id":"k1","type":"doc"})"};
    // The leftover must not show up as a backup, even before another write has taken place.
    EXPECT_EQ(handleBackupList(restarted, list).body, "[\"k1.json\"]\n");
    EXPECT_EQ(
        handleBackupDownload(restarted, HttpRequest{"POST", "/", R"({"task_id":"k1","type":"doc"})"}).body,
        "old");
    EXPECT_EQ(handleBackupWrite(restarted,
                                HttpRequest{"POST", "/", R"({"task_id":"k1","type":"doc","data":"new"})"})
                  .body,
              "ok");
    EXPECT_THAT(treeOf(dataDir / "doc" / "k1"), ElementsAre("k1.json"));
    EXPECT_EQ(handleBackupList(restarted, list).body, "[\"k1.json\"]\n");
    EXPECT_EQ(readFile(dataDir / "doc" / "k1" / "k1.json"), "new");
}
#endif

TEST_F(BackupRoutesTest, AFaultInsideTheStepsIsLoggedAndAnsweredWithAnEmpty200) {
    const auto response =
        serveBackupRoute("[backup/write]", HttpRequest{"POST", "/backup/write", "{}"}, [](HttpResponse& r) {
            // Sets a status before throwing, to show that a half-made response is discarded: the
            // answer has status 200 and an empty body.
            r.status = 500;
            throw std::runtime_error("boom");
        });
    EXPECT_EQ(response.status, 200u);
    EXPECT_THAT(response.body, IsEmpty());
    // The header is there even after a fault; without it, a browser would keep the answer from a
    // page of another origin.
    EXPECT_THAT(response.header("Access-Control-Allow-Origin"), Pointee(std::string("*")));
    expectEvents(log.events(), {{log::Level::info, "[backup/write] 收到请求", noFields},
                                {log::Level::error, "[backup/write] panic: boom", noFields}});
}

}  // namespace
}  // namespace qorvel::localhttp
