/*
 * Drives the WPS launch and the search for its program with a scripted shell and a lookup made of
 * plain values, so the tests open no real URL and read no registry. A test lists the shell's
 * answers and the paths that exist, runs the launch through one helper that also catches standard
 * output, then compares what was opened, printed, logged and returned. The order of opens matters
 * throughout: the launch URL comes first, and a program path can only be the second.
 */
#include "assistant/wps/launch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "fakes/log/log_recorder.h"

namespace qorvel::wps {
namespace {

using log::Level;
using testing::EventSummary;

constexpr const char* success = "The operation completed successfully.";
constexpr const char* launchPrefix = "ksowpscloudsvr://start=RelayHttpServer&serverId=";
constexpr const char* secondDefault = R"(C:\Program Files\Kingsoft\WPS Office\ksolaunch.exe)";

// A shell that answers each open in turn and remembers what it was asked to open.
struct ScriptedShell {
    // Matched to the opens by position. One open more than there are outcomes makes at() throw
    // std::out_of_range, so an unexpected extra call cannot pass unnoticed.
    std::vector<ShellOutcome> outcomes;
    std::vector<std::string> opened{};

    // The returned function holds a pointer to this object, so the shell has to stay alive and in
    // place for as long as the function may be called.
    ShellOpen open() {
        return [this](const std::string& file) {
            // Recorded before the answer is looked up, because the new size gives the index: the
            // first open makes the size 1 and reads outcome 0.
            opened.push_back(file);
            return outcomes.at(opened.size() - 1);
        };
    }
};

// With the defaults the registered path cannot be read and the probe succeeds. The functions own
// copies of the arguments, so a lookup can be kept in a case table after the temporaries are gone.
WpsLookup lookupWith(std::set<std::string> existing, Result<std::string> registered = fail("没有这个值"),
                     Status probe = {}) {
    return {
        [probe] { return probe; },
        [registered] { return registered; },
        [existing](const std::string& path) { return existing.contains(path); },
    };
}

struct Triggered {
    Status status;
    std::string printed;
};

// Standard output is captured around the call, and GoogleTest allows one such capture at a time,
// so a test must not start its own around this helper.
Triggered trigger(const std::string& serverId, ScriptedShell& shell, const WpsLookup& lookup) {
    ::testing::internal::CaptureStdout();
    // The search is handed over as a function, so it runs only if the launch asks for it.
    Status status =
        triggerWpsRegistration(serverId, shell.open(), [&] { return findWPSInstallPath(lookup); });
    return {status, ::testing::internal::GetCapturedStdout()};
}

TEST(TriggerWpsRegistration, OpensTheLaunchUrlWithTheIdUnencoded) {
    const std::string id = "{5b3c1e9a-0f4d-4a7b-9c2e-1d2f3a4b5c6d}";
    // ShellExecuteW reports success with a value above 32, so 42 stands for an accepted open.
    ScriptedShell shell{{{42, success}}};
    testing::LogRecorder recorder;
    const Triggered triggered = trigger(id, shell, lookupWith({}));
    EXPECT_TRUE(triggered.status);
    EXPECT_EQ(shell.opened, std::vector<std::string>{launchPrefix + id});
    EXPECT_EQ(triggered.printed, "尝试通过 ShellExecuteW 触发 WPS 注册/启动: " + std::string(launchPrefix) +
                                     id + "\nShellExecuteW 调用成功，已发送命令触发 WPS。\n");
    EXPECT_TRUE(recorder.events().empty());
}

TEST(TriggerWpsRegistration, AnUnexpectedLastErrorIsOnlyDebugLogged) {
    // 33 is the lowest value that means success. The value decides the result, and the
    // contradicting error text only reaches the debug log.
    ScriptedShell shell{{{33, "Access is denied."}}};
    testing::LogRecorder recorder;
    EXPECT_TRUE(trigger("id", shell, lookupWith({})).status);
    const std::vector<EventSummary> expected{
        {Level::debug,
         "警告: ShellExecuteW 调用返回非预期 callErr: Access is denied. (通常应为 nil 或 'success')", ""}};
    EXPECT_EQ(recorder.summaries(), expected);
}

TEST(TriggerWpsRegistration, ShellFailuresGiveTheCodeWithItsSuffixAndAreInfoLogged) {
    struct Case {
        std::uintptr_t code;
        const char* text;
    };
    // Codes 8 and 32 have no wording of their own and get the general suffix. 32 is also the
    // highest value that still counts as a failure.
    const Case cases[] = {
        {0, "ShellExecuteW 调用失败，错误码: 0 (未知错误，错误码为 0 但返回值 <= 32)"},
        {2, "ShellExecuteW 调用失败，错误码: 2 (文件或协议未找到)"},
        {3, "ShellExecuteW 调用失败，错误码: 3 (路径未找到)"},
        {5, "ShellExecuteW 调用失败，错误码: 5 (访问被拒绝)"},
        {8, "ShellExecuteW 调用失败，错误码: 8 (未知错误码)"},
        {31, "ShellExecuteW 调用失败，错误码: 31 (没有关联的应用程序)"},
        {32, "ShellExecuteW 调用失败，错误码: 32 (未知错误码)"},
    };
    for (const auto& [code, text] : cases) {
        SCOPED_TRACE(code);
        // The error text says success on purpose: the failure has to come from the code alone.
        ScriptedShell shell{{{code, success}}};
        testing::LogRecorder recorder;
        const Triggered triggered = trigger("id", shell, lookupWith({}));
        ASSERT_FALSE(triggered.status);
        EXPECT_EQ(triggered.status.error().text(), text);
        EXPECT_EQ(triggered.status.error().cause(), nullptr);
        EXPECT_EQ(recorder.summaries(), (std::vector<EventSummary>{{Level::info, text, ""}}));
        // Holds for code 31 as well, because the empty lookup finds no program to start.
        EXPECT_EQ(shell.opened.size(), 1U);
    }
}

TEST(TriggerWpsRegistration, WithoutAProtocolHandlerStartsTheWpsProgramFound) {
    struct Case {
        const char* name;
        WpsLookup lookup;
        std::uintptr_t secondResult;
        const char* started;  // nullptr: nothing found, no second call
        bool succeeds;
    };
    // The second row has both paths present and shows that the registered one wins. In the third
    // row it is registered but does not exist, so the search falls through to the default path.
    const Case cases[] = {
        {"second default path", lookupWith({secondDefault}), 42, secondDefault, true},
        {"registered path",
         lookupWith({secondDefault, R"(D:\WPS\wps.exe)"}, std::string(R"(D:\WPS\wps.exe)")), 42,
         R"(D:\WPS\wps.exe)", true},
        {"registered path gone", lookupWith({secondDefault}, std::string(R"(D:\WPS\wps.exe)")), 42,
         secondDefault, true},
        {"program fails to start", lookupWith({secondDefault}), 2, secondDefault, false},
        {"no WPS", lookupWith({}), 0, nullptr, false},
    };
    for (const auto& [name, lookup, secondResult, started, succeeds] : cases) {
        SCOPED_TRACE(name);
        // The first open answers 31, the code that leads to the search for the program. In the
        // last row the second outcome stays unread.
        ScriptedShell shell{{{31, success}, {secondResult, success}}};
        testing::LogRecorder recorder;
        const Triggered triggered = trigger("id", shell, lookup);
        EXPECT_EQ(triggered.status.has_value(), succeeds);
        if (!succeeds) {
            // The error reported is the one from the first open: a program that fails to start
            // with 2 still gives the text for 31.
            EXPECT_EQ(triggered.status.error().text(),
                      "ShellExecuteW 调用失败，错误码: 31 (没有关联的应用程序)");
        }
        if (started == nullptr) {
            EXPECT_EQ(shell.opened.size(), 1U);
            continue;
        }
        ASSERT_EQ(shell.opened.size(), 2U);
        EXPECT_EQ(shell.opened[1], started);
        EXPECT_THAT(triggered.printed,
                    ::testing::HasSubstr("尝试通过直接启动WPS程序: " + std::string(started) + "\n"));
    }
}

TEST(FindWPSInstallPath, TriesTheRegisteredPathThenTheTwoDefaultsAndExplainsWhenNoneExists) {
    const std::string firstDefault = R"(C:\Program Files (x86)\Kingsoft\WPS Office\ksolaunch.exe)";
    // The registered path is not among the existing ones, so the search moves on. Both defaults
    // exist, and the first is taken.
    EXPECT_EQ(findWPSInstallPath(lookupWith({firstDefault, secondDefault}, std::string(""))), firstDefault);
    EXPECT_EQ(findWPSInstallPath(lookupWith({secondDefault})), secondDefault);
    auto missing = findWPSInstallPath(lookupWith({}));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(),
              "未找到WPS安装路径，请确认已安装WPS Office并正确注册协议处理器\n手动检查步骤:\n1. "
              "右键wps文件选择'打开方式'\n"
              "2. 选择'WPS Office'并勾选'始终使用此应用打开.wps文件'\n3. 或访问官网重新安装最新版WPS");
}

TEST(FindWPSInstallPath, ARefusedRegistryProbeIsDebugLoggedAndTheSearchGoesOn) {
    testing::LogRecorder recorder;
    // Probe and registered path both fail here, yet exactly one event is expected, the one for the
    // probe.
    EXPECT_EQ(findWPSInstallPath(lookupWith({secondDefault}, fail("x"), fail("拒绝访问"))), secondDefault);
    EXPECT_EQ(recorder.summaries(),
              (std::vector<EventSummary>{
                  {Level::debug, "警告: 无权限访问注册表 (拒绝访问)，将尝试默认安装路径", ""}}));
}

}  // namespace
}  // namespace qorvel::wps
