#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace qorvel::win32 {

// Finds the file that runs for `name`. A bare name is looked up folder by folder in `searchPath` (a PATH
// value), trying in each folder the name itself when it has an extension already, then the name with each
// extension of `extensions` (a PATHEXT value, ".COM;.EXE;.BAT;.CMD" when empty). Neither the current
// directory nor this program's folder is searched, and relative entries of the path are skipped, since
// they would mean the current directory too. An absolute path is tried with the same extensions; any
// other name with a folder part is refused. Fails with ErrorCode::notFound when nothing matches.
[[nodiscard]] Result<std::wstring> findProgram(std::wstring_view name, std::wstring_view searchPath,
                                               std::wstring_view extensions);

// findProgram with this process's PATH and PATHEXT.
[[nodiscard]] Result<std::wstring> findProgram(std::wstring_view name);

}  // namespace qorvel::win32
