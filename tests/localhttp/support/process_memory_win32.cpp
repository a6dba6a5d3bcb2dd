#include <windows.h>

#include "localhttp/support/process_memory.h"

namespace qorvel::localhttp::testing {

// Committed private memory, region by region: what a heap block of the declared length takes at once.
std::uint64_t processMemoryBytes() {
    std::uint64_t committed = 0;
    MEMORY_BASIC_INFORMATION region{};
    for (const char* at = nullptr; VirtualQuery(at, &region, sizeof region) == sizeof region;
         at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) {
            committed += region.RegionSize;
        }
    }
    return committed;
}

}  // namespace qorvel::localhttp::testing
