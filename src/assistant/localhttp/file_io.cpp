#include "assistant/localhttp/file_io.h"

#include <array>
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

std::filesystem::path pathFromUtf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8Text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

Result<std::string> readWholeFile(const std::filesystem::path& path) {
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return fail("打开文件失败", systemCause());
    }
    std::string bytes;
    std::array<char, 64 * 1024> chunk{};
    while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0) {
        bytes.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) {
        return fail("读取文件失败", systemCause());
    }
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
