#pragma once

#include <memory>

#include "assistant/app/update_timer.h"

namespace qorvel::shell {
class Application;
}  // namespace qorvel::shell

namespace qorvel {

// A tick timer on the timers of the application's UI thread: between checks no thread waits for the
// next one. Pending calls end with the application.
[[nodiscard]] std::shared_ptr<TickTimer> makeUiTickTimer(std::shared_ptr<shell::Application> app);

}  // namespace qorvel
