#pragma once

#include <memory>
#include <vector>

#include "common/error.h"
#include "platform/process_handle.h"

namespace qorvel::platform {

// The processes that run as the current user's account (same user SID), this process aside, each held
// open. Processes that can't be opened or whose user can't be read (another user's, the system's) are
// left out.
[[nodiscard]] Result<std::vector<std::unique_ptr<HeldProcess>>> otherProcessesOfThisUser();

}  // namespace qorvel::platform
