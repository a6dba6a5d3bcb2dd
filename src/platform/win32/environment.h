#pragma once

#include <optional>
#include <string>

namespace qorvel::win32 {

// The value of an environment variable of this process, nothing when it is unset.
[[nodiscard]] std::optional<std::wstring> environmentVariable(const wchar_t* name);

}  // namespace qorvel::win32
