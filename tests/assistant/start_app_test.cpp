/*
 * Runs StartApp with replaceable start steps and compares what it logs and calls. Each test passes
 * a StartSteps whose functions either fail or note their own call, while a LogRecorder, created
 * before StartApp runs, collects the events. The first test pins the full log when every step
 * fails, the second the call order and the error-free log when every step succeeds.
 */
#include "assistant/app/start_app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assistant/app/constants.h"
#include "fakes/log/log_recorder.h"

namespace qorvel {
namespace {

using log::Level;
using testing::EventSummary;

// Each step fails with a text of its own, so the log shows which step an error came from.
StartSteps stepsThatAllFail() {
    return {
        .initShareDirectory = [] { return Status(fail("share")); },
        .registerOfficeTrustedCatalog = [] { return Status(fail("catalog")); },
        .downloadXml = [](const std::string&, const std::string&) { return Status(fail("download")); },
        .installWpsPlugin = [] { return Status(fail("wps")); },
    };
}

TEST(StartApp, LogsEveryStepInOrderWhenAllFail) {
    testing::LogRecorder recorder;
    StartApp(stepsThatAllFail());

    const std::vector<EventSummary> expected{
        {Level::info, "开始启动应用程序...", ""},
        {Level::info, "开始初始化共享目录...", ""},
        {Level::error, "初始化共享目录失败", "share"},
        {Level::info, "共享目录初始化完成", ""},
        {Level::info, "开始注册共享路径", ""},
        {Level::error, "注册共享路径失败", "catalog"},
        {Level::info, "共享路径注册完成", ""},
        {Level::info, "开始下载XML文件，文件名: manifest.xml", ""},
        {Level::error, "下载XML文件失败", "download"},
        {Level::info, "XML文件下载完成", ""},
        {Level::info, "开始安装WPS应用", ""},
        {Level::error, "安装WPS应用失败", "wps"},
        {Level::info, "WPS应用安装完成", ""},
        {Level::info, "应用程序启动完成", ""},
    };
    // A failed step does not end the start: its error is followed by the usual completion message
    // and then by the next step.
    EXPECT_EQ(recorder.summaries(), expected);
}

TEST(StartApp, RunsStepsOneAfterAnotherAndHandsTheManifestItsAddress) {
    std::vector<std::string> calls;
    const auto step = [&calls](std::string name) {
        // name is copied because the returned function outlives this call; calls is shared, so one
        // list shows the order.
        return [&calls, name] {
            calls.push_back(name);
            return Status{};
        };
    };
    testing::LogRecorder recorder;
    StartApp({
        .initShareDirectory = step("share"),
        .registerOfficeTrustedCatalog = step("catalog"),
        .downloadXml =
            [&calls](const std::string& url, const std::string& fileName) {
                calls.push_back(url + " " + fileName);
                return Status{};
            },
        .installWpsPlugin = step("wps"),
    });

    // The leading :: reaches gmock, since inside qorvel plain testing means qorvel::testing.
    EXPECT_THAT(calls, ::testing::ElementsAre("share", "catalog",
                                              std::string(constants::manifestUrl) + " manifest.xml", "wps"));
    for (const EventSummary& event : recorder.summaries()) {
        EXPECT_EQ(event.level, Level::info) << event.message;
    }
    // The fourteen events of the failing run less its four errors.
    EXPECT_EQ(recorder.summaries().size(), 10U);
}

}  // namespace
}  // namespace qorvel
