#pragma once

// The trusted-catalog values read back with the registry's own functions, not the wrapper under test.

#include <windows.h>

#include <optional>
#include <string>

namespace qorvel::testing {

inline std::wstring catalogKey(const wchar_t* version) {
    return std::wstring(L"Software\\Microsoft\\Office\\") + version + L"\\WEF\\TrustedCatalogs\\publicShare";
}

// "?" when the value is missing or not a text.
inline std::wstring readText(const std::wstring& key, const wchar_t* name) {
    std::wstring text(512, L'\0');
    DWORD size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, text.data(), &size) !=
        ERROR_SUCCESS) {
        return L"?";
    }
    text.resize(size / sizeof(wchar_t) - 1);
    return text;
}

inline std::optional<DWORD> readDword(const std::wstring& key, const wchar_t* name) {
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_DWORD, nullptr, &value, &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    return value;
}

}  // namespace qorvel::testing
