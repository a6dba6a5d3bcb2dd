#pragma once

#include "common/error.h"

namespace qorvel {

// Enables and tests the built-in WPS add-ins through the suite's relay server.
Status InstallWPSPlugin();

}  // namespace qorvel
