/*
 * Splits the running program's path into folder and file name, builds the updater's path and
 * options from them, and starts that updater. checkUpdate drives the flow: process id, program
 * path, updaterLaunchFor, then the start, with the system reached through the functions of the
 * LaunchSystem it is given. The path work is plain text handling that touches no file. A failing
 * step ends the flow, and its message becomes the return value.
 */
#include "assistant/update/launch.h"

#include <utility>

#include "assistant/app/constants.h"
#include "log/log.h"

namespace qorvel {
namespace {

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

// The length of a leading "C:" drive, which belongs to the folder part.
std::size_t volumeLength(std::string_view path) {
    // Only a colon in second place counts; the character before it isn't checked.
    return path.size() >= 2 && path[1] == ':' ? 2 : 0;
}

// The folder part without its trailing separator, except that a drive's root keeps it ("C:\").
std::string directoryOf(std::string_view path) {
    const std::size_t volume = volumeLength(path);
    std::size_t end = path.find_last_of("\\/");
    // Without a folder, "app.exe" yields "." and "C:app.exe" yields "C:.", the current folder on
    // that drive.
    if (end == std::string_view::npos || end < volume) {
        return volume > 0 ? std::string(path.substr(0, volume)) + "." : ".";
    }
    std::size_t folderEnd = end;
    // Repeated separators before the file name collapse: "C:\a\\b.exe" gives "C:\a". The loop
    // stops at the volume, so the drive is kept.
    while (folderEnd > volume && isSeparator(path[folderEnd - 1])) {
        --folderEnd;
    }
    // Nothing but separators followed the volume, so one is kept: "C:\b.exe" gives "C:\", since
    // "C:" alone would mean the drive's current folder.
    if (folderEnd == volume) {
        return std::string(path.substr(0, volume + 1));
    }
    return std::string(path.substr(0, folderEnd));
}

std::string fileNameOf(std::string_view path) {
    const std::size_t start = path.find_last_of("\\/");
    return std::string(start == std::string_view::npos ? path.substr(volumeLength(path))
                                                       : path.substr(start + 1));
}

std::string joinPath(const std::string& folder, std::string_view name) {
    // A root such as "C:\" already ends in a separator, so no second one is added.
    if (!folder.empty() && isSeparator(folder.back())) {
        return folder + std::string(name);
    }
    return folder + "\\" + std::string(name);
}

}  // namespace

UpdaterLaunch updaterLaunchFor(std::uint32_t pid, std::string_view execPath) {
    UpdaterLaunch launch;
    launch.appDir = directoryOf(execPath);
    launch.exeName = fileNameOf(execPath);
    launch.updaterPath = joinPath(launch.appDir, "updater.exe");
    // The updater takes the literal quotes off the two paths again.
    launch.options = {
        "--pid=" + std::to_string(pid),
        "--exe=\"" + launch.exeName + "\"",
        "--dir=\"" + launch.appDir + "\"",
        "--app_id=" + std::to_string(constants::appId),
        "--version=" + std::string(constants::appVersion),
    };
    return launch;
}

std::string checkUpdate(const LaunchSystem& system) {
    const std::uint32_t pid = system.processId();
    log::info().num("pid", pid).msg("获取当前进程ID");

    const auto execPath = system.executablePath();
    if (!execPath) {
        log::error().err(execPath.error()).msg("获取应用程序路径失败");
        return "获取应用程序路径失败: " + execPath.error().text();
    }
    log::info().str("execPath", *execPath).msg("获取应用程序路径成功");

    const UpdaterLaunch launch = updaterLaunchFor(pid, *execPath);
    log::info().str("appDir", launch.appDir).msg("获取应用程序目录成功");
    log::info().str("exeName", launch.exeName).msg("获取可执行qorvel-office-app/成功");
    log::info().str("updaterPath", launch.updaterPath).msg("构建updater.exe完整路径");

    // The updater is started directly: a command interpreter would act on & | ^ % ( ) in the folder name.
    std::vector<std::string> cmdArgs{launch.updaterPath};
    // The joined list serves the log line only; startProgram takes the program and its options
    // separately.
    cmdArgs.insert(cmdArgs.end(), launch.options.begin(), launch.options.end());
    log::info().strs("cmdArgs", cmdArgs).msg("准备命令行参数");
    log::info().msg("已设置进程属性: 不经命令解释器直接启动, 标准输入输出为空设备, 继承当前目录");

    if (auto started = system.startProgram(launch.updaterPath, launch.options); !started) {
        log::error().err(started.error()).msg("启动更新程序失败");
        return "启动更新程序失败: " + started.error().text();
    }
    log::info().msg("updater.exe启动成功");
    return {};
}

}  // namespace qorvel
