#pragma once

#include <optional>
#include <string>

namespace qorvel::platform {

// The value of an environment variable of this process as UTF-8, nothing when it is unset.
[[nodiscard]] std::optional<std::string> environmentVariable(const std::string& name);

}  // namespace qorvel::platform
