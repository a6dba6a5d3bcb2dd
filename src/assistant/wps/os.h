#pragma once

#include <memory>

#include "assistant/wps/launch.h"
#include "common/error.h"
#include "platform/http/http_client.h"

// The operating system's side of the WPS deployment: the shell, the registry and the HTTP client.

namespace qorvel::wps::os {

// ShellExecuteW's "open" of `file`, shown normally, with no owner window, parameters or folder.
[[nodiscard]] ShellOutcome shellOpen(const std::string& file);

// Where the system keeps the WPS program.
[[nodiscard]] WpsLookup wpsLookup();

// The one client of the relay: direct connections, no content decoding.
[[nodiscard]] Result<std::unique_ptr<http::HttpClient>> makeRelayHttpClient();

}  // namespace qorvel::wps::os
