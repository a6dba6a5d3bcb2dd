/*
 * Starts the WPS relay by having the shell open a launch URL, and locates the WPS program for the
 * case where nothing handles that URL. triggerWpsRegistration judges the shell's result and, on
 * code 31 alone, goes through startWpsProgram to the finder it was given. The shell and the
 * lookups come in as functions, so the decisions here make no shell or registry call of their own.
 */
#include "assistant/wps/launch.h"

#include <array>
#include <cstdint>
#include <string>

#include "assistant/wps/print.h"
#include "common/error.h"
#include "log/log.h"

namespace qorvel::wps {
namespace {

// Tried in this order, so the x86 folder wins when both exist.
constexpr std::array defaultWpsPaths{
    R"(C:\Program Files (x86)\Kingsoft\WPS Office\ksolaunch.exe)",
    R"(C:\Program Files\Kingsoft\WPS Office\ksolaunch.exe)",
};

constexpr const char* wpsNotFound =
    "未找到WPS安装路径，请确认已安装WPS Office并正确注册协议处理器\n"
    "手动检查步骤:\n"
    "1. 右键wps文件选择'打开方式'\n"
    "2. 选择'WPS Office'并勾选'始终使用此应用打开.wps文件'\n"
    "3. 或访问官网重新安装最新版WPS";

// Codes up to 32 are the shell's failures.
constexpr std::uintptr_t lastFailureCode = 32;
constexpr std::uintptr_t noAssociation = 31;

const char* failureSuffix(std::uintptr_t result) {
    switch (result) {
        case 0:
            return " (未知错误，错误码为 0 但返回值 <= 32)";
        case 2:
            return " (文件或协议未找到)";
        case 3:
            return " (路径未找到)";
        case 5:
            return " (访问被拒绝)";
        case noAssociation:
            return " (没有关联的应用程序)";
        default:
            return " (未知错误码)";
    }
}

ShellOutcome openWithShell(const ShellOpen& shellOpen, const std::string& file) {
    ShellOutcome outcome = shellOpen(file);
    // An unexpected text only adds a warning; success is decided by the numeric result alone.
    if (outcome.lastErrorText != "The operation completed successfully.") {
        log::printf("警告: ShellExecuteW 调用返回非预期 callErr: %s (通常应为 nil 或 'success')",
                    outcome.lastErrorText.c_str());
    }
    return outcome;
}

// The fallback when no program handles the URL protocol: the WPS program, started without the URL.
bool startWpsProgram(const ShellOpen& shellOpen, const WpsProgramFinder& findWps) {
    auto path = findWps();
    if (!path) {
        return false;
    }
    print("尝试通过直接启动WPS程序: %s\n", path->c_str());
    // The fallback's own code is dropped: if it fails, the caller reports the first attempt's
    // code.
    return shellOpen(*path).result > lastFailureCode;
}

}  // namespace

Result<std::string> findWPSInstallPath(const WpsLookup& lookup) {
    // The probe only leaves a hint in the log; its failure doesn't stop the query for the
    // registered path below.
    if (auto probed = lookup.probeMachineSoftware(); !probed) {
        log::printf("警告: 无权限访问注册表 (%s)，将尝试默认安装路径", probed.error().text().c_str());
    }
    // A registered path that is missing, empty or no longer on disk falls through to the defaults.
    // The existence test comes last, as it needs a value.
    if (auto registered = lookup.registeredPath();
        registered && !registered->empty() && lookup.exists(*registered)) {
        return registered;
    }
    for (const char* path : defaultWpsPaths) {
        if (lookup.exists(path)) {
            return std::string(path);
        }
    }
    return fail(wpsNotFound);
}

Status triggerWpsRegistration(const std::string& serverId, const ShellOpen& shellOpen,
                              const WpsProgramFinder& findWps) {
    const std::string launchUrl = "ksowpscloudsvr://start=RelayHttpServer&serverId=" + serverId;
    print("尝试通过 ShellExecuteW 触发 WPS 注册/启动: %s\n", launchUrl.c_str());
    const ShellOutcome outcome = openWithShell(shellOpen, launchUrl);
    // A result of 33 is success, while 32 is still a failure.
    if (outcome.result > lastFailureCode) {
        print("ShellExecuteW 调用成功，已发送命令触发 WPS。\n");
        return {};
    }
    // The && keeps WPS from being started for other codes: 5, access denied, goes straight to the
    // message. Success here means only that the program started, as it never received the URL.
    if (outcome.result == noAssociation && startWpsProgram(shellOpen, findWps)) {
        return {};
    }
    const std::string message =
        "ShellExecuteW 调用失败，错误码: " + std::to_string(outcome.result) + failureSuffix(outcome.result);
    log::info().msg(message);
    return fail(message);
}

}  // namespace qorvel::wps
