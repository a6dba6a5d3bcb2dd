/*
 * Runs one update check and turns its result into log lines and, for a newer release, a changed
 * tray. checkAndNotify passes logging hooks to the check, then sorts the outcome into failure,
 * nothing newer, or release found; only the last reaches the tray.
 */
#include "assistant/update/notify.h"

#include "log/log.h"

namespace qorvel {
namespace {

void logFailure(const Error& failure) {
    // Transport and decoding failures carry what went wrong beneath as their cause.
    auto event = log::error();
    if (failure.cause() != nullptr) {
        event.err(*failure.cause());
    }
    event.msg(failure.text());
}

void showUpdateWaiting(UpdateIndicator& tray, std::span<const std::uint8_t> updateLogo) {
    // A failed icon is only logged, so the label still announces the update.
    if (auto shown = tray.setIcon(updateLogo); !shown) {
        log::error().err(shown.error()).msg("设置更新图标失败");
    }
    tray.setLabel("发现新版需要升级");
}

}  // namespace

void checkAndNotify(const UpdateCheck& check, UpdateIndicator& tray,
                    std::span<const std::uint8_t> updateLogo) {
    log::info().msg("开始检查更新");
    const update::CheckHooks hooks{
        .responseRead =
            [](std::string_view statusLine) {
                // A string_view has no guaranteed terminator, so its length is passed as the
                // precision, which must be an int.
                log::info().msgf("收到更新检查响应: %.*s", static_cast<int>(statusLine.size()),
                                 statusLine.data());
            },
        .bareVersionInfoAccepted = [] { log::info().msg("警告: API响应直接是VersionInfo结构"); },
    };
    const update::CheckOutcome outcome = check(hooks);
    if (!outcome) {
        logFailure(outcome.error());
        return;
    }
    // Success without a value means that nothing newer exists.
    if (!outcome->has_value()) {
        log::info().msg("当前已是最新版本或更高版本。");
        return;
    }
    log::info().msgf("发现新版本: %s", (*outcome)->Version.c_str());
    showUpdateWaiting(tray, updateLogo);
}

}  // namespace qorvel
