#pragma once

// The five routes of the local service, with everything they reach outside themselves handed in.

#include <filesystem>

#include "assistant/localhttp/read_routes.h"
#include "assistant/localhttp/router.h"

namespace qorvel::localhttp {

struct LocalServices {
    std::filesystem::path dataDir;
    FolderLookup tempDir;  // none: no phone-input file
    PathRelay pathRelay;
};

// The routes own what they use, so the router may outlive `services`.
[[nodiscard]] Router makeLocalRoutes(LocalServices services);

}  // namespace qorvel::localhttp
