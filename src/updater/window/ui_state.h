#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/messages/update_message.h"

namespace qorvel::updater {

inline constexpr std::string_view windowTitle = "软件更新";
inline constexpr std::string_view initialStatus = "正在初始化...";
// Shown when the update steps went away without saying they were done; the window then stays open.
inline constexpr std::string_view unexpectedEndStatus = "更新进程意外结束";
// Shown when the user closes the window while the files are being swapped: it goes once that is over.
inline constexpr std::string_view closingStatus = "正在完成更新，请稍候...";

// How long the window stays after the last message: long enough to read an error.
inline constexpr std::chrono::seconds closeDelayAfterDone{3};
inline constexpr std::chrono::seconds closeDelayAfterError{10};

// What the window shows; only the window's own thread touches it.
struct uiState {
    std::string status{initialStatus};
    float progress = 0;
    std::string showError{};
    std::string showInfo{};
    bool done = false;
    bool askKillConfirm = false;
    // The user closed the window while the steps could not be left behind.
    bool closeAsked = false;

    friend bool operator==(const uiState&, const uiState&) = default;
};

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;

    friend bool operator==(const Rgb&, const Rgb&) = default;
};

inline constexpr Rgb errorColour{.red = 200, .green = 0, .blue = 0};
inline constexpr Rgb infoColour{.red = 0, .green = 100, .blue = 200};

// The status label's text and colour; no colour means the theme's text colour.
[[nodiscard]] std::string_view labelText(const uiState& state);
[[nodiscard]] std::optional<Rgb> labelColour(const uiState& state);

// The user asks to close the window. True when it may go at once: the steps are done, or may be left
// behind. Otherwise it stays and says why, and goes as soon as the steps are done.
[[nodiscard]] bool askToClose(uiState& state, bool stepsMustEnd);

// Applies the message's fields in their fixed order. When the message says the steps are done, gives
// the delay after which the window closes itself: none when the user has already asked to close it.
[[nodiscard]] std::optional<std::chrono::seconds> applyMessage(uiState& state, const updateMessage& message);

// What the window has to do after draining its channel.
struct DrainOutcome {
    bool redraw = false;
    std::optional<std::chrono::seconds> closeAfter{};
    // Each text that went onto the status line, in order, a burst's included: the window paints only the
    // last, the log keeps them all.
    std::vector<std::string> statusLines{};

    friend bool operator==(const DrainOutcome&, const DrainOutcome&) = default;
};

// Applies every message that is waiting, in order, without waiting for more. A channel that is closed
// and empty before `done` arrived shows the unexpected end and schedules no close, unless the user has
// asked to close the window already.
[[nodiscard]] DrainOutcome drainChannel(UpdateChannel& channel, uiState& state);

}  // namespace qorvel::updater
