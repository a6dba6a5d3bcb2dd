// CheckUpdate as the assistant runs it: a copy of the launcher stands in an install folder beside a
// stand-in updater.exe, which records what it was started with.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/command_line.h"
#include "common/path_text.h"
#include "platform/process.h"
#include "support/temp_folder.h"

namespace qorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> lines(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line);) {
        all.push_back(line);
    }
    return all;
}

// What one launcher process printed, sorted into log events and results. There is one result per
// CheckUpdate call, and an empty text is what a successful start returns.
struct LauncherRun {
    std::vector<nlohmann::json> events;
    std::vector<std::string> results;
};

// The launcher is started in `work`, not in `install`. A start can therefore succeed only if
// CheckUpdate finds updater.exe without relying on the current directory, and the updater's record
// shows up in `work` only if it inherits that directory.
class UpdaterLaunchTest : public ::testing::Test {
protected:
    // Leaves updater.exe out on purpose: a test that needs it calls installUpdater, and the
    // failure test simply does not.
    void SetUp() override {
        fs::create_directories(install);
        fs::create_directories(work);
        fs::copy_file(QORVEL_LAUNCHER_EXE, launcher);
    }

    void installUpdater() const { fs::copy_file(QORVEL_STAND_IN_UPDATER_EXE, install / "updater.exe"); }

    [[nodiscard]] LauncherRun run(std::vector<std::string> args = {}) const {
        const auto ran = platform::runConsoleTool({.program = utf8Text(launcher),
                                                   .args = std::move(args),
                                                   .timeLimit = 60s,
                                                   .creationFlags = platform::createNoWindow,
                                                   .workingDirectory = utf8Text(work)});
        // EXPECT rather than ASSERT, because ASSERT can only return from a void function. After a
        // failed run the output is still parsed and returned.
        EXPECT_TRUE(ran.status) << ran.status.error().text() << "\n" << ran.output;
        LauncherRun parsed;
        std::istringstream output(ran.output);
        for (std::string line; std::getline(output, line);) {
            if (line.ends_with('\r')) {
                line.pop_back();  // the launcher's standard output is in text mode
            }
            if (line.starts_with("result: ")) {
                // The prefix "result: " is eight characters long, so a line holding only the
                // prefix adds an empty string and still counts as one result.
                parsed.results.push_back(line.substr(8));
            } else if (line.starts_with("{")) {
                // Lines that are neither a result nor a JSON object are dropped.
                parsed.events.push_back(nlohmann::json::parse(line));
            }
        }
        return parsed;
    }

    // The records of the updaters started so far, once `count` are there or `patience` has passed.
    [[nodiscard]] std::vector<std::vector<std::string>> records(
        std::size_t count, std::chrono::milliseconds patience = 10s) const {
        // Polls the folder, because the updater runs on its own after the launcher has ended. When
        // time runs out the records found so far are returned, so callers must check the size
        // themselves.
        const auto deadline = std::chrono::steady_clock::now() + patience;
        std::vector<std::vector<std::string>> found;
        do {
            // Each pass reads the whole folder again; without clearing, a record seen twice would
            // count twice.
            found.clear();
            for (const auto& entry : fs::directory_iterator(work)) {
                if (entry.path().extension() == ".txt") {
                    found.push_back(lines(entry.path()));
                }
            }
            if (found.size() >= count) {
                break;
            }
            std::this_thread::sleep_for(50ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return found;
    }

    // Must stay the first member: the paths below are built from it, and members are initialised
    // in the order of declaration.
    testing::TempFolder temp{"qorvel-launch"};
    // A blank, an ampersand and Chinese: legal in a folder name, and fatal to a command interpreter.
    const fs::path install = temp.path() / fs::path(u8"Tom&Jerry 助手");
    const fs::path work = temp.path() / "work";
    const fs::path launcher = install / "kiru app.exe";
};

// Takes the first event with this message. Strings come back bare and other values as JSON text,
// so a numeric pid 4321 gives "4321". The events are const, so the key has to exist in the
// matching event.
std::string field(const std::vector<nlohmann::json>& events, const char* message, const char* key) {
    for (const auto& event : events) {
        if (event["message"] == message) {
            return event[key].is_string() ? event[key].get<std::string>() : event[key].dump();
        }
    }
    return {};
}

TEST_F(UpdaterLaunchTest, UpdaterGetsTheFiveOptionsUnchangedFromAnyFolder) {
    installUpdater();
    const LauncherRun ran = run();
    ASSERT_EQ(ran.results, std::vector<std::string>{""});

    const std::string dir = utf8Text(install);
    // The launcher's own process ID is known here only through its log, so the expected --pid is
    // taken from the logged event.
    const std::vector<std::string> expected{utf8Text(install / "updater.exe"),
                                            "--pid=" + field(ran.events, "获取当前进程ID", "pid"),
                                            "--exe=\"kiru app.exe\"",
                                            "--dir=\"" + dir + "\"",
                                            "--app_id=1",
                                            "--version=v0.1.3"};
    const auto found = records(1);
    ASSERT_EQ(found.size(), 1U) << "the updater did not start in the inherited current directory";
    const std::vector<std::string>& record = found[0];
    // One line for the raw command line, then the program path and five options as parsed: 1 + 6 =
    // 7 lines.
    ASSERT_EQ(record.size(), 1 + expected.size());
    EXPECT_EQ(record[0], buildCommandLine(expected)) << "no further quoting for a command interpreter";
    EXPECT_EQ(std::vector<std::string>(record.begin() + 1, record.end()), expected);
    // Both sides are compact JSON text, so this compares the logged program path, the options,
    // their order and their escaping at once.
    EXPECT_EQ(field(ran.events, "准备命令行参数", "cmdArgs"), nlohmann::json(expected).dump());
}

TEST_F(UpdaterLaunchTest, MissingUpdaterIsAFailedStart) {
    const LauncherRun ran = run();
    ASSERT_EQ(ran.results.size(), 1U);
    EXPECT_TRUE(ran.results[0].starts_with("启动更新程序失败: ")) << ran.results[0];
    ASSERT_FALSE(ran.events.empty());
    EXPECT_EQ(ran.events.back()["message"], "启动更新程序失败");
    EXPECT_FALSE(ran.events.back()["error"].get<std::string>().empty());
    // No record can satisfy the count here, so the whole second is waited out before the folder is
    // taken as empty.
    EXPECT_TRUE(records(1, 1s).empty());
}

TEST_F(UpdaterLaunchTest, TwoQuickClicksStartTwoUpdaters) {
    installUpdater();
    const LauncherRun ran = run({"twice"});
    EXPECT_EQ(ran.results, (std::vector<std::string>{"", ""}));
    // Each record is named after its updater's process ID, so two updaters leave two files and
    // cannot overwrite each other.
    EXPECT_EQ(records(2).size(), 2U);
}

}  // namespace
}  // namespace qorvel
