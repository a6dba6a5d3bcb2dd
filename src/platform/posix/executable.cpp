/*
 * Finds the running program's path by reading the link /proc/self/exe, which Linux keeps for each
 * process.
 */
#include "platform/executable.h"

#include <system_error>

namespace qorvel::platform {

Result<std::filesystem::path> executablePath() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return fail("获取程序路径失败", Error(error.message()));
    }
    return path;
}

}  // namespace qorvel::platform
