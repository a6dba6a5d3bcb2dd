#include "assistant/localhttp/os.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "assistant/localhttp/file_io.h"

namespace qorvel::localhttp {

// Names are bytes here; the JSON encoder and the logger replace what isn't UTF-8.
std::string utf8Text(const std::filesystem::path& path) {
    return path.native();
}

Status replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        return fail("替换文件失败", Error(std::generic_category().message(errno)));
    }
    return {};
}

}  // namespace qorvel::localhttp
