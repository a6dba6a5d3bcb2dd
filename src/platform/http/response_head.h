#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/error.h"
#include "platform/http/http_client.h"

namespace qorvel::http {

// Reads a status line and header lines separated by line breaks, as WinHTTP hands them over. The body
// length is the declared Content-Length unless a Transfer-Encoding overrides it.
[[nodiscard]] Result<ResponseHead> parseResponseHead(std::string_view raw);

[[nodiscard]] std::optional<std::uint64_t> declaredContentLength(const Headers& headers);

}  // namespace qorvel::http
