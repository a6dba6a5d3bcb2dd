// The whole assistant, started with the stand-in tools in the system folder (decoys first on its PATH)
// and a stand-in manifest host on the loopback address that this build's manifest address names.
#include <gtest/gtest.h>
#include <windows.h>
#include <winsock2.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "assistant/office/manifest_download.h"
#include "assistant/process/assistant_process.h"
#include "common/path_text.h"
#include "http/loopback_server.h"
#include "office/support/registry_readback.h"
#include "office/support/standin_tools.h"
#include "platform/http/url.h"
#include "support/read_file.h"

namespace qorvel::testing {
namespace {

using namespace std::chrono_literals;
using http::testing::answer;
using http::testing::LoopbackServer;
using http::testing::ServerConnection;
using nlohmann::json;

// The argument for chooseMenuEntry that makes the assistant end by itself, with exit code 0.
constexpr std::size_t exitEntry = 1;

TEST(AssistantDeployment, PublishesRegistersAndStoresTheManifest) {
    const auto manifestUrl = http::parseUrl(QORVEL_MANIFEST_URL);
    ASSERT_TRUE(manifestUrl);
    if (manifestUrl->host != "127.0.0.1" || manifestUrl->secure()) {
        GTEST_SKIP() << "built against the manifest host " << QORVEL_MANIFEST_URL
                     << ", not a loopback stand-in";
    }
    if (!runsUnderWine()) {
        GTEST_SKIP() << "the stand-ins replace programs of the system folder: only in a Wine prefix";
    }
    TempFolder folder("qorvel-deployment");
    const auto programFolder = folder.path() / "Office Assistant";
    // The test does not create this folder, so finding the manifest in it later shows that the run
    // made it. The space in its parent's name makes quoting matter in the share command.
    const auto catalog = programFolder / "share";
    std::filesystem::create_directories(programFolder);
    std::filesystem::copy_file(builtAssistant(), programFolder / "qorvel-office-app.exe");
    // Clears what an earlier run left, so the values read at the end come from this one.
    for (const wchar_t* version : {L"16.0", L"15.0", L"14.0"}) {
        RegDeleteTreeW(HKEY_CURRENT_USER, catalogKey(version).c_str());
    }

    StandInTools tools;
    const json others = toolAnswer(json::array({{{"Name", "IPC$"}, {"Path", ""}}}).dump());
    const json shared =
        toolAnswer(json::array({{{"Name", "publicShare"}, {"Path", utf8Text(catalog)}}}).dump());
    // Answers are used up in order: the first two share listings lack publicShare, which makes the
    // assistant create it with net, and the third shows it at the expected path.
    tools.script(
        {{"powershell", {others, others, shared}}, {"net", {toolAnswer("命令成功完成。", 0, true)}}});
    // Listens on the port from the built-in address and has to be up before the assistant starts.
    // The manifest it sends names localhost:3000, which must not survive into the stored file.
    LoopbackServer host(
        [](ServerConnection& connection) {
            connection.send(answer("200 OK", {{"Content-Type", "text/xml"}},
                                   "<SourceLocation DefaultValue=\"http://localhost:3000/taskpane.html\"/>"));
        },
        manifestUrl->port);
    const SavedRunValue savedRunValue;

    AssistantProcess assistant(programFolder / "qorvel-office-app.exe", folder.path());
    // The download's log entry is the sign that the work is done. The registry, the share calls
    // and the file are checked after the assistant has ended.
    ASSERT_TRUE(waitUntil([&] { return logHas(folder.path(), "XML文件下载完成"); }, 60s));
    EXPECT_TRUE(assistant.waitUntilServing(30s));
    assistant.chooseMenuEntry(exitEntry);
    EXPECT_EQ(assistant.exitCode(15s), std::optional<DWORD>(0));

    EXPECT_FALSE(logHas(folder.path(), "初始化共享目录失败"));
    EXPECT_FALSE(logHas(folder.path(), "注册共享路径失败"));
    EXPECT_FALSE(logHas(folder.path(), "下载XML文件失败"));
    // Two listings, the creation, then a listing that confirms it. A further or missing call
    // changes this list.
    EXPECT_EQ(tools.toolsRun(), (std::vector<std::string>{"powershell", "powershell", "net", "powershell"}));
    EXPECT_EQ(tools.runsOutsideTheSystemFolder(), std::vector<std::filesystem::path>{});
    // Entry 2 is the net call. Just the end is compared, because the command line begins with the
    // program's own path.
    EXPECT_TRUE(tools.calls()[2].commandLine.ends_with(" share publicShare=\"" + utf8Text(catalog) +
                                                       "\" /grant:Everyone,read"));

    for (const wchar_t* version : {L"16.0", L"15.0", L"14.0"}) {
        EXPECT_TRUE(readText(catalogKey(version), L"Url").ends_with(L"\\publicShare")) << version;
        // A UUID as text is 32 digits and 4 dashes.
        EXPECT_EQ(readText(catalogKey(version), L"Id").size(), 36U) << version;
        EXPECT_EQ(readDword(catalogKey(version), L"Flags"), 1U) << version;
    }
    // The page's path is kept, but the host in front of it has been replaced with the office
    // address from the build's settings.
    EXPECT_EQ(readFile(catalog / "manifest.xml"),
              "<SourceLocation DefaultValue=\"" + builtInManifestSettings().officeUrl + "/taskpane.html\"/>");
    for (const wchar_t* version : {L"16.0", L"15.0", L"14.0"}) {
        RegDeleteTreeW(HKEY_CURRENT_USER, catalogKey(version).c_str());
    }
}

// However the assistant ends, a console tool it started ends with it, and no tool holds its folder, which
// an update or the uninstall removes. Wine lets a folder go that a process has as its current directory;
// Windows does not ("SetCurrentDirectory": the folder is held open while it is current), hence the check
// of the tool's own folder.
TEST(AssistantDeployment, ToolsEndWithTheAssistantAndHoldNoFolder) {
    if (!runsUnderWine()) {
        GTEST_SKIP() << "the stand-ins replace programs of the system folder: only in a Wine prefix";
    }
    TempFolder folder("qorvel-tool-job");
    const auto programFolder = folder.path() / "Office Assistant";
    std::filesystem::create_directories(programFolder);
    std::filesystem::copy_file(builtAssistant(), programFolder / "qorvel-office-app.exe");
    StandInTools tools;
    constexpr int longerThanTheTest = 300'000;
    // The tool would run on past the end of the test, so if it stops below, it was the assistant's
    // end that stopped it.
    tools.script({{"powershell", {toolAnswer("[]", 0, false, longerThanTheTest)}}});
    const SavedRunValue savedRunValue;

    AssistantProcess assistant(programFolder / "qorvel-office-app.exe", programFolder);
    ASSERT_TRUE(waitUntil([&] { return !tools.calls().empty(); }, 60s));
    const ToolCall call = tools.calls().front();
    // Compares the folders themselves, so a different spelling or case of the same path is
    // accepted.
    EXPECT_TRUE(std::filesystem::equivalent(call.folder, systemFolder())) << utf8Text(call.folder);
    // Opened while the assistant is still running: the handle keeps referring to this process,
    // whereas its id could be reused once it has ended. SYNCHRONIZE is all that waiting needs.
    const win32::UniqueHandle tool(OpenProcess(SYNCHRONIZE, FALSE, call.processId));
    ASSERT_TRUE(tool) << "the tool ended before the assistant";

    assistant.terminate();
    // The wait gives the system up to a second to end the tool; a timeout means that it is still
    // running.
    EXPECT_EQ(WaitForSingleObject(tool.get(), 1000), static_cast<DWORD>(WAIT_OBJECT_0))
        << "the tool outlived the assistant";
    std::error_code removal;
    // The error_code form reports a folder that can't be removed as a failed check instead of
    // throwing.
    std::filesystem::remove_all(programFolder, removal);
    EXPECT_FALSE(removal) << removal.message();
}

}  // namespace
}  // namespace qorvel::testing
