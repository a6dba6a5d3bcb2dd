#include <unistd.h>

#include <fstream>

#include "localhttp/support/process_memory.h"

namespace qorvel::localhttp::testing {

// The whole address space: a reserved but untouched buffer shows here, not in the resident size.
std::uint64_t processMemoryBytes() {
    std::uint64_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace qorvel::localhttp::testing
