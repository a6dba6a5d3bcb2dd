#include "assistant/update/notify.h"

namespace qorvel {

// Not built yet: finds nothing, so the tray stays as it is.
void CheckForUpdatesAndNotify(shell::Application& /*app*/, shell::TrayIcon& /*tray*/,
                              std::span<const std::uint8_t> /*updateLogo*/) {}

}  // namespace qorvel
