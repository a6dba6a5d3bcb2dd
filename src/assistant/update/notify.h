#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "common/error.h"
#include "update/check.h"

namespace qorvel {

namespace shell {
class Application;
class TrayIcon;
}  // namespace shell

// Asks the update service for a newer release and, when there is one, shows `updateLogo` in the tray.
// Failures go to the log. Windows only.
void CheckForUpdatesAndNotify(shell::Application& app, shell::TrayIcon& tray,
                              std::span<const std::uint8_t> updateLogo);

#if defined(_WIN32)
// The same against the update check address `url`, as the tests use it with a stand-in service.
void checkAndNotifyTray(const std::string& url, shell::TrayIcon& tray,
                        std::span<const std::uint8_t> updateLogo);
#endif

// The tray as a check sees it: the two changes that show a waiting update.
class UpdateIndicator {
public:
    UpdateIndicator() = default;
    UpdateIndicator(const UpdateIndicator&) = delete;
    UpdateIndicator& operator=(const UpdateIndicator&) = delete;
    virtual ~UpdateIndicator() = default;

    virtual Status setIcon(std::span<const std::uint8_t> png) = 0;
    virtual void setLabel(std::string label) = 0;
};

// One check of the update protocol, reporting its moments through the hooks.
using UpdateCheck = std::function<update::CheckOutcome(const update::CheckHooks&)>;

// Runs the check with its log lines; a newer release puts `updateLogo` and the update label on the tray.
// Nothing ever puts the normal icon back.
void checkAndNotify(const UpdateCheck& check, UpdateIndicator& tray,
                    std::span<const std::uint8_t> updateLogo);

}  // namespace qorvel
