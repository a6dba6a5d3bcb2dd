#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/error.h"

namespace qorvel::wps {

// What the shell's "open" of a file or URL gave: its result (above 32 for success) and the system's
// text for the thread's last-error code right after the call.
struct ShellOutcome {
    std::uintptr_t result = 0;
    std::string lastErrorText;
};

using ShellOpen = std::function<ShellOutcome(const std::string& file)>;

// The system queries that locate the WPS program.
struct WpsLookup {
    std::function<Status()> probeMachineSoftware;         // can HKLM\SOFTWARE be read at all
    std::function<Result<std::string>()> registeredPath;  // default value of wps.exe's App Paths key
    std::function<bool(const std::string& path)> exists;  // any file-system entry, file or folder
};

// The path of an existing WPS program: the registered one, else one of the two default install places.
[[nodiscard]] Result<std::string> findWPSInstallPath(const WpsLookup& lookup);

using WpsProgramFinder = std::function<Result<std::string>()>;

// Asks the shell to open the relay's launch URL for `serverId`; when no program is associated with the
// URL protocol, starts the WPS program itself instead. Does not wait for the relay to be ready.
[[nodiscard]] Status triggerWpsRegistration(const std::string& serverId, const ShellOpen& shellOpen,
                                            const WpsProgramFinder& findWps);

}  // namespace qorvel::wps
