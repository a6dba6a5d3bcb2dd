#pragma once

// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <chrono>
#include <optional>

#include "platform/http/http_client.h"

namespace qorvel::testing {

// The tray window of a running assistant, whichever process it belongs to.
[[nodiscard]] HWND runningAssistant();

[[nodiscard]] DWORD processOf(HWND window);

// The updater's progress window, whichever process it belongs to.
[[nodiscard]] HWND progressWindow();

// The status with which the assistant's document service on 127.0.0.1:9566 answers `GET /backup/list`
// within `limit` (405: the route takes POST); none when nothing answered.
[[nodiscard]] std::optional<int> askDocumentService(http::HttpClient& client,
                                                    std::chrono::milliseconds limit);

// The restarted assistant runs outside the caller's job: whatever happens, no assistant outlives this.
struct NoAssistantLeftBehind {
    NoAssistantLeftBehind() = default;
    NoAssistantLeftBehind(const NoAssistantLeftBehind&) = delete;
    NoAssistantLeftBehind& operator=(const NoAssistantLeftBehind&) = delete;
    ~NoAssistantLeftBehind();
};

}  // namespace qorvel::testing
