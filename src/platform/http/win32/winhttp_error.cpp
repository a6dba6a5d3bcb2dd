/*
 * Turns a WinHTTP error code into an Error with two layers: the caller's context outside, and
 * inside it a cause that carries readable text and an ErrorCode. The text comes from Windows'
 * message tables first, then from a short built-in list, and at worst is the bare number. The
 * category is chosen from the code alone, so it doesn't depend on which text was found.
 */
#include "platform/http/win32/winhttp_error.h"

#include <winhttp.h>

#include <array>
#include <string_view>

#include "platform/win32/wide.h"

namespace qorvel::http {
namespace {

ErrorCode errorCodeFor(DWORD code) {
    switch (code) {
        case ERROR_WINHTTP_CANNOT_CONNECT:
            return ErrorCode::connectionRefused;
        case ERROR_WINHTTP_TIMEOUT:
        case WSAETIMEDOUT:  // Wine passes the socket's own code on
            return ErrorCode::timeout;
        case ERROR_WINHTTP_OPERATION_CANCELLED:
            return ErrorCode::cancelled;
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_INVALID_CA:
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_REVOKED:
        case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
        case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
            return ErrorCode::certificate;
        default:
            // Unresolved names and broken connections end here too, although fallbackText has
            // words for them.
            return ErrorCode::other;
    }
}

// Wine has no texts for WinHTTP's codes; the usual ones get a short text of our own there.
const char* fallbackText(DWORD code) {
    switch (code) {
        case ERROR_WINHTTP_TIMEOUT:
        case WSAETIMEDOUT:
            return "操作超时";
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
            return "无法解析服务器名称";
        case ERROR_WINHTTP_CANNOT_CONNECT:
            return "无法连接到服务器";
        case ERROR_WINHTTP_CONNECTION_ERROR:
            return "与服务器的连接中断";
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
            return "服务器的响应无效";
        case ERROR_WINHTTP_SECURE_FAILURE:
            return "服务器证书验证失败";
        default:
            // Null makes message() report the number alone.
            return nullptr;
    }
}

// WinHTTP's texts live in its own module, not in the system's message table.
std::string message(DWORD code) {
    std::array<wchar_t, 512> buffer{};
    // The module is searched before the system table. Inserts stay unexpanded because no arguments
    // are passed. On failure, such as an unknown code or a text too long for the buffer, the
    // length is 0 and the view below is empty.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        GetModuleHandleW(L"winhttp.dll"), code, 0, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr);
    std::wstring_view text(buffer.data(), length);
    // Cuts the trailing line break and full stop so that the number can follow: "Timed out.\r\n"
    // has its last kept character at index 8 and becomes "Timed out".
    const auto end = text.find_last_not_of(L" \t\r\n.");
    text = end == std::wstring_view::npos ? std::wstring_view{} : text.substr(0, end + 1);
    const std::string number = "WinHTTP 错误 " + std::to_string(code);
    if (!text.empty()) {
        return win32::toUtf8(text) + " (" + number + ")";
    }
    const char* fallback = fallbackText(code);
    return fallback ? std::string(fallback) + " (" + number + ")" : number;
}

}  // namespace

Error winHttpError(std::string context, DWORD code) {
    return Error(std::move(context), Error(message(code), errorCodeFor(code)));
}

}  // namespace qorvel::http
