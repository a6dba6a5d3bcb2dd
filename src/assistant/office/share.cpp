#include "assistant/office/share.h"

namespace qorvel {

// Not built yet: reports success so that start-up goes on.
Status InitShareDirectory() {
    return {};
}

}  // namespace qorvel
