/*
 * Turns command-line values into the updater's settings and gives the run its own temporary
 * folder. initConfig takes the install folder and program name from their flags, stripped of outer
 * quotes, or else from defaults built from the updater's path and the application id. It refuses
 * an incomplete result and creates the folder last, so a failed setup leaves none behind.
 */
#include "updater/app/config.h"

#include <random>
#include <system_error>

#include "common/path_text.h"
#include "update/check.h"

namespace qorvel::updater {
namespace {

// Attempts at a new temporary folder name before giving up; a clash is already rare.
constexpr int tempDirAttempts = 10000;

// The assistant passes the folder and file name between literal double quotes.
std::string_view trimQuotes(std::string_view text) {
    // Text that is empty or all quotes has no first character to keep, and substr would throw on
    // npos. For "app.exe" in quotes, first is 1 and the last kept index 7, so 7 characters remain.
    const auto first = text.find_first_not_of('"');
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of('"') - first + 1);
}

// Only an absent value selects the fallback. A flag made of quotes alone becomes empty here, and
// initConfig then rejects it as incomplete.
std::string valueOr(const std::string& flag, const std::string& fallback) {
    return flag.empty() ? fallback : std::string(trimQuotes(flag));
}

Result<std::filesystem::path> makeTempDir(const std::filesystem::path& root, std::int64_t appID) {
    std::random_device random;
    std::uniform_int_distribution<std::uint32_t> number;
    std::error_code error;
    for (int attempt = 0; attempt < tempDirAttempts; ++attempt) {
        auto folder = root / (std::to_string(appID) + "_update_" + std::to_string(number(random)));
        // False without an error means that the folder exists already, so another number is tried.
        // With an error, such as a missing root, retrying would not help and the loop ends.
        if (std::filesystem::create_directory(folder, error)) {
            return folder;
        }
        if (error) {
            return fail(error.message());
        }
    }
    return fail("找不到未被占用的文件夹名");
}

}  // namespace

Result<UpdaterSetup> initConfig(std::int64_t pidFlag, const std::string& dirFlag, const std::string& exeFlag,
                                std::int64_t appID, const std::string& version,
                                const ConfigSources& sources) {
    UpdaterSetup setup;
    AppConfig& config = setup.config;
    config.CurrentVersion = version;
    config.AppName = "DefaultApp";
    config.MainPID = pidFlag;
    if (!sources.updaterPath) {
        return fail("获取更新程序路径失败", sources.updaterPath.error());
    }
    // The updater lives in a folder of its own inside the install folder by default.
    const auto defaultInstallDir = sources.updaterPath->parent_path().parent_path();
    config.VersionCheckURL = update::updateCheckUrl(sources.updateServiceURL, appID);
    config.InstallDir = valueOr(dirFlag, utf8Text(defaultInstallDir));
    config.ExecutableName = valueOr(exeFlag, "app_" + std::to_string(appID) + ".exe");
    if (config.VersionCheckURL.empty() || config.InstallDir.empty() || config.ExecutableName.empty()) {
        return fail("配置不完整: URL=" + config.VersionCheckURL + ", InstallDir=" + config.InstallDir +
                    ", Executable=" + config.ExecutableName);
    }
    if (!sources.tempRoot) {
        return fail("创建临时目录失败", sources.tempRoot.error());
    }
    auto tempDir = makeTempDir(*sources.tempRoot, appID);
    if (!tempDir) {
        return fail("创建临时目录失败", tempDir.error());
    }
    setup.tempDir = std::move(*tempDir);
    return setup;
}

}  // namespace qorvel::updater
