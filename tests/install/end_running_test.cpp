// Ending the assistants of an install folder, with processes in memory.
#include "assistant/install/end_running.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/path_text.h"
#include "fakes/log/log_recorder.h"

namespace qorvel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path folder = pathFromUtf8("C:/Users/张伟/AppData/Local/Programs/qorvel-office");

// The state of one process, kept in the fixture's map and not in the handle, so a test can still
// look at it after endRunning has dropped its handles.
struct FakeProcess {
    std::string image;  // empty: the path can't be read
    bool endable = true;
    // When false, end() reports success but the process stays, so waitForEnd answers false as it
    // would after the limit ran out.
    bool endsWhenEnded = true;
    bool ended = false;
};

// Holds a reference to a FakeProcess in the fixture's map. Entries of a std::map don't move when
// others are added, so the reference holds as long as that entry isn't erased.
class ProcessStandIn final : public platform::HeldProcess {
public:
    ProcessStandIn(std::int64_t pid, FakeProcess& state) : pid_(pid), state_(state) {}

    [[nodiscard]] std::int64_t pid() const override { return pid_; }
    [[nodiscard]] Result<fs::path> image() const override {
        if (state_.image.empty()) {
            return fail("读取进程的程序路径失败");
        }
        return pathFromUtf8(state_.image);
    }
    [[nodiscard]] Status end() override {
        if (!state_.endable) {
            return fail("拒绝访问");
        }
        state_.ended = state_.endsWhenEnded;
        return {};
    }
    // Answers at once from the state, so the 10 s limit the fixture passes costs the tests no
    // time.
    [[nodiscard]] Result<bool> waitForEnd(std::chrono::milliseconds /*limit*/) override {
        return state_.ended;
    }

private:
    std::int64_t pid_;
    FakeProcess& state_;
};

class EndRunning : public ::testing::Test {
protected:
    // Runs endRunning against the two maps: the processes in pid order, and file identities by
    // path. A test fills the maps first and then reads the result from the processes' `ended`
    // flags.
    int run(const fs::path& target = folder) {
        return install::endRunning(
            target,
            {
                .userProcesses = [this]() -> Result<std::vector<std::unique_ptr<platform::HeldProcess>>> {
                    std::vector<std::unique_ptr<platform::HeldProcess>> listed;
                    for (auto& [pid, state] : processes) {
                        // Ended processes drop out of the listing as they would in the system,
                        // which lets a second run report that none was running.
                        if (!state.ended) {
                            listed.push_back(std::make_unique<ProcessStandIn>(pid, state));
                        }
                    }
                    return listed;
                },
                .identity = [this](const fs::path& path) -> Result<platform::FileIdentity> {
                    // The lookup is by the path's exact text, so a test has to register an
                    // identity under the same spelling endRunning asks for. A path not registered
                    // gives notFound, as a file that doesn't exist would.
                    const auto found = identities.find(utf8Text(path));
                    if (found == identities.end()) {
                        return fail("系统找不到指定的文件", ErrorCode::notFound);
                    }
                    return found->second;
                },
                .endWait = 10s,
            });
    }

    // The volume is the same for all of them and the id differs in its first byte alone, so two
    // identities are equal exactly when their numbers are.
    static platform::FileIdentity identity(std::uint8_t id) { return {.volume = 7, .id = {id}}; }

    std::map<std::int64_t, FakeProcess> processes;
    std::map<std::string, platform::FileIdentity> identities;
    testing::LogRecorder recorder;
};

