/*
 * Reads and writes whole files in binary, and hands each failure back as an error for the caller
 * instead of logging it.
 */
#include "assistant/localhttp/file_io.h"

#include <cerrno>
#include <fstream>
#include <limits>
#include <system_error>

#include "platform/file_system.h"

namespace qorvel::localhttp {
namespace {

// The streams leave the reason of a failure in errno only.
Error systemCause() {
    return Error(std::generic_category().message(errno));
}

}  // namespace

Result<std::string> readWholeFile(const std::filesystem::path& path) {
    auto bytes = platform::readFileUpTo(path, std::numeric_limits<std::uint64_t>::max());
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    // Two layers: the outer result carries a failed read, the inner optional is empty when the
    // size limit was exceeded.
    std::optional<std::string>& whole = *bytes;
    if (!whole) {
        return fail("读取文件失败", Error("文件过大"));  // beyond what a size can count
    }
    return std::move(*whole);
}

Status writeWholeFile(const std::filesystem::path& path, std::string_view bytes) {
    // Cleared first, so that a cause reported below isn't left over from an earlier call.
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        return fail("创建文件失败", systemCause());
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes buffered bytes, so a full disk may show only here; the check must follow it.
    out.close();
    if (!out) {
        return fail("写入文件失败", systemCause());
    }
    return {};
}

}  // namespace qorvel::localhttp
