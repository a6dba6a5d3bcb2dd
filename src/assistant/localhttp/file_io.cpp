#include "assistant/localhttp/file_io.h"

#include <cerrno>
#include <fstream>
#include <system_error>

namespace qorvel::localhttp {
namespace {

// The streams leave the reason of a failure in errno only.
Error systemCause() {
    return Error(std::generic_category().message(errno));
}

}  // namespace

Result<std::string> readWholeFile(const std::filesystem::path& path) {
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return fail("打开文件失败", systemCause());
    }
    // Backups are small as a rule: one read takes them whole, larger ones get more room as they go.
    std::string bytes(16 * 1024, '\0');
    std::size_t length = 0;
    while (in.read(bytes.data() + length, static_cast<std::streamsize>(bytes.size() - length)) ||
           in.gcount() > 0) {
        length += static_cast<std::size_t>(in.gcount());
        if (length == bytes.size()) {
            bytes.resize(bytes.size() * 2);
        }
    }
    if (in.bad()) {
        return fail("读取文件失败", systemCause());
    }
    bytes.resize(length);
    return bytes;
}

Status writeWholeFile(const std::filesystem::path& path, std::string_view bytes) {
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        return fail("创建文件失败", systemCause());
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        return fail("写入文件失败", systemCause());
    }
    return {};
}

}  // namespace qorvel::localhttp
