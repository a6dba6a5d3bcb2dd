/*
 * Turns the messages of the update steps into the state the window shows, without making any
 * window calls. drainChannel empties the channel through applyMessage, which writes the fields
 * into uiState and yields a close delay once the steps are done. labelText and labelColour derive
 * what to paint from that state. askToClose may set a flag in it that changes both the label and
 * the delay.
 */
#include "updater/window/ui_state.h"

#include <chrono>
#include <optional>
#include <string_view>

#include "updater/messages/update_message.h"

namespace qorvel::updater {

std::string_view labelText(const uiState& state) {
    return state.closeAsked ? closingStatus : state.status;
}

std::optional<Rgb> labelColour(const uiState& state) {
    if (state.closeAsked) {
        return std::nullopt;
    }
    // An error outranks an info text. A later plain status doesn't clear it, so that status is
    // still drawn in the error colour.
    if (!state.showError.empty()) {
        return errorColour;
    }
    if (!state.showInfo.empty()) {
        return infoColour;
    }
    return std::nullopt;
}

bool askToClose(uiState& state, bool stepsMustEnd) {
    if (state.done || !stepsMustEnd) {
        return true;
    }
    state.closeAsked = true;
    return false;
}

std::optional<std::chrono::seconds> applyMessage(uiState& state, const updateMessage& message) {
    if (message.status) {
        state.status = *message.status;
    }
    if (message.progress) {
        state.progress = *message.progress;
    }
    // status is what gets shown, showError picks the colour and the longer delay. An infoMsg in
    // the same message overwrites the status afterwards.
    if (message.errorMsg) {
        state.showError = *message.errorMsg;
        state.status = *message.errorMsg;
    }
    if (message.infoMsg) {
        state.showInfo = *message.infoMsg;
        state.status = *message.infoMsg;
    }
    if (message.askConfirm) {
        state.askKillConfirm = true;
    }
    if (!message.done) {
        return std::nullopt;
    }
    state.done = true;
    if (state.closeAsked) {
        return std::chrono::seconds{0};
    }
    return state.showError.empty() ? closeDelayAfterDone : closeDelayAfterError;
}

DrainOutcome drainChannel(UpdateChannel& channel, uiState& state) {
    DrainOutcome outcome;
    while (auto message = channel.tryReceive()) {
        outcome.redraw = true;
        if (auto delay = applyMessage(state, *message)) {
            outcome.closeAfter = delay;
        }
        if (message->status || message->errorMsg || message->infoMsg) {
            outcome.statusLines.push_back(state.status);
        }
    }
    // Setting done here keeps a later drain of the closed channel from reporting the end a second
    // time.
    if (channel.drained() && !state.done) {
        state.done = true;
        state.status = unexpectedEndStatus;
        outcome.redraw = true;
        outcome.statusLines.push_back(state.status);
        if (state.closeAsked) {
            outcome.closeAfter = std::chrono::seconds{0};
        }
    }
    return outcome;
}

}  // namespace qorvel::updater
