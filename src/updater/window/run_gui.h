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
using StatusLog = std::function<void(std::string_view)>;
[[nodiscard]] Status runGUI(UpdateChannel& updateChan, std::function<void()> fireCancellation,
                            StatusLog logStatus);

}  // namespace qorvel::updater
