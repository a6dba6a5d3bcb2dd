#pragma once

#include <cstdint>

#include "common/error.h"

namespace qorvel {

// Listens on 127.0.0.1:`port` (0: any free port) so that no other process can, and accepts each
// connection on the shared loop and closes it at once. Answers the port now held.
Result<std::uint16_t> holdLoopbackPort(std::uint16_t port);

// True when this process now holds the single-instance port and may go on; false, after a warning in
// the log and on standard output, when another process holds it.
bool checkSingleInstance();

}  // namespace qorvel
