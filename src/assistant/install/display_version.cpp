/*
 * Checks step by step whether the uninstall entry belongs to the running program, and writes the
 * version once the program path, the entry's location and the folder comparison have all passed.
 */
#include "assistant/install/display_version.h"

#include <string>

#include "assistant/install/paths.h"
#include "common/path_text.h"
#include "log/log.h"

namespace qorvel::install {

void updateDisplayVersion(UserRegistry& registry, const Result<std::filesystem::path>& program,
                          std::string_view version) {
    if (!program) {
        log::error().err(program.error()).msg("更新应用版本信息失败");
        return;
    }
    auto location = registry.readString(uninstallKeyPath, "InstallLocation");
    if (!location) {
        // With notFound there is no entry to update, so nothing is logged.
        if (!location.error().is(ErrorCode::notFound)) {
            log::warn().err(location.error()).msg("读取安装信息失败");
        }
        return;
    }
    if (!sameWindowsPath(*location, utf8Text(program->parent_path()))) {
        return;  // another install's entry
    }
    auto shown = registry.readString(uninstallKeyPath, "DisplayVersion");
    // A failed read of the old version counts as a difference: the value is still written, and the
    // log shows an empty old version.
    if (shown && *shown == version) {
        return;
    }
    if (auto written = registry.writeString(uninstallKeyPath, "DisplayVersion", version); !written) {
        log::error().err(written.error()).msg("更新应用版本信息失败");
        return;
    }
    log::info().str("旧版本", shown.value_or("")).str("新版本", version).msg("已更新应用和功能中的版本");
}

}  // namespace qorvel::install
