#pragma once

#include <filesystem>
#include <string_view>

#include "common/error.h"
#include "platform/file_system.h"

namespace qorvel::updater {

// The file whose exclusive hold marks the install folder as taken by one updater run.
inline constexpr std::string_view installLockName = ".qorvel-update.lock";

// Takes the install folder for this updater run, for as long as the returned hold lives: a second
// updater on the same folder fails here, at once, before it touches anything.
[[nodiscard]] Result<platform::ExclusiveLock> lockInstallFolder(const std::filesystem::path& installDir);

}  // namespace qorvel::updater
