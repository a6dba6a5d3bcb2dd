/*
 * Keeps the command that starts the program at login up to date. The executable path is made
 * absolute, quoted and compared with the stored value, which is written only on a difference. Each
 * failure is logged and ends the attempt, so the caller gets no result to check.
 */
#include "assistant/app/login_startup.h"

#include <filesystem>
#include <system_error>

#include "common/path_text.h"
#include "log/log.h"

namespace qorvel {
namespace {

// Windows reports the program's path absolute already; anything else would be no command to store.
Result<std::filesystem::path> absolutePath(const std::filesystem::path& path) {
    if (path.empty()) {
        return fail("可执行文件路径为空");
    }
    std::error_code code;
    auto absolute = std::filesystem::absolute(path, code);
    if (code) {
        return fail("无法转为绝对路径: " + utf8Text(path), Error(code.message()));
    }
    return absolute;
}

}  // namespace

std::string runCommandFor(const std::filesystem::path& executablePath) {
    return "\"" + utf8Text(executablePath) + "\"";
}

// The key is opened through the callback only after the path has proved usable, so a bad path
// never touches the registry.
void registerAtLogin(const Result<std::filesystem::path>& executablePath, const OpenRunKey& openRunKey) {
    if (!executablePath) {
        log::error().err(executablePath.error()).msg("获取可执行文件路径失败");
        return;
    }
    const auto absolute = absolutePath(*executablePath);
    if (!absolute) {
        log::error().err(absolute.error()).msg("获取可执行文件绝对路径失败");
        return;
    }
    const auto key = openRunKey();
    if (!key) {
        log::error().err(key.error()).msg("打开注册表失败");
        return;
    }
    const std::string command = runCommandFor(*absolute);
    // A failed read, such as a missing value, counts as a difference and leads to the write. The
    // quotes are part of the comparison, so the same path stored without them is rewritten.
    if (const auto stored = (*key)->read(); stored && *stored == command) {
        return;
    }
    if (auto written = (*key)->write(command); !written) {
        log::error().err(written.error()).msg("写入开机启动项失败");
        return;
    }
    log::info().msg("已写入开机启动项");
}

void EnsureStartup() {
#ifdef _WIN32
    ensureWindowsStartup();
#elif defined(__APPLE__)
    log::warn().msgf("暂不支持 %s 平台的自启动", "darwin");
#else
    log::warn().msgf("暂不支持 %s 平台的自启动", "linux");
#endif
}

}  // namespace qorvel
