/*
 * Runs the deployment steps in a fixed order and turns each returned status into one log line, an
 * error or a completion. The steps arrive as a table of callables, which deploymentSteps fills
 * with the real ones. No step's status reaches a later step or the caller.
 */
#include "assistant/app/start_app.h"

#include <string_view>

#include "assistant/app/constants.h"
#include "assistant/office/manifest_download.h"
#include "assistant/office/share.h"
#include "assistant/office/trusted_catalog.h"
#include "assistant/wps/install.h"
#include "log/log.h"

namespace qorvel {
namespace {

void logOutcome(const Status& status, std::string_view failure, std::string_view done) {
    if (!status) {
        log::error().err(status.error()).msg(failure);
    }
    log::info().msg(done);
}

void runStep(std::string_view before, const std::function<Status()>& step, std::string_view failure,
             std::string_view done) {
    log::info().msg(before);
    // The step runs here, after its opening log line. An empty std::function would throw
    // std::bad_function_call, so the members of StartSteps must be set.
    logOutcome(step(), failure, done);
}

}  // namespace

StartSteps deploymentSteps() {
    return {
        .initShareDirectory = InitShareDirectory,
        .registerOfficeTrustedCatalog = RegisterOfficeTrustedCatalog,
        .downloadXml = DownloadXML,
        .installWpsPlugin = InstallWPSPlugin,
    };
}

void StartApp(const StartSteps& steps) {
    log::info().msg("开始启动应用程序...");
    runStep("开始初始化共享目录...", steps.initShareDirectory, "初始化共享目录失败", "共享目录初始化完成");
    runStep("开始注册共享路径", steps.registerOfficeTrustedCatalog, "注册共享路径失败", "共享路径注册完成");

    const std::string url(constants::manifestUrl);
    const std::string fileName(constants::manifestFileName);
    log::info().msgf("开始下载XML文件，文件名: %s", fileName.c_str());
    // Not a runStep call, since this step takes two arguments.
    logOutcome(steps.downloadXml(url, fileName), "下载XML文件失败", "XML文件下载完成");

    runStep("开始安装WPS应用", steps.installWpsPlugin, "安装WPS应用失败", "WPS应用安装完成");
    log::info().msg("应用程序启动完成");
}

}  // namespace qorvel
