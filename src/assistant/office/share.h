#pragma once

#include "common/error.h"

namespace qorvel {

// Makes the catalog folder and publishes it as the network share.
Status InitShareDirectory();

}  // namespace qorvel
