#include "assistant/app/ui_tick_timer.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "log/log.h"
#include "platform/shell/application.h"

namespace qorvel {
namespace {

using namespace std::chrono_literals;

class UiTickTimer final : public TickTimer, public std::enable_shared_from_this<UiTickTimer> {
public:
    explicit UiTickTimer(std::shared_ptr<shell::Application> app) : app_(std::move(app)) {}

    TimePoint now() override { return std::chrono::steady_clock::now(); }

    void callAt(TimePoint when, std::function<void()> action) override {
        const auto delay = std::max(std::chrono::ceil<std::chrono::milliseconds>(when - now()), 0ms);
        // The system's timer may end a moment early by this clock, or be cut to its longest interval:
        // then it is set again for the rest.
        const bool set = app_->callAfter(delay, [self = shared_from_this(), when, action]() {
            if (self->now() < when) {
                self->callAt(when, action);
            } else {
                action();
            }
        });
        if (!set) {
            log::error().msg("设置更新定时器失败");
        }
    }

private:
    std::shared_ptr<shell::Application> app_;
};

}  // namespace

std::shared_ptr<TickTimer> makeUiTickTimer(std::shared_ptr<shell::Application> app) {
    return std::make_shared<UiTickTimer>(std::move(app));
}

}  // namespace qorvel
