#include "updater/app/config.h"

#include <array>
#include <random>
#include <system_error>

#include "common/path_text.h"

namespace qorvel::updater {
namespace {

constexpr std::string_view updateCheckPath = "/api/apps/update?app_id=";
// Attempts at a new temporary folder name before giving up; a clash is already rare.
constexpr int tempDirAttempts = 10000;

// Unicode's white space in UTF-8: what a trim of "white space at both ends" removes.
constexpr std::array<std::string_view, 25> whiteSpace{
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

bool dropWhiteSpacePrefix(std::string_view& text) {
    for (const auto space : whiteSpace) {
        if (text.starts_with(space)) {
            text.remove_prefix(space.size());
            return true;
        }
    }
    return false;
}

bool dropWhiteSpaceSuffix(std::string_view& text) {
    for (const auto space : whiteSpace) {
        if (text.ends_with(space)) {
            text.remove_suffix(space.size());
            return true;
        }
    }
    return false;
}

std::string_view trimWhiteSpace(std::string_view text) {
    while (dropWhiteSpacePrefix(text)) {
    }
    while (dropWhiteSpaceSuffix(text)) {
    }
    return text;
}

// The assistant passes the folder and file name between literal double quotes.
std::string_view trimQuotes(std::string_view text) {
    const auto first = text.find_first_not_of('"');
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of('"') - first + 1);
}

std::string valueOr(const std::string& flag, const std::string& fallback) {
    return flag.empty() ? fallback : std::string(trimQuotes(flag));
}

Result<std::filesystem::path> makeTempDir(const std::filesystem::path& root, std::int64_t appID) {
    std::random_device random;
    std::uniform_int_distribution<std::uint32_t> number;
    std::error_code error;
    for (int attempt = 0; attempt < tempDirAttempts; ++attempt) {
        auto folder = root / (std::to_string(appID) + "_update_" + std::to_string(number(random)));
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

std::string versionCheckURL(std::string_view serviceURL, std::int64_t appID) {
    return std::string(serviceURL) + std::string(updateCheckPath) + std::to_string(appID);
}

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
    config.VersionCheckURL = versionCheckURL(sources.updateServiceURL, appID);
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

std::string sanitizePathComponent(std::string_view component) {
    std::string clean(trimQuotes(trimWhiteSpace(component)));
    for (char& c : clean) {
        if (invalidPathChars.find(c) != std::string_view::npos) {
            c = '_';
        }
    }
    if (clean.empty() || clean == "." || clean == "..") {
        return "_";
    }
    return clean;
}

}  // namespace qorvel::updater
