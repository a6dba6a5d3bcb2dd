#pragma once

// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <chrono>
#include <optional>
#include <string>

#include "platform/http/http_client.h"

namespace qorvel::testing {

// The tray window of a running assistant, whichever process it belongs to.
[[nodiscard]] HWND runningAssistant();

[[nodiscard]] DWORD processOf(HWND window);

// The updater's progress window, whichever process it belongs to.
[[nodiscard]] HWND progressWindow();

struct ServiceAnswer {
    int status = 0;
    std::string body;

    friend bool operator==(const ServiceAnswer&, const ServiceAnswer&) = default;
};

// What the assistant's document service on 127.0.0.1:9566 answers a JSON `POST` to the route within
// `limit`; none when nothing answered.
[[nodiscard]] std::optional<ServiceAnswer> askDocumentService(http::HttpClient& client,
                                                              const std::string& route,
                                                              const std::string& body,
                                                              std::chrono::milliseconds limit);

// The restarted assistant runs outside the caller's job: whatever happens, no assistant outlives this.
struct NoAssistantLeftBehind {
    NoAssistantLeftBehind() = default;
    NoAssistantLeftBehind(const NoAssistantLeftBehind&) = delete;
    NoAssistantLeftBehind& operator=(const NoAssistantLeftBehind&) = delete;
    ~NoAssistantLeftBehind();
};

}  // namespace qorvel::testing
