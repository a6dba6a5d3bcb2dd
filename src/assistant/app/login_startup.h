#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"

namespace qorvel {

// Where the assistant registers itself to start at login, under HKEY_CURRENT_USER.
inline constexpr std::string_view runKeyPath = R"(Software\Microsoft\Windows\CurrentVersion\Run)";
inline constexpr std::string_view runValueName = "kiruAi";

// The assistant's value under the current user's Run key.
class RunKey {
public:
    RunKey() = default;
    RunKey(const RunKey&) = delete;
    RunKey& operator=(const RunKey&) = delete;
    virtual ~RunKey() = default;

    // The stored text of a string value, environment variables not expanded; fails when the value is
    // missing or of another type.
    virtual Result<std::string> read() = 0;
    // Replaces the value, whatever its type, by a plain string.
    virtual Status write(std::string_view command) = 0;
};

using OpenRunKey = std::function<Result<std::unique_ptr<RunKey>>()>;

// The Run value is a command line: quoted, a path with blanks can't start some other program first.
std::string runCommandFor(const std::filesystem::path& executablePath);

// Makes the Run value start `executablePath` (made absolute), writing it only when it differs.
// Failures go to the log.
void registerAtLogin(const Result<std::filesystem::path>& executablePath, const OpenRunKey& openRunKey);

// Registers the running program to start at the user's login, where the system has such a thing.
void EnsureStartup();

#ifdef _WIN32
void ensureWindowsStartup();
#endif

}  // namespace qorvel
