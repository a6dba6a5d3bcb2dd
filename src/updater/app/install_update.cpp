#include "updater/app/install_update.h"

#include <system_error>

#include "updater/app/cancellation.h"

namespace qorvel::updater {

Status installUpdate(std::stop_token ctx, UpdateChannel& updateChan, std::filesystem::path& tempDir) {
    updateChan.send({.status = "正在完成安装..."});
    if (ctx.stop_requested()) {
        return fail("清理被取消", cancellationError());
    }
    // Without a folder there is nothing to remove (and "update.zip" alone would name one in the
    // current directory).
    if (tempDir.empty()) {
        return {};
    }
    std::error_code ignored;
    std::filesystem::remove(tempDir / "update.zip", ignored);
    std::filesystem::remove_all(tempDir, ignored);
    tempDir.clear();
    return {};
}

}  // namespace qorvel::updater
