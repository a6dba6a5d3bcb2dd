/*
 * Holds the Windows calls behind the WPS support: finding the registered wps.exe, opening a file
 * or URL through the shell, and creating the HTTP client for the relay. wpsLookup hands the
 * registry and file probes to its caller as functions, so nothing is read until they are called.
 * shellOpen combines the run-time lookup of ShellExecuteW, a COM scope and the message text of the
 * last error. Paths and messages are UTF-8 at the interface and UTF-16 towards Windows.
 */
#include "assistant/wps/os.h"

#include <objbase.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "platform/win32/error.h"
#include "platform/win32/wide.h"

namespace qorvel::wps::os {
namespace {

constexpr const wchar_t* wpsAppPathsKey =
    LR"(SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\App Paths\wps.exe)";

// Owns one registry handle. A key that was never opened stays null and is not closed. Pass out()
// to a single successful open per object, since a second would overwrite the first handle and leak
// it. Copying is deleted because two owners would close the same handle twice.
class RegistryKey {
public:
    RegistryKey() = default;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    ~RegistryKey() {
        if (key_ != nullptr) {
            RegCloseKey(key_);
        }
    }
    HKEY* out() { return &key_; }
    [[nodiscard]] HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// Only the outcome of the open matters; the key is closed again on return.
Status probeMachineSoftware() {
    RegistryKey key;
    if (const LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_READ, key.out());
        status != ERROR_SUCCESS) {
        return std::unexpected(win32::windowsError("打开 HKEY_LOCAL_MACHINE\\SOFTWARE 失败", status));
    }
    return {};
}

// The default value as stored, REG_SZ or REG_EXPAND_SZ, environment variables not expanded.
Result<std::string> registeredWpsPath() {
    RegistryKey key;
    if (const LSTATUS status =
            RegOpenKeyExW(HKEY_LOCAL_MACHINE, wpsAppPathsKey, 0, KEY_QUERY_VALUE, key.out());
        status != ERROR_SUCCESS) {
        return std::unexpected(win32::windowsError("打开 wps.exe 的 App Paths 键失败", status));
    }
    constexpr DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
    DWORD size = 0;
    // Without a buffer the call only reports the size needed. A value that grows before the second
    // call makes that one fail, which is returned as an error.
    if (const LSTATUS status = RegGetValueW(key.get(), nullptr, nullptr, flags, nullptr, nullptr, &size);
        status != ERROR_SUCCESS) {
        return std::unexpected(win32::windowsError("读取 wps.exe 的路径失败", status));
    }
    // The size is in bytes and includes the terminating null: 22 bytes for a path of 10 characters
    // give 11 elements.
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (const LSTATUS status = RegGetValueW(key.get(), nullptr, nullptr, flags, nullptr, value.data(), &size);
        status != ERROR_SUCCESS) {
        return std::unexpected(win32::windowsError("读取 wps.exe 的路径失败", status));
    }
    // Cuts at the first null, so the terminator does not become part of the path: the 11 elements
    // above shrink to 10.
    value.resize(wcsnlen(value.c_str(), size / sizeof(wchar_t)));
    return win32::toUtf8(value);
}

bool pathExists(const std::string& path) {
    // The overload with an error code does not throw for a path that cannot be examined; it gives
    // false.
    std::error_code error;
    return std::filesystem::exists(win32::toWide(path), error);
}

// The message in US English where the system has one, else in its default language.
std::string messageText(DWORD code) {
    constexpr DWORD flags =
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER;
    for (const DWORD language : {DWORD{MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)}, DWORD{0}}) {
        wchar_t* buffer = nullptr;
        // With FORMAT_MESSAGE_ALLOCATE_BUFFER the function stores a pointer to its own allocation,
        // so the address of buffer is passed under a cast and LocalFree releases it. Placeholders
        // such as %1 stay in the text, as no arguments are supplied.
        const DWORD length =
            FormatMessageW(flags, nullptr, code, language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
        if (length == 0) {
            continue;
        }
        std::wstring text(buffer, length);
        LocalFree(buffer);
        // System messages usually end in a line break, which would split the caller's text.
        while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) {
            text.pop_back();
        }
        return win32::toUtf8(text);
    }
    return "错误码 " + std::to_string(code);
}

using ShellExecuteWFunction = HINSTANCE(WINAPI*)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT);

// Looked up at run time, as the shell library is only needed here.
ShellExecuteWFunction shellExecute() {
    // The library stays loaded, because shellOpen keeps the function pointer in a static for the
    // rest of the process.
    HMODULE shell32 = LoadLibraryW(L"shell32.dll");
    if (shell32 == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<ShellExecuteWFunction>(
        reinterpret_cast<void*>(GetProcAddress(shell32, "ShellExecuteW")));
}

// COM for the calling thread while the object lives: ShellExecuteW may hand a URL protocol to a handler
// that COM starts, and asks its callers to initialise it first. A thread whose COM runs in another
// mode already keeps it as it is.
class ComApartment {
public:
    ComApartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComApartment() {
        // S_FALSE, for a thread already initialised in this mode, also counts as success and must
        // be balanced. A refused change of mode is a failure, and uninitialising then would take
        // away a reference held by other code.
        if (SUCCEEDED(result_)) {
            CoUninitialize();
        }
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

private:
    HRESULT result_;
};

}  // namespace

ShellOutcome shellOpen(const std::string& file) {
    static const ShellExecuteWFunction function = shellExecute();
    if (function == nullptr) {
        return {0, messageText(GetLastError())};
    }
    const std::wstring wideFile = win32::toWide(file);
    const ComApartment com;
    // Cleared after the conversion and the COM start, which may set it themselves, so that an
    // older error is not reported for this call.
    SetLastError(ERROR_SUCCESS);
    HINSTANCE result = function(nullptr, L"open", wideFile.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // Read at once, since messageText makes system calls that can change it.
    const DWORD lastError = GetLastError();
    // ShellExecuteW returns a number dressed as a handle: values above 32 mean success. The
    // message is filled in either way, so the number alone decides.
    return {reinterpret_cast<std::uintptr_t>(result), messageText(lastError)};
}

WpsLookup wpsLookup() {
    return {.probeMachineSoftware = probeMachineSoftware,
            .registeredPath = registeredWpsPath,
            .exists = pathExists};
}

Result<std::unique_ptr<http::HttpClient>> makeRelayHttpClient() {
    return http::makePlatformHttpClient();
}

}  // namespace qorvel::wps::os
