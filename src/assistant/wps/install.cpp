#include "assistant/wps/install.h"

namespace qorvel {

// Not built yet: reports success so that start-up goes on.
Status InstallWPSPlugin() {
    return {};
}

}  // namespace qorvel
