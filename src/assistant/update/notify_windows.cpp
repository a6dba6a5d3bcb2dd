/*
 * Connects the update check to the real tray icon: TrayIndicator forwards the two indicator calls
 * to shell::TrayIcon, and checkAndNotifyTray binds the address and the current version into the
 * check that checkAndNotify runs.
 */
#include <utility>

#include "assistant/app/constants.h"
#include "assistant/update/notify.h"
#include "platform/shell/tray_icon.h"

namespace qorvel {
namespace {

// Both calls run on the UI thread and wait for it.
class TrayIndicator final : public UpdateIndicator {
public:
    explicit TrayIndicator(shell::TrayIcon& tray) : tray_(tray) {}

    Status setIcon(std::span<const std::uint8_t> png) override { return tray_.setIcon(png); }
    void setLabel(std::string label) override { tray_.setLabel(std::move(label)); }

private:
    // Not owned: the tray icon must outlive the indicator, which lives for one check.
    shell::TrayIcon& tray_;
};

}  // namespace

void checkAndNotifyTray(const std::string& url, shell::TrayIcon& tray,
                        std::span<const std::uint8_t> updateLogo) {
    TrayIndicator indicator(tray);
    const std::string currentVersion(constants::appVersion);
    // The lambda captures by reference, which holds because checkAndNotify calls it before
    // returning.
    checkAndNotify(
        [&](const update::CheckHooks& hooks) { return update::checkForUpdates(url, currentVersion, hooks); },
        indicator, updateLogo);
}

void CheckForUpdatesAndNotify(shell::Application& /*app*/, shell::TrayIcon& tray,
                              std::span<const std::uint8_t> updateLogo) {
    checkAndNotifyTray(update::updateCheckUrl(constants::appId), tray, updateLogo);
}

}  // namespace qorvel
