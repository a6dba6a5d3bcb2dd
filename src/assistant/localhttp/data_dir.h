#pragma once

// The assistant's per-user data directory, where the backups live.

#include <optional>
#include <string>

namespace qorvel {

// The data directory for a home folder: home \ AppData \ Local \ kiru-agent \, or "./kiru-agent/"
// when there is no home folder.
[[nodiscard]] std::string localPathFor(const std::optional<std::string>& userProfile);

// The data directory from USERPROFILE; logs the fallback to the current directory.
[[nodiscard]] std::string getLocalPath();

// Set once before main and never changed afterwards.
extern const std::string LocalPath;

}  // namespace qorvel
