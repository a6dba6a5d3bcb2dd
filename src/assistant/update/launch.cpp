#include "assistant/update/launch.h"

namespace qorvel {

// Not built yet: starts nothing and reports success.
std::string CheckUpdate() {
    return {};
}

}  // namespace qorvel
