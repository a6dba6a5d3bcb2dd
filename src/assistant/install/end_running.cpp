#include "assistant/install/end_running.h"

#include <filesystem>
#include <string>

#include "assistant/install/paths.h"
#include "common/path_text.h"
#include "log/log.h"
#include "platform/file_system.h"
#include "platform/process_handle.h"

namespace qorvel::install {
namespace {

namespace fs = std::filesystem;

// The program's file; its identity is unknown when it can't be read (a folder without the program).
struct Target {
    fs::path path;
    platform::FileIdentity identity;

    [[nodiscard]] bool runBy(const fs::path& image, const ProcessSystem& system) const {
        if (sameWindowsPath(utf8Text(image), utf8Text(path))) {
            return true;
        }
        const auto imageIdentity = system.identity(image);
        return imageIdentity && *imageIdentity == identity;
    }
};

// Ends the process and waits for it; false when it may still run.
bool endAndWait(platform::HeldProcess& process, const ProcessSystem& system) {
    if (auto ended = process.end(); !ended) {
        // It may have ended by itself meanwhile; the wait below tells.
        log::warn().num("pid", process.pid()).err(ended.error()).msg("结束助手进程失败");
    }
    auto gone = process.waitForEnd(system.endWait);
    if (!gone) {
        log::error().num("pid", process.pid()).err(gone.error()).msg("等待助手进程结束失败");
        return false;
    }
    if (!*gone) {
        log::error().num("pid", process.pid()).msg("助手进程未在限定时间内结束");
        return false;
    }
    return true;
}

}  // namespace

int endRunning(const fs::path& folder, const ProcessSystem& system) {
    if (folder.empty()) {
        log::error().msg("结束运行中的助手失败: 未给出安装目录");
        return endRunningFailed;
    }
    Target target{.path = folder / std::string(assistantProgramName), .identity = {}};
    target.identity = system.identity(target.path).value_or(platform::FileIdentity{});

    auto processes = system.userProcesses();
    if (!processes) {
        log::error().err(processes.error()).msg("结束运行中的助手失败");
        return endRunningFailed;
    }
    int ended = 0;
    bool failed = false;
    for (const auto& process : *processes) {
        const auto image = process->image();
        if (!image || !target.runBy(*image, system)) {
            continue;  // a process that can't be read has ended or is no program of ours
        }
        log::info().num("pid", process->pid()).str("程序", utf8Text(*image)).msg("结束运行中的助手");
        if (endAndWait(*process, system)) {
            ++ended;
        } else {
            failed = true;
        }
    }
    if (failed) {
        return endRunningFailed;
    }
    log::info().num("count", ended).str("目录", utf8Text(folder)).msg("运行中的助手已结束");
    return ended == 0 ? noneWasRunning : endedRunning;
}

}  // namespace qorvel::install
