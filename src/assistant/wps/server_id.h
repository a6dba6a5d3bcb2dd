#pragma once

#include <filesystem>
#include <string>

#include "common/uuid.h"

namespace qorvel::wps {

// The relay identity of this installation; set by initServerID on the start-up task, read after it there.
extern std::string globalServerID;

// Relative: the file lies in the working directory.
inline constexpr const char* serverIdFileName = "wps_server_id.txt";

// Sets globalServerID to the id stored in `file` when the UUID reader accepts it (trimmed, otherwise as
// stored), else to a new one, which is written to `file` for the next start. A failing random source
// ends the process.
void initServerID(const std::filesystem::path& file, const RandomSource& random);

}  // namespace qorvel::wps
