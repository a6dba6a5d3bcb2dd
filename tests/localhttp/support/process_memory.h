#pragma once

// How much memory the test process holds, to tell a server that commits memory for bytes it never
// received. Per OS: address space natively, committed private memory on Windows.

#include <cstdint>

namespace qorvel::localhttp::testing {

[[nodiscard]] std::uint64_t processMemoryBytes();

}  // namespace qorvel::localhttp::testing
