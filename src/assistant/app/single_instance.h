#pragma once

#include <cstdint>
#include <expected>
#include <functional>

#include "common/error.h"

namespace qorvel {

// Why a port could not be held.
struct PortRefusal {
    Error error;
    // Another socket holds the port. Anything else (a range that Hyper-V or WSL reserved, which refuses
    // with "access denied", or a socket that could not be made) says nothing about another instance.
    bool inUse = false;
};

using PortHold = std::expected<std::uint16_t, PortRefusal>;

// Listens on 127.0.0.1:`port` (0: any free port) so that no other process can, and accepts each
// connection on the shared loop and closes it at once. Answers the port now held.
PortHold holdLoopbackPort(std::uint16_t port);

// True when this process now holds the single-instance port, or could not hold it for a reason other
// than another holder, and may go on; false, after a warning in the log and on standard output, when
// another process holds it. Going on where the port can't be had at all keeps the assistant usable on
// such a PC, at the price of no guard against a second start there; the failure is logged as an error.
bool checkSingleInstance(const std::function<PortHold(std::uint16_t)>& hold = holdLoopbackPort);

}  // namespace qorvel
