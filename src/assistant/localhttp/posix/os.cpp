#include "assistant/localhttp/os.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace qorvel::localhttp {

Status replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        return fail("替换文件失败", Error(std::generic_category().message(errno)));
    }
    return {};
}

}  // namespace qorvel::localhttp
