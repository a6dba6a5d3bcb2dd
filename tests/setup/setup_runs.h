#pragma once

// Running the setup and the uninstaller it wrote as a user or an administrator's script would, and
// reading back what they leave in the system.

// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace qorvel::testing {

// The exit code of a run of `commandLine` within `limit`; none when it did not start or end.
[[nodiscard]] std::optional<DWORD> runToEnd(std::wstring commandLine, std::chrono::milliseconds limit);

// `setup /S /D=<folder>`.
[[nodiscard]] std::optional<DWORD> runSilentSetup(const std::filesystem::path& setup,
                                                  const std::filesystem::path& folder);

// `uninstall.exe /S [/PURGE]`, run as the uninstaller runs itself (from a copy outside the folder,
// `_?=<folder>`), so that the caller can wait for it and read its exit code.
[[nodiscard]] std::optional<DWORD> runSilentUninstall(const std::filesystem::path& folder, bool purge);

// The Apps & features entry's key below HKEY_CURRENT_USER.
inline constexpr const wchar_t* uninstallEntryKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\qorvel-office";

// The Start menu shortcut of the product.
[[nodiscard]] std::filesystem::path startMenuShortcut(const std::wstring& productName);

[[nodiscard]] std::filesystem::path localAppData();

// The file that ran the process.
[[nodiscard]] std::filesystem::path programOf(DWORD process);

// Whether the program carries an Authenticode signature (a certificate table).
[[nodiscard]] bool hasCertificateTable(const std::filesystem::path& program);

// The run log in %TEMP%, and its text as UTF-8.
[[nodiscard]] std::filesystem::path setupLogFile();
[[nodiscard]] std::string setupLog();

}  // namespace qorvel::testing
