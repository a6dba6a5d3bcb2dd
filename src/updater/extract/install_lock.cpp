#include "updater/extract/install_lock.h"

#include <system_error>

namespace qorvel::updater {

Result<platform::ExclusiveLock> lockInstallFolder(const std::filesystem::path& installDir) {
    std::error_code ignored;  // a folder that can't be made fails the lock, with its own cause
    std::filesystem::create_directories(installDir, ignored);
    auto lock = platform::ExclusiveLock::acquire(installDir / installLockName);
    if (!lock) {
        return fail("锁定安装目录失败 (另一个更新程序可能正在运行)", lock.error());
    }
    return lock;
}

}  // namespace qorvel::updater
