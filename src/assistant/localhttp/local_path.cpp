#include "assistant/localhttp/data_dir.h"

namespace qorvel {

// In a file of its own, so that only a program that uses the data directory computes it. Logging isn't
// set up this early: the logger sends the one possible event, the fallback, to standard error.
const std::string LocalPath = getLocalPath();

}  // namespace qorvel
