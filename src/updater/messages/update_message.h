#pragma once

#include <optional>
#include <string>

#include "updater/messages/channel.h"

namespace qorvel::updater {

// One message from the update steps to the window. An absent field leaves the window's state as it is;
// the message holds its values, so later changes on the sender's side don't reach it.
struct updateMessage {
    std::optional<std::string> status{};
    std::optional<float> progress{};
    std::optional<std::string> errorMsg{};
    std::optional<std::string> infoMsg{};
    bool done = false;
    bool askConfirm = false;

    friend bool operator==(const updateMessage&, const updateMessage&) = default;
};

inline constexpr std::size_t updateChannelCapacity = 10;

using UpdateChannel = Channel<updateMessage>;

}  // namespace qorvel::updater
