#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qorvel::install {

// The assistant's program file in an install folder.
inline constexpr std::string_view assistantProgramName = "qorvel-office-app.exe";

// Whether two Windows paths are written alike as Windows compares them: letter case, the kind of slash
// and trailing slashes aside. The texts are UTF-8; only ASCII letters are folded.
[[nodiscard]] bool sameWindowsPath(std::string_view a, std::string_view b);

// The program that a command line (a Run value) starts: the quoted first part, or else the whole text
// without surrounding blanks.
[[nodiscard]] std::string programOfCommand(std::string_view command);

}  // namespace qorvel::install
