/*
 * Undoes the settings of an install in a fixed order: the Run value, the trusted catalogs, then
 * the share. Each step first compares what it finds with something derived from the running
 * program or the host name, and deletes only on a match. A step that fails is logged and the later
 * ones still run; their results are merged into one exit code at the end. Only an unknown program
 * path stops everything at the start, because the Run value and the share can't be judged without
 * it.
 */
#include "assistant/install/uninstall_cleanup.h"

#include <string>

#include "assistant/app/login_startup.h"
#include "assistant/install/paths.h"
#include "assistant/office/trusted_catalog.h"
#include "common/path_text.h"
#include "common/strings.h"
#include "log/log.h"

namespace qorvel::install {
namespace {

namespace fs = std::filesystem;

// A value's text; nothing, and no failure, when it is missing.
Result<std::optional<std::string>> readIfThere(UserRegistry& registry, std::string_view key,
                                               std::string_view name) {
    auto text = registry.readString(key, name);
    if (!text) {
        // A missing value becomes an empty optional, so callers can treat it as already clean,
        // while other errors, such as a refused read, still count as failures.
        if (text.error().is(ErrorCode::notFound)) {
            return std::nullopt;
        }
        return std::unexpected(text.error());
    }
    return std::optional<std::string>(std::move(*text));
}

// True when nothing of ours stays.
bool removeRunValue(UserRegistry& registry, const fs::path& program) {
    auto command = readIfThere(registry, runKeyPath, runValueName);
    if (!command) {
        log::error().err(command.error()).msg("读取开机启动项失败");
        return false;
    }
    if (!*command) {
        return true;
    }
    // The Run value holds a command line, so the program's path is taken out of it before the
    // comparison.
    if (!sameWindowsPath(programOfCommand(**command), utf8Text(program))) {
        log::info().str("启动项", **command).msg("开机启动项属于其他程序，保留");
        return true;
    }
    if (auto deleted = registry.deleteValue(runKeyPath, runValueName); !deleted) {
        log::error().err(deleted.error()).msg("删除开机启动项失败");
        return false;
    }
    log::info().msg("已删除开机启动项");
    return true;
}

bool removeCatalog(UserRegistry& registry, std::string_view version, const std::string& ownUrl) {
    const std::string key = catalogListPath(version) + "\\" + std::string(shareName);
    auto url = readIfThere(registry, key, "Url");
    if (!url) {
        log::error().str("version", version).err(url.error()).msg("读取受信任加载项目录失败");
        return false;
    }
    if (!*url) {
        return true;
    }
    // Letter case is ignored for ASCII, so a Url written with host "PC1" still matches one built
    // from "pc1".
    if (!equalsIgnoreAsciiCase(**url, ownUrl)) {
        log::info().str("version", version).str("Url", **url).msg("受信任加载项目录指向其他共享，保留");
        return true;
    }
    // The whole key of this catalog goes, not just its Url value.
    if (auto deleted = registry.deleteKey(key); !deleted) {
        log::error().str("version", version).err(deleted.error()).msg("删除受信任加载项目录失败");
        return false;
    }
    log::info().str("version", version).msg("已删除受信任加载项目录");
    return true;
}

bool removeCatalogs(const CleanupSystem& system) {
    auto host = system.hostName();
    if (!host) {
        log::error().err(host.error()).msg("无法获取本地主机名，无法判断受信任加载项目录是否属于本程序");
        return false;
    }
    const std::string ownUrl = catalogShareUrl(*host);
    bool clean = true;
    for (std::string_view version : officeVersions) {
        // The call stands left of && so that it runs for each version even after one has failed;
        // the other way round, the first failure would skip the rest.
        clean = removeCatalog(system.registry, version, ownUrl) && clean;
    }
    return clean;
}

}  // namespace

int uninstallCleanup(const CleanupSystem& system, bool mayPrompt) {
    log::info().msg("开始清理本程序的设置");
    auto program = system.executablePath();
    if (!program) {
        log::error().err(program.error()).msg("清理失败");
        return cleanupFailed;
    }
    bool clean = removeRunValue(system.registry, *program);
    clean = removeCatalogs(system) && clean;
    const ShareRemoval share = removeOwnShare(system.share, catalogFolderOf(*program), mayPrompt);
    // A failure outranks a share that was left: with a failed registry step and a left share the
    // exit code is 1, not 20.
    if (!clean || share == ShareRemoval::failed) {
        log::error().msg("清理未全部完成");
        return cleanupFailed;
    }
    if (share == ShareRemoval::left) {
        return cleanupShareLeft;
    }
    log::info().msg("清理完成");
    return cleanedUp;
}

}  // namespace qorvel::install
