// updater.exe as a whole with signed programs: an installed stand-in assistant signed by the test
// publisher, and releases offered by a stand-in update service on loopback. Every certificate is a
// throwaway one made by the build. Wine does not require a signer's chain to end at a trusted root (it
// accepts these self-signed certificates, which Windows would refuse unless their root were installed):
// what these tests prove is that the updater compares the publishers and refuses before it ends anything.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/path_text.h"
#include "http/loopback_server.h"
#include "platform/process.h"
#include "platform/win32/handle.h"
#include "support/build_output.h"
#include "support/read_file.h"
#include "support/temp_folder.h"
#include "updater/extract/folder_snapshot.h"

namespace qorvel::updater {
namespace {

using namespace std::chrono_literals;
using qorvel::testing::readFile;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

std::filesystem::path signedFile(const std::string& name) {
    return qorvel::testing::buildOutput(std::string(QORVEL_SIGNED_DIR) + "/" + name);
}

bool running(DWORD pid) {
    win32::UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
    return process && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

class SignedUpdate : public ::testing::Test {
protected:
    SignedUpdate() {
        std::filesystem::create_directories(install_);
        std::filesystem::create_directories(work_);
        std::filesystem::copy_file(signedFile("first.exe"), install_ / "qorvel-office-app.exe");
        std::ofstream(install_ / "standin-mode.txt") << "wait\n";  // what the restarted stand-in does
    }

    ~SignedUpdate() override {
        for (const DWORD pid : startedPids()) {
            win32::UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
            if (process) {
                TerminateProcess(process.get(), 0);
                WaitForSingleObject(process.get(), 5000);
            }
        }
    }

    // The service offers v0.2.0 with the given archive.
    void serve(const std::string& archive) {
        const std::string body = R"({"code":200,"message":"ok","data":{"version":"v0.2.0","download_url":)"
                                 R"("http://127.0.0.1:)" +
                                 std::to_string(QORVEL_SERVICE_PORT) +
                                 R"(/release.zip","release_date":"2026-12-01","changelog":""}})";
        const std::string check =
            http::testing::answer("200 OK", {{"Content-Type", "application/json"}}, body);
        const std::string release = http::testing::answer("200 OK", {{"Content-Type", "application/zip"}},
                                                          readFile(signedFile(archive)));
        service_.reset();  // the port is the one the updater was built with
        service_ = std::make_unique<http::testing::LoopbackServer>(
            [check, release](http::testing::ServerConnection& connection) {
                connection.send(connection.request().target() == "/release.zip" ? release : check);
            },
            QORVEL_SERVICE_PORT);
    }

    // Starts the installed stand-in as the user's assistant and runs the updater against it.
    platform::RunResult update(int appId) {
        auto started = platform::startProgram(
            {.program = install_ / "qorvel-office-app.exe", .args = {"wait"}, .workingDirectory = install_});
        EXPECT_TRUE(started) << started.error().text();
        assistant_ = startedPids(1).at(0);
        return platform::runConsoleTool(
            {.program = utf8Text(qorvel::testing::buildOutput(QORVEL_UPDATER_EXE)),
             .args = {"--pid=" + std::to_string(assistant_), "--exe=\"qorvel-office-app.exe\"",
                      "--dir=\"" + utf8Text(install_) + "\"", "--app_id=" + std::to_string(appId),
                      "--version=v0.1.3"},
             .timeLimit = 90s,
             .workingDirectory = utf8Text(work_)});
    }

    // The stand-in's starts so far, once there are `expected` of them (or after 5 s).
    [[nodiscard]] std::vector<DWORD> startedPids(std::size_t expected = 0) const {
        std::vector<DWORD> pids;
        for (int i = 0; i < 100; ++i) {
            pids.clear();
            std::ifstream log(install_ / "standin.log");
            for (std::string line; std::getline(log, line);) {
                pids.push_back(static_cast<DWORD>(std::stoul(line.substr(std::string("started ").size()))));
            }
            if (pids.size() >= expected) {
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        return pids;
    }

    [[nodiscard]] qorvel::testing::FolderSnapshot installedFiles() const {
        auto files = qorvel::testing::snapshot(install_);
        files.erase("standin.log");
        return files;
    }

    [[nodiscard]] std::string log() const { return readFile(work_ / "app_updater.log"); }

    qorvel::testing::TempFolder temp_{"updater-signed"};
    std::filesystem::path install_ = temp_.path() / "install";
    std::filesystem::path work_ = temp_.path() / "work";
    std::unique_ptr<http::testing::LoopbackServer> service_;
    DWORD assistant_ = 0;
};

const std::string publisherLine = "校验更新文件的签名，发布者: \"Qorvel / Qorvel test signer\"";

// The release is signed under the same names with a renewed certificate (another key), its library too.
TEST_F(SignedUpdate, ASignedAssistantTakesAReleaseOfItsOwnPublisher) {
    serve("same_publisher.zip");
    const auto result = update(4260);
    EXPECT_EQ(result.exitCode, 0U) << result.output;
    EXPECT_FALSE(running(assistant_));
    EXPECT_THAT(startedPids(2), ::testing::SizeIs(2));
    EXPECT_EQ(readFile(install_ / "release.txt"), "v0.2.0\n");
    EXPECT_EQ(readFile(install_ / "lib" / "helper.dll"), readFile(signedFile("renewed.exe")));
    EXPECT_THAT(log(), HasSubstr(publisherLine));
    EXPECT_THAT(log(), Not(HasSubstr("校验更新文件失败")));
}

// Refused like a broken archive: the assistant runs on, nothing in the install folder changed, and the
// window says which file and why.
TEST_F(SignedUpdate, AReleaseNotWhollySignedByItsOwnPublisherIsRefused) {
    struct Case {
        const char* archive;
        std::string error;
        int appId;
    };
    const std::vector<Case> cases{
        {"other_publisher.zip",
         "校验更新文件失败: qorvel-office-app.exe 的签名者 \"Other Publisher / Someone else\" "
         "与正在运行的程序 "
         "\"Qorvel / Qorvel test signer\" 不同",
         4261},
        {"unsigned_library.zip", "校验更新文件失败: lib/Helper.DLL 没有数字签名", 4262},
        {"unsigned_program.zip", "校验更新文件失败: qorvel-office-app.exe 没有数字签名", 4263},
        {"changed_program.zip", "校验更新文件失败: qorvel-office-app.exe 的数字签名无效或文件已被修改", 4264},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        std::filesystem::remove(work_ / "app_updater.log");
        serve(c.archive);
        const auto before = installedFiles();
        const auto result = update(c.appId);
        EXPECT_EQ(result.exitCode, 0U) << result.output;
        EXPECT_TRUE(running(assistant_));
        EXPECT_EQ(installedFiles(), before);
        EXPECT_THAT(log(), HasSubstr("状态: " + c.error + "\n"));
        EXPECT_THAT(log(), HasSubstr(publisherLine));
    }
}

}  // namespace
}  // namespace qorvel::updater
