#pragma once

#include <filesystem>
#include <string_view>

#include "assistant/install/user_registry.h"
#include "common/error.h"

namespace qorvel::install {

// The setup's entry in Apps & features, under HKEY_CURRENT_USER.
inline constexpr std::string_view uninstallKeyPath =
    R"(Software\Microsoft\Windows\CurrentVersion\Uninstall\qorvel-office)";

// Sets the entry's DisplayVersion to `version` when the entry exists and its InstallLocation is the folder
// of `program`; otherwise touches nothing. An update replaces the program but not the entry, and only
// the new program knows its version.
void updateDisplayVersion(UserRegistry& registry, const Result<std::filesystem::path>& program,
                          std::string_view version);

}  // namespace qorvel::install
