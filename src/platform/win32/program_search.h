#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace qorvel::win32 {

// Finds the file that runs for `name`. A bare name is a program of the system: looked up in
// `systemFolder` (PowerShell in its own folder below it, WindowsPowerShell\v1.0), as it is when it has an
// extension, else with ".exe". Neither PATH, nor the current directory, nor this program's folder is
// searched: a folder there that a standard user can write would let any program stand in for a system
// tool, one that then runs elevated among them. An absolute path is tried as it is when it has an
// extension, then with each extension of `extensions` (a PATHEXT value, ".COM;.EXE;.BAT;.CMD" when
// empty); any other name with a folder part is refused. Fails with ErrorCode::notFound when nothing
// matches.
[[nodiscard]] Result<std::wstring> findProgram(std::wstring_view name, std::wstring_view systemFolder,
                                               std::wstring_view extensions);

// The system folder (GetSystemDirectoryW).
[[nodiscard]] Result<std::wstring> systemFolder();

// findProgram with the system folder (GetSystemDirectoryW) and this process's PATHEXT.
[[nodiscard]] Result<std::wstring> findProgram(std::wstring_view name);

}  // namespace qorvel::win32
