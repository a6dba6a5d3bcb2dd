/*
 * Helpers for comparing what the updater reports on its channel: one empties the channel into a
 * vector, the others build expected messages with only the named fields set.
 */
#pragma once

#include <string>
#include <vector>

#include "updater/messages/update_message.h"

namespace qorvel::updater::testing {

// Everything waiting on the channel, in order.
inline std::vector<updateMessage> drain(UpdateChannel& channel) {
    // tryReceive ends the loop as soon as nothing is waiting, so call this after the sender has
    // finished.
    std::vector<updateMessage> messages;
    while (auto message = channel.tryReceive()) {
        messages.push_back(std::move(*message));
    }
    return messages;
}

inline updateMessage status(std::string text) {
    return {.status = std::move(text)};
}
inline updateMessage progress(float value) {
    return {.progress = value};
}
inline updateMessage step(std::string text, float value) {
    return {.status = std::move(text), .progress = value};
}
inline updateMessage error(std::string text) {
    return {.errorMsg = std::move(text)};
}
inline updateMessage info(std::string text) {
    return {.infoMsg = std::move(text)};
}
inline updateMessage done() {
    return {.done = true};
}

}  // namespace qorvel::updater::testing
