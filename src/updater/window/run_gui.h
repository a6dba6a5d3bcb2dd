#pragma once

#include <functional>
#include <string_view>

#include "common/error.h"
#include "updater/messages/update_message.h"

namespace qorvel::updater {

// The window class of the progress window, for tests that look for it.
inline constexpr const wchar_t* progressWindowClassName = L"QorvelUpdaterProgress";

// Shows the progress window "软件更新" and runs its message loop on the calling thread until the window
// is destroyed, by itself a few seconds after the steps are done or by the user. The window applies the
// channel's messages as soon as they arrive. On the way out it fires the cancellation, so that steps still
// running give up. Each text put on the status line goes to logStatus, on the window's thread. Fails when
// the window can't be made or its message loop breaks.
//
// When the user closes the window while `closeMustWait` says so, the cancellation fires at once, but the
// window stays, says "正在完成更新，请稍候...", and goes as soon as the steps are done.
using StatusLog = std::function<void(std::string_view)>;
using CloseMustWait = std::function<bool()>;
[[nodiscard]] Status runGUI(UpdateChannel& updateChan, std::function<void()> fireCancellation,
                            StatusLog logStatus, CloseMustWait closeMustWait = {});

}  // namespace qorvel::updater
