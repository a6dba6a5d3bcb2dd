#pragma once

#include <cstdint>
#include <span>

namespace qorvel {

namespace shell {
class Application;
class TrayIcon;
}  // namespace shell

// Asks the update service for a newer release and, when there is one, shows `updateLogo` in the tray.
void CheckForUpdatesAndNotify(shell::Application& app, shell::TrayIcon& tray,
                              std::span<const std::uint8_t> updateLogo);

}  // namespace qorvel