// No identities are registered, so the paths alone decide. 101 matches despite its letter case,
// while another folder (200), another program name (201), a subfolder (202) and an unreadable path
// (203) are left running.
TEST_F(EndRunning, EndsEveryAssistantOfTheFolderAndNoOtherProgram) {
    processes[100] = {.image = R"(C:\Users\张伟\AppData\Local\Programs\qorvel-office\qorvel-office-app.exe)"};
    processes[101] = {.image = R"(C:\USERS\张伟\appdata\local\programs\QORVEL-OFFICE\Qorvel-Office-App.exe)"};
    processes[200] = {.image = R"(D:\qorvel-office\qorvel-office-app.exe)"};
    processes[201] = {.image = R"(C:\Users\张伟\AppData\Local\Programs\qorvel-office\updater.exe)"};
    processes[202] = {.image =
                          R"(C:\Users\张伟\AppData\Local\Programs\qorvel-office\sub\qorvel-office-app.exe)"};
    processes[203] = {.image = ""};

    EXPECT_EQ(run(), install::endedRunning);
    EXPECT_TRUE(processes[100].ended);
    EXPECT_TRUE(processes[101].ended);
    for (const std::int64_t other : {200, 201, 202, 203}) {
        EXPECT_FALSE(processes[other].ended) << other;
    }
    // 200 to 203 still run at this point, so the answer also shows that they don't count as
    // assistants of the folder.
    EXPECT_EQ(run(), install::noneWasRunning);
}

// A short (8.3) name or another spelling that reaches the same file.
TEST_F(EndRunning, AProcessWhoseProgramIsTheSameFileUnderAnotherNameIsEnded) {
    processes[100] = {.image = R"(C:\Users\5A0~1\AppData\Local\Programs\QORVEL~1\QORVEL~1.EXE)"};
    processes[200] = {.image = R"(C:\elsewhere\qorvel-office-app.exe)"};
    // The paths of 100 and the folder's program differ as text, so the shared identity 1 is what
    // makes them match. 200 has the right file name but identity 2 and is left alone.
    identities[utf8Text(folder / "qorvel-office-app.exe")] = identity(1);
    identities[processes[100].image] = identity(1);
    identities[processes[200].image] = identity(2);

    EXPECT_EQ(run(), install::endedRunning);
    EXPECT_TRUE(processes[100].ended);
    EXPECT_FALSE(processes[200].ended);
}

TEST_F(EndRunning, UnknownIdentitiesMatchNothing) {
    processes[100] = {.image = R"(C:\elsewhere\qorvel-office-app.exe)"};
    // Both identities are default ones and so equal to each other. They must still not count as
    // the same file, or a program elsewhere would be ended.
    identities[utf8Text(folder / "qorvel-office-app.exe")] = platform::FileIdentity{};
    identities[processes[100].image] = platform::FileIdentity{};

    EXPECT_EQ(run(), install::noneWasRunning);
    EXPECT_FALSE(processes[100].ended);
}

TEST_F(EndRunning, AProcessThatCantBeEndedOrStaysIsAFailureAfterTheOthersAreEnded) {
    const std::string ours = R"(C:\Users\张伟\AppData\Local\Programs\qorvel-office\qorvel-office-app.exe)";
    // The listing goes by pid, so the process that refuses and the one that stays both come before
    // 102. That 102 is ended shows that a failure doesn't stop the work on the rest.
    processes[100] = {.image = ours, .endable = false};
    processes[101] = {.image = ours, .endsWhenEnded = false};
    processes[102] = {.image = ours};

    EXPECT_EQ(run(), install::endRunningFailed);
    EXPECT_TRUE(processes[102].ended);
    const auto messages = recorder.messages();
    EXPECT_NE(std::ranges::find(messages, "助手进程未在限定时间内结束"), messages.end());
}

TEST_F(EndRunning, AFailedListingOrNoFolderIsAFailure) {
    // An empty folder has to be refused outright and not be answered with "none was running".
    EXPECT_EQ(run(fs::path{}), install::endRunningFailed);
    const int code = install::endRunning(
        folder, {
                    .userProcesses = []() -> Result<std::vector<std::unique_ptr<platform::HeldProcess>>> {
                        return fail("列出进程失败");
                    },
                });
    EXPECT_EQ(code, install::endRunningFailed);
}

}  // namespace
}  // namespace qorvel
