#pragma once

#include <string>
#include <string_view>

namespace qorvel::updater {

// Characters that may not appear in a Windows file or folder name component.
inline constexpr std::string_view invalidPathChars = "<>:\"|?*";

// Makes one path component safe as a file or folder name: white space and double quotes trimmed at both
// ends, every invalid character (and every control character) replaced by "_", "_" for what would
// be empty, "." or "..", and a "_" in front of a name that Windows takes for a device (NUL, con.txt,
// COM1.log...).
[[nodiscard]] std::string sanitizePathComponent(std::string_view component);

}  // namespace qorvel::updater
