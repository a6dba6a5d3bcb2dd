/*
 * Turns Windows error codes into Error values: the caller's context outside, the system's text and
 * a portable ErrorCode as its cause. Codes without a mapping become ErrorCode::other, but their
 * number stays in the text.
 */
#include "platform/win32/error.h"

#include <array>
#include <string_view>

#include "platform/win32/wide.h"

namespace qorvel::win32 {
namespace {

ErrorCode errorCodeFor(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return ErrorCode::notFound;
        case ERROR_TIMEOUT:
        case WAIT_TIMEOUT:
            return ErrorCode::timeout;
        case ERROR_CANCELLED:
        case ERROR_OPERATION_ABORTED:
            return ErrorCode::cancelled;
        default:
            return ErrorCode::other;
    }
}

// System messages end in a full stop and line break, which would stand before the appended code:
// "Access is denied.\r\n" becomes "Access is denied".
std::wstring_view trimEnd(std::wstring_view text) {
    const auto end = text.find_last_not_of(L" \t\r\n.");
    return end == std::wstring_view::npos ? std::wstring_view{} : text.substr(0, end + 1);
}

}  // namespace

std::string systemMessage(DWORD code) {
    std::array<wchar_t, 1024> buffer{};
    // Inserts are ignored because no arguments for placeholders are at hand. On failure the length
    // is 0 and only the number is reported.
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        code, 0, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr);
    const std::string number = "错误码 " + std::to_string(code);
    const std::wstring_view message = trimEnd(std::wstring_view(buffer.data(), length));
    return message.empty() ? number : toUtf8(message) + " (" + number + ")";
}

Error windowsError(std::string context, DWORD code) {
    return Error(std::move(context), Error(systemMessage(code), errorCodeFor(code)));
}

Error lastError(std::string context) {
    const DWORD code = GetLastError();
    return windowsError(std::move(context), code);
}

}  // namespace qorvel::win32
