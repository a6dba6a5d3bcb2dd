#pragma once

#include "common/error.h"

namespace qorvel {

// Registers the share as a trusted add-in catalog of the user's Office versions.
Status RegisterOfficeTrustedCatalog();

}  // namespace qorvel
